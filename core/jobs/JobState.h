#pragma once

#include <QString>

// Where a job of the list stands. A row's Status text is made from this and its percentage,
// never the other way round: every rule (the buttons, the double click, the scheduler, the exit
// question) asks the state.
enum class JobState {
    // The row was just added; its job window has not started it yet.
    New,
    // Waits for a free slot, without a job window.
    Queued,
    // A download was started and has no bytes yet.
    Connecting,
    // A conversion was started and the encoder has not reported yet.
    Preparing,
    Downloading,
    Converting,
    Finished,
    // Stopped by the user, or added without "Download immediately"; it can be started again.
    Stopped,
    // Ended by an error; the row's note says why. It can be started again.
    Failed,
};

// A percentage that cannot be known: an RTMP transfer, a live recording.
inline constexpr int UnknownPercent = -1;

// The row's Status text as the job list and the state file show it, byte for byte.
QString statusText(JobState state, int percent = UnknownPercent);

// Whether a job in this state is at work in a job window (or about to be, for a row just added):
// the row offers Stop rather than Start, and a double click stops it.
bool isActive(JobState state);
