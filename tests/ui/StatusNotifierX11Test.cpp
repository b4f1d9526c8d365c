// The tray icon on a desktop that offers the D-Bus status notifier in place of an X11 tray: a
// watcher on the test's own session bus, and the real program started against that bus. Its icon
// must register with the watcher and answer as a status notifier item, and the item's context
// menu request must open the program's tray menu.
#include "tests/fixtures/TestSupport.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// The watcher a panel runs: it records the items that register and says that a host (the panel
// itself) is there to show them.
class Watcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit Watcher(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    QStringList items() const { return registered; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registered;
    QString lastSender;

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        registered << service;
        lastSender = message.service();
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
};

TEST(StatusNotifierX11, TheTrayIconRegistersWithTheWatcherAndItsMenuOpens) {
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return daemon.canReadLine(); }, 10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("panel"));
    ASSERT_TRUE(bus.isConnected());
    QObject root;
    auto* watcher = new Watcher(&root);
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &root));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

    TempDir dir;
    const QString program = dir.folder() + QStringLiteral("program/");
    const QString bin = testsupport::binDir() + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_TRUE(QFile::copy(bin + QStringLiteral("vidmora"), program + QStringLiteral("vidmora")));
    ASSERT_TRUE(
        QFile::copy(bin + QStringLiteral("setting.ini"), program + QStringLiteral("setting.ini")));
    for (const char* name :
         {"Core.dll", "vidmora-capture", "avformat.dll", "vidmora-bridge", "skin"})
        ASSERT_TRUE(QFile::link(bin + QLatin1String(name), program + QLatin1String(name)));
    for (const char* folder : {"home", "config", "run"})
        ASSERT_TRUE(QDir().mkpath(dir.folder() + QLatin1String(folder)));
    QFile::setPermissions(dir.folder() + QStringLiteral("run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.folder() + QStringLiteral("run"));
    env.insert(QStringLiteral("HOME"), dir.folder() + QStringLiteral("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.folder() + QStringLiteral("config"));
    env.insert(QStringLiteral("VIDMORA_MESSAGES"), QStringLiteral("stderr"));
    env.insert(QStringLiteral("VIDMORA_STATE_FILE"), dir.folder() + QStringLiteral("state"));
    QProcess vidmora;
    vidmora.setProcessEnvironment(env);
    vidmora.start(program + QStringLiteral("vidmora"), {});
    ASSERT_TRUE(vidmora.waitForStarted(30000));

    const bool registered = waitFor([&] { return !watcher->registered.isEmpty(); }, 60000);
    EXPECT_TRUE(registered) << vidmora.readAllStandardError().toStdString();
    if (registered) {
        // The item answers on the bus as a status notifier item of this program.
        QDBusInterface item(watcher->registered.first(), QStringLiteral("/StatusNotifierItem"),
                            QStringLiteral("org.kde.StatusNotifierItem"), bus);
        EXPECT_TRUE(item.isValid());
        EXPECT_EQ(item.property("Id").toString(), QStringLiteral("vidmora"));
        EXPECT_EQ(item.property("Status").toString(), QStringLiteral("Active"));
        // The panel's right click: the program's tray menu opens.
        item.asyncCall(QStringLiteral("ContextMenu"), 600, 10);
        const bool menu = waitFor(
            [&] {
                const QByteArray state = dir.read(QStringLiteral("state"));
                return state.contains("Popups=1") &&
                       state.contains("\tAction\tShow/Hide Main Window\t");
            },
            30000);
        EXPECT_TRUE(menu) << dir.read(QStringLiteral("state")).toStdString();
    }

    vidmora.terminate();
    EXPECT_TRUE(waitFor([&] { return vidmora.state() == QProcess::NotRunning; }, 60000));
    daemon.terminate();
    daemon.waitForFinished(5000);
}

} // namespace

#include "StatusNotifierX11Test.moc"
