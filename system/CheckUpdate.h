#pragma once

#include <functional>

class frmUpdate;

// Looks for a newer version. When one is offered, shows the update window (not modal) and
// returns true; otherwise calls showMainWindow and returns false. Runs events while it waits.
bool CheckUpdate(const std::function<void()>& showMainWindow);

// The options dialog's "Check for update": as CheckUpdate, and when no newer version is found,
// says so after the main window is shown. A second press while a check runs is ignored.
void CheckForUpdateNow(const std::function<void()>& showMainWindow);
