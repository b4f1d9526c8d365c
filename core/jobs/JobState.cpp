/*
 * Turns a job state and percentage into the Status text shown in the list, and sorts states into
 * those at work and those not. Both functions switch over every JobState value. Each falls back to
 * an empty text or false for any value outside the enum.
 */
#include "core/jobs/JobState.h"

QString statusText(JobState state, int percent) {
    // Example: Downloading at 42 gives "Downloading (42%)", and at UnknownPercent it gives
    // "Downloading (unknown)".
    const auto withPercent = [percent](const char* text) {
        const QString value = percent == UnknownPercent
                                  ? QStringLiteral("unknown")
                                  : QString::number(percent) + QLatin1Char('%');
        return QLatin1String(text) + QLatin1Char('(') + value + QLatin1Char(')');
    };
    switch (state) {
    // A row just added shows no status until its window moves it on.
    case JobState::New:
        return QString();
    case JobState::Queued:
        return QStringLiteral("Pending...");
    case JobState::Connecting:
        return QStringLiteral("Connectting...");
    case JobState::Preparing:
        return QStringLiteral("Preparing...");
    case JobState::Downloading:
        return withPercent("Downloading ");
    case JobState::Converting:
        return withPercent("Converting ");
    case JobState::Finished:
        return QStringLiteral("Finished! ");
    // Stopped and Failed read the same; only the state and the row's note tell them apart.
    case JobState::Stopped:
    case JobState::Failed:
        return QStringLiteral("Cancelled!");
    }
    // Reached only for a value outside the enum.
    return QString();
}

bool isActive(JobState state) {
    switch (state) {
    // New counts as active because its job window is about to start it. Queued does not, because
    // it has no window yet.
    case JobState::New:
    case JobState::Connecting:
    case JobState::Preparing:
    case JobState::Downloading:
    case JobState::Converting:
        return true;
    case JobState::Queued:
    case JobState::Finished:
    case JobState::Stopped:
    case JobState::Failed:
        return false;
    }
    return false;
}
