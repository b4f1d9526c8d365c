#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;
class SingleInstance;
class frmOptions;

// The windows start-up opens, which live above it; the program's entry point hands them over.
class StartWindows {
public:
    virtual ~StartWindows() = default;

    // The main window for the options dialog and the single instance, watching the file types
    // given, tied to the options dialog so that applied settings reach it. Not loaded yet.
    virtual std::unique_ptr<QWidget> createMainWindow(frmOptions& options, SingleInstance& instance,
                                                      const QString& monitorFileTypes) = 0;
    // Loads the window made by createMainWindow; false when it cannot be used.
    virtual bool loadMainWindow(QWidget& mainWindow) = 0;
    // The update check at start: once the answer has come, shows the update window when a newer
    // version is offered and calls showMainWindow otherwise, then calls answered.
    virtual void checkUpdate(const std::function<void()>& showMainWindow,
                             const std::function<void()>& answered) = 0;
    // The options dialog's "check now": as checkUpdate, and says so when nothing newer is found.
    virtual void checkUpdateNow(const std::function<void()>& showMainWindow) = 0;
};
