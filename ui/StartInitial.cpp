#include "ui/StartInitial.h"

#include "core/settings/AppPath.h"
#include "core/settings/OptionValues.h"
#include "core/settings/UserMessage.h"
#include "core/system/InstanceChannel.h"
#include "ui/frmOptions.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QWidget>

StartInitial::StartInitial(StartWindows& windows)
    : endProgram([](int code) { QCoreApplication::exit(code); }), m_windows(windows) {}

StartInitial::~StartInitial() {
    // The main window reads the options dialog while it goes.
    MainWindow.reset();
    Options.reset();
    Channel.reset();
}

std::optional<int> StartInitial::Main() {
    // The hook library must be there before anything else is created.
    if (!QFileInfo(appPath() + hookLibraryName()).isFile()) {
        showUserMessage(QStringLiteral("Missed requisite file!"), MessageIcon::Critical);
        return 1;
    }

    strMonitorFileTypes = options::defaultMonitorFileTypes();

    Options = std::make_unique<frmOptions>();
    Options->Form_Load();

    if (!Instance.acquire()) {
        // The running program shows itself; this start has nothing more to do once it has
        // handed its arguments over.
        HandOver = InstanceChannel::ask(QCoreApplication::arguments().mid(1));
        return 0;
    }
    Channel = std::make_unique<InstanceChannel>();
    Channel->listen();
    QObject::connect(Channel.get(), &InstanceChannel::requested, Channel.get(),
                     [this](const QStringList&) { bringMainWindowBack(); });

    // Line breaks in the box are where it wrapped the list, no part of any file type.
    QString types = Options->txtFileTypes->toPlainText();
    types.remove(QLatin1Char('\r'));
    types.remove(QLatin1Char('\n'));
    if (!types.isEmpty())
        strMonitorFileTypes = types;

    if (Options->NeedCheckUpdate()) {
        // The update check takes over here: once the description file has answered, it shows
        // the update window when a newer version is offered and the main window otherwise. A
        // main window asked for from the event loop (after the answer, or when the update window
        // is turned down) ends the program if it cannot be used.
        auto inCheck = std::make_shared<bool>(true);
        auto endedNow = std::make_shared<std::optional<int>>();
        m_updateCheckPending = true;
        std::weak_ptr<bool> alive = m_alive;
        m_windows.checkUpdate(
            [this, alive, inCheck, endedNow] {
                if (alive.expired())
                    return;
                if (MainWindow) {
                    MainWindow->show();
                    return;
                }
                const std::optional<int> ended = showMainWindow();
                if (*inCheck)
                    *endedNow = ended;
                else if (ended)
                    endProgram(*ended);
            },
            [this, alive] {
                if (!alive.expired())
                    m_updateCheckPending = false;
            });
        *inCheck = false;
        return *endedNow;
    }
    return showMainWindow();
}

// From the notification area, the task bar or behind other windows.
void StartInitial::bringMainWindowBack() {
    if (!MainWindow)
        return;
    MainWindow->showNormal();
    MainWindow->raise();
    MainWindow->activateWindow();
}

std::optional<int> StartInitial::showMainWindow() {
    MainWindow = m_windows.createMainWindow(*Options, Instance, strMonitorFileTypes);
    QObject::connect(Options.get(), &frmOptions::checkUpdateRequested, MainWindow.get(),
                     [this] { m_windows.checkUpdateNow([this] { bringMainWindowBack(); }); });
    if (!m_windows.loadMainWindow(*MainWindow))
        return 1;
    return std::nullopt;
}
