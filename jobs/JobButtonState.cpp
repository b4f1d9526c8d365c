#include "jobs/JobButtonState.h"

bool RunningMark(const QString& status) {
    return status.contains(QLatin1Char('%')) || status.trimmed().isEmpty();
}

JobButtonStates buttonStatesFor(const QString& status) {
    // A transfer of unknown length (an RTMP stream, a live recording) is running too: without a
    // Stop button a live recording could only be ended by a double click.
    const bool running = RunningMark(status) || status == QLatin1String("Downloading (unknown)");
    JobButtonStates s;
    s.SpeedBtnStart = !running;
    s.SpeedBtnStop = running;
    s.SpeedBtnDelete = true;
    s.SpeedBtnLocation = true;
    s.mnuResume = !running;
    s.mnuStop = running;
    s.mnuPlay = !running;
    s.mnuDelete = true;
    s.mnuLocation = !running;
    if (status == QLatin1String("Cancelled!")) {
        s.SpeedBtnLocation = true;
        s.mnuPlay = false;
        s.mnuLocation = false;
    }
    return s;
}
