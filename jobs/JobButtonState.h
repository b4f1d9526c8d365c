#pragma once

#include <QString>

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

// A job counts as running while its Status shows a percentage, and also while it is still blank
// (the row was just added and its window has not written anything yet).
bool RunningMark(const QString& status);

JobButtonStates buttonStatesFor(const QString& status);
