#pragma once

#include "startup/SingleInstance.h"

#include <QString>

#include <memory>
#include <optional>

class frmMain;
class frmOptions;

// The program's start: the hook library check, the settings holder, the single instance, the
// update check and the main window, in that order.
class StartInitial {
public:
    StartInitial();
    ~StartInitial();

    // Runs the start. Returns the exit code when the program ends during start-up; otherwise the
    // main window is shown and the caller runs the event loop.
    std::optional<int> Main();

    QString strMonitorFileTypes;
    // Both live from their creation to the end of the program.
    std::unique_ptr<frmOptions> Options;
    std::unique_ptr<frmMain> MainWindow;
    SingleInstance Instance;

    static QString hookLibraryName() { return QStringLiteral("Core.dll"); }

private:
    std::optional<int> showMainWindow();
};
