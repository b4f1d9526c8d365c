/*
 * Builds and loads the real main window for start-up and forwards update checks. Each new main
 * window receives the monitored file types and the stored transfer policy, and the options
 * dialog's applied signal is connected to its SettingChanged.
 */
#include "ui/ProgramWindows.h"

#include "ui/CheckUpdate.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"

std::unique_ptr<QWidget> ProgramWindows::createMainWindow(frmOptions& options,
                                                          SingleInstance& instance,
                                                          const QString& monitorFileTypes) {
    auto window = std::make_unique<frmMain>(&options, &instance);
    window->strMonitorFileTypes = monitorFileTypes;
    window->Transfers = m_transfers;
    QObject::connect(&options, &frmOptions::applied, window.get(), &frmMain::SettingChanged);
    return window;
}

bool ProgramWindows::loadMainWindow(QWidget& mainWindow) {
    return static_cast<frmMain&>(mainWindow).Form_Load();
}

void ProgramWindows::checkUpdate(const std::function<void()>& showMainWindow,
                                 const std::function<void()>& answered) {
    // The check's bool result is not passed on; answered, when set, runs whenever CheckUpdate
    // calls back.
    CheckUpdate(showMainWindow, [answered](bool) {
        if (answered)
            answered();
    });
}

void ProgramWindows::checkUpdateNow(const std::function<void()>& showMainWindow) {
    CheckForUpdateNow(showMainWindow);
}
