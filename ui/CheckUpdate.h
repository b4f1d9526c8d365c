#pragma once

#include <functional>

class frmUpdate;

// Looks for a newer version. When one is offered, shows the update window (not modal); otherwise
// calls showMainWindow. Then, when given, done tells which (true: the window is shown). Both come
// from the event loop once the description file has arrived, or at once when it cannot be asked
// for.
void CheckUpdate(const std::function<void()>& showMainWindow,
                 const std::function<void(bool found)>& done = {});

// The options dialog's "Check for update": as CheckUpdate, and when no newer version is found,
// says so after the main window is shown. A second press while a check runs is ignored.
void CheckForUpdateNow(const std::function<void()>& showMainWindow);
