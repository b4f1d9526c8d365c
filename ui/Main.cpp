#include "core/settings/AppPath.h"
#include "core/system/FreedMemory.h"
#include "core/system/SessionBus.h"
#include "core/system/TerminationSignals.h"
#include "ui/MessageBoxHandler.h"
#include "ui/ProgramWindows.h"
#include "ui/StartInitial.h"
#include "ui/frmMain.h"

#include <QApplication>

namespace {

// The end-to-end tests drive the real program with short retry and stall timings; here,
// and nowhere below, is where the environment can change how transfers go.
TransferPolicy transferPolicyFromEnvironment() {
    const auto milliseconds = [](const char* name, int fallback) {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue(name, &ok);
        return ok && value > 0 ? value : fallback;
    };
    TransferPolicy policy;
    policy.retryBaseMs = milliseconds("VIDMORA_TEST_RETRY_MS", policy.retryBaseMs);
    policy.stallMs = milliseconds("VIDMORA_TEST_STALL_MS", policy.stallMs);
    return policy;
}

} // namespace

int main(int argc, char** argv) {
    FreedMemoryRelease::useOneArena();
    useSessionBusOnlyWhenPresent();
    QApplication app(argc, argv);
    takeLauncherFolders();
    QApplication::setApplicationName(QStringLiteral("vidmora"));
    // No display name: the window system would append it to every caption, and the captions are
    // the program's own texts. Message boxes name the program themselves.
    QApplication::setApplicationVersion(QStringLiteral(VIDMORA_VERSION_TEXT));
    // The program lives in the notification area; closing its windows does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    installMessageBoxHandler();
    FreedMemoryRelease freedMemory;

    ProgramWindows windows(transferPolicyFromEnvironment());
    StartInitial start(windows);
    TerminationSignals terminations;
    bool terminated = false;
    QObject::connect(&terminations, &TerminationSignals::received, &app, [&start, &terminated] {
        terminated = true;
        if (auto* main = static_cast<frmMain*>(start.MainWindow.get()))
            main->exitWithoutAsking();
        else
            QCoreApplication::quit();
    });
    if (const auto exitCode = start.Main()) {
        // A later start ends once the running program has taken its arguments, or did not
        // answer in time.
        if (start.HandOver && !terminated) {
            QObject::connect(start.HandOver, &InstanceRequest::answered, &app,
                             [] { QCoreApplication::quit(); });
            app.exec();
        }
        return *exitCode;
    }
    // A signal during start-up asked to quit before the event loop ran.
    if (terminated)
        return 0;
    return app.exec();
}
