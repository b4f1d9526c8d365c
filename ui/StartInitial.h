#pragma once

#include "core/system/InstanceChannel.h"
#include "core/system/SingleInstance.h"
#include "ui/StartWindows.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class frmOptions;

// The program's start: the hook library check, the settings holder, the single instance, the
// update check and the main window, in that order. A later start of the program brings the main
// window back and ends. The windows come from the caller, which
// outlives this object.
class StartInitial {
public:
    explicit StartInitial(StartWindows& windows);
    ~StartInitial();

    // Runs the start. Returns the exit code when the program ends during start-up; otherwise the
    // main window is shown, or the update check is under way (UpdateCheckPending), and the caller
    // runs the event loop. A start that ends once the update check has answered does so through
    // endProgram. A later start returns 0 while its hand-over to the running program is still
    // under way in HandOver: the caller runs the event loop until it has answered.
    std::optional<int> Main();

    // True from the start of the update check until it has shown a window.
    bool UpdateCheckPending() const { return m_updateCheckPending; }
    // Ends the program from the event loop with the code; QCoreApplication::exit unless replaced.
    std::function<void(int code)> endProgram;

    QString strMonitorFileTypes;
    // Both live from their creation to the end of the program.
    std::unique_ptr<frmOptions> Options;
    std::unique_ptr<QWidget> MainWindow;
    SingleInstance Instance;
    // Where later starts of the program reach this one, once it holds the instance lock.
    std::unique_ptr<InstanceChannel> Channel;
    // A later start's request to the running program, until it has answered.
    QPointer<InstanceRequest> HandOver;

    static QString hookLibraryName() { return QStringLiteral("Core.dll"); }

private:
    std::optional<int> showMainWindow();
    void bringMainWindowBack();

    StartWindows& m_windows;
    bool m_updateCheckPending = false;
    // What the update check's late answers hold on to: gone with this start.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
