#pragma once

#include "core/jobs/JobState.h"

// Which row commands make sense for a job in a given state. The main window applies these flags
// to its speed buttons and job menu items (ReSetBtnState).
struct JobButtonStates {
    bool SpeedBtnStart = false;
    bool SpeedBtnStop = false;
    bool SpeedBtnDelete = false;
    bool SpeedBtnLocation = false;
    bool mnuResume = false;
    bool mnuStop = false;
    bool mnuPlay = false;
    bool mnuDelete = false;
    bool mnuLocation = false;

    bool operator==(const JobButtonStates&) const = default;
};

JobButtonStates buttonStatesFor(JobState state);
