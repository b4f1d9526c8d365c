#include "core/jobs/JobButtonState.h"

JobButtonStates buttonStatesFor(JobState state) {
    // Every job at work in a window offers Stop, whether or not it shows a percentage yet: a
    // connecting download, a conversion the encoder has not reported on and a live recording
    // are stopped by a double click too, and Start would find them running.
    const bool running = isActive(state);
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
    if (state == JobState::Stopped || state == JobState::Failed) {
        s.SpeedBtnLocation = true;
        s.mnuPlay = false;
        s.mnuLocation = false;
    }
    return s;
}
