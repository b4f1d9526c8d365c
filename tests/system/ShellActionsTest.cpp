/*
 * Checks RevealInExplorer and OpenDocument against fake desktop services on a private session bus
 * that is started once for the whole suite. The SessionBus environment starts dbus-daemon and
 * exports its address before any test runs. Each test then opens its own, separately named
 * connection to that bus, and offerFileManager and offerPortal register the fake file manager and
 * portal only when a test wants them. The file handler of QDesktopServices is redirected to
 * DefaultHandler, and user messages are collected instead of shown. TearDown undoes all of this,
 * so each test starts with no service owned.
 */
#include "ui/ShellActions.h"

#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <memory>

using testsupport::TempDir;
using testsupport::waitFor;

// Stands in for the desktop's file manager on the test's own session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Each entry is the method name followed by the URIs joined with spaces; the second argument
    // is ignored.
    QStringList calls; // "<method> <uri>"
public slots:
    // ExportAllSlots exports public slots as D-Bus methods, so the slot names must match the
    // interface's method names exactly.
    void ShowFolders(const QStringList& uris, const QString&) {
        calls.append(QStringLiteral("ShowFolders ") + uris.join(QLatin1Char(' ')));
    }
    void ShowItems(const QStringList& uris, const QString&) {
        calls.append(QStringLiteral("ShowItems ") + uris.join(QLatin1Char(' ')));
    }
};

// Stands in for the desktop portal's chooser of programs.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    QStringList opened; // the file behind the descriptor, with the "ask" option
public slots:
    QDBusObjectPath OpenFile(const QString&, const QDBusUnixFileDescriptor& fd,
                             const QVariantMap& options) {
        // Resolves the received descriptor through /proc/self/fd, so the recorded entry is the
        // path of the file the caller opened, not a descriptor number.
        const QString file =
            QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd.fileDescriptor()));
        // Appends " ask" only when the options carry a true "ask" entry, so a test can tell a
        // chooser request from a plain open.
        opened.append(file + (options.value(QStringLiteral("ask")).toBool() ? QStringLiteral(" ask")
                                                                            : QString()));
        // Returns a fixed request path; nothing in these tests follows the request object.
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t"));
    }
};

// Receives what the default handler would have opened.
class DefaultHandler : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by the slot name given in SetUp, so the name and that string
    // must stay in step.
    void open(const QUrl& url) { urls.append(url); }
};

namespace {

// A private session bus for the whole suite, so no desktop service of the machine is reached.
class SessionBus : public ::testing::Environment {
public:
    // With --print-address=1 the daemon writes its bus address as the first line on stdout; that
    // line is read and exported before any test connects to the session bus.
    void SetUp() override {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return daemon.canReadLine(); }, 10000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        // QDBusConnection::sessionBus() takes its address from this variable, so it must be set
        // before the first use; the check in ShellActions::SetUp relies on that.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    void TearDown() override {
        // Runs once, after every test, because this is a global environment.
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    QProcess daemon;
    QString address;
};

// Set once by registerSessionBus; gtest takes ownership of the environment, so nothing here
// deletes it.
SessionBus* bus = nullptr;

class ShellActions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "the session bus must be the test's own";
        // A fresh name for each test (fake-desktop-1, fake-desktop-2, ...), since Qt looks
        // connections up by name and the previous one was disconnected in TearDown. The fakes live
        // on this connection, apart from the one the code under test uses.
        m_service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            bus->address, QStringLiteral("fake-desktop-%1").arg(++s_connections)));
        ASSERT_TRUE(m_service->isConnected());
        // Every file: URL opened through QDesktopServices goes to m_handler.open instead of a
        // desktop launcher.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_handler, "open");
        // Records the text and answers Ok, so no dialog ever blocks; the previous handler is kept
        // so TearDown can restore it.
        m_previous = setUserMessageHandler([this](const UserMessage& m) {
            m_messages.append(m.text);
            return MessageAnswer::Ok;
        });
        // Gives every test one existing folder and one existing file, both with spaces in their
        // names, so URI encoding gets exercised.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("a folder")));
        ASSERT_TRUE(m_dir.write(QStringLiteral("clip one.flv"), "x"));
    }
    void TearDown() override {
        // Releases the handler, both objects and both names, so the next test starts with no file
        // manager and no portal on the bus.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        setUserMessageHandler(m_previous);
        m_service->unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        m_service->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        m_service->unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        m_service->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::disconnectFromBus(m_service->name());
    }

    // Tests that never call this see a bus where nobody owns the file manager name.
    void offerFileManager() {
        ASSERT_TRUE(m_service->registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                              &m_fileManager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_service->registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }

    void offerPortal() {
        ASSERT_TRUE(m_service->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                              &m_portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_service->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    // Lets pending replies arrive, so that "nothing happened" is a real observation.
    static void settle() {
        // The condition never holds, so this only runs the event loop for 300 ms.
        waitFor([] { return false; }, 300);
    }

    QString fileUri(const QString& name) const {
        // Builds the file: URI the way the fakes receive it, with spaces percent-encoded.
        return QUrl::fromLocalFile(m_dir.file(name)).toString();
    }

    // Counts across tests, so every connection name is unique within the process.
    static inline int s_connections = 0;
    TempDir m_dir;
    std::unique_ptr<QDBusConnection> m_service;
    FakeFileManager m_fileManager;
    FakePortal m_portal;
    DefaultHandler m_handler;
    QStringList m_messages;
    UserMessageHandler m_previous;
};

// Of the four reveals, only two reach the file manager: the folder through ShowFolders and the
// file through ShowItems. The missing path and the empty string make no call. Settling afterwards
// shows that no late third call arrives, and the default handler stays unused.
TEST_F(ShellActions, RevealShowsFoldersAndSelectsFilesInTheFileManager) {
    offerFileManager();
    RevealInExplorer(m_dir.file(QStringLiteral("a folder")));
    RevealInExplorer(m_dir.file(QStringLiteral("clip one.flv")));
    RevealInExplorer(m_dir.file(QStringLiteral("gone.flv")));
    RevealInExplorer(QString());
    ASSERT_TRUE(waitFor([&] { return m_fileManager.calls.size() >= 2; }));
    settle();
    EXPECT_EQ(
        m_fileManager.calls,
        QStringList({QStringLiteral("ShowFolders ") + fileUri(QStringLiteral("a folder")),
                     QStringLiteral("ShowItems ") + fileUri(QStringLiteral("clip one.flv"))}));
    EXPECT_TRUE(m_handler.urls.isEmpty());
}

// With no owner of the file manager name, revealing a file opens its parent folder and revealing a
// folder opens the folder itself, both through the default handler.
TEST_F(ShellActions, RevealWithoutFileManagerOpensTheFolder) {
    RevealInExplorer(m_dir.file(QStringLiteral("clip one.flv")));
    RevealInExplorer(m_dir.file(QStringLiteral("a folder")));
    ASSERT_TRUE(waitFor([&] { return m_handler.urls.size() >= 2; }));
    EXPECT_EQ(m_handler.urls,
              QList<QUrl>({QUrl::fromLocalFile(m_dir.path()),
                           QUrl::fromLocalFile(m_dir.file(QStringLiteral("a folder")))}));
}

TEST_F(ShellActions, AProgramThatEndsRightAfterARevealStillShowsTheFile) {
    // The update window reveals the installer and the program ends at once: the folder must
    // reach the desktop before that, with or without a file manager on the bus.
    const QString file = m_dir.file(QStringLiteral("clip one.flv"));
    // The helper program writes into this log what it opened through the fallback.
    const QString log = m_dir.file(QStringLiteral("opened.log"));
    const auto revealThenEnd = [&] {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        // The helper binary lies beside the test executable and receives the file to reveal and
        // the log path.
        program.start(QCoreApplication::applicationDirPath() +
                          QStringLiteral("/update_reveal_then_end"),
                      {file, log});
        // Events run meanwhile, so the fake file manager of this process can answer.
        EXPECT_TRUE(waitFor([&] { return program.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    };

    revealThenEnd(); // nobody owns org.freedesktop.FileManager1
    EXPECT_EQ(m_dir.read(QStringLiteral("opened.log")),
              "open " + QUrl::fromLocalFile(m_dir.path()).toString().toUtf8() + '\n');

    // The log is removed so the second run, with a file manager on the bus, can be shown to use no
    // fallback.
    QFile::remove(log);
    offerFileManager();
    revealThenEnd();
    EXPECT_EQ(m_fileManager.calls,
              QStringList{QStringLiteral("ShowItems ") + fileUri(QStringLiteral("clip one.flv"))});
    // With the file manager present, the fallback must not run, so the helper writes no log.
    EXPECT_FALSE(QFile::exists(log));
}

// When the default handler takes the file, neither the portal nor a message is used, and the
// missing file reaches no handler at all.
TEST_F(ShellActions, OpenUsesTheDefaultHandler) {
    offerPortal();
    OpenDocument(m_dir.file(QStringLiteral("clip one.flv")));
    OpenDocument(m_dir.file(QStringLiteral("gone.flv")));
    settle();
    EXPECT_EQ(m_handler.urls,
              QList<QUrl>{QUrl::fromLocalFile(m_dir.file(QStringLiteral("clip one.flv")))});
    EXPECT_TRUE(m_portal.opened.isEmpty());
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(ShellActions, OpenWithoutAssociationOffersTheChooserOrSaysSo) {
    // The offscreen platform has no launcher, so the default handler fails as on a desktop
    // where nothing handles the file's type.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // With no handler and no portal, OpenDocument has to tell the user; only the start of the
    // message is checked.
    OpenDocument(m_dir.file(QStringLiteral("clip one.flv")));
    ASSERT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }));
    EXPECT_TRUE(m_messages.first().startsWith(QStringLiteral("No program is associated")));

    offerPortal();
    m_messages.clear();
    // With the portal present, an unhandled file goes to the portal with ask set, so the user can
    // pick a program. The missing file is dropped before it gets there, and no message appears.
    OpenDocument(m_dir.file(QStringLiteral("clip one.flv")));
    OpenDocument(m_dir.file(QStringLiteral("gone.flv")));
    ASSERT_TRUE(waitFor([&] { return !m_portal.opened.isEmpty(); }));
    settle();
    EXPECT_EQ(m_portal.opened,
              QStringList{m_dir.file(QStringLiteral("clip one.flv")) + QStringLiteral(" ask")});
    EXPECT_TRUE(m_messages.isEmpty());
}

} // namespace

// Runs during static initialization, so the environment is registered before gtest runs any test.
int registerSessionBus = [] {
    bus = new SessionBus;
    ::testing::AddGlobalTestEnvironment(bus);
    return 0;
}();

#include "ShellActionsTest.moc"
