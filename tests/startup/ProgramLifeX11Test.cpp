// The real program on a real X display without a session bus, ended by a signal: it must end
// as its Exit does, and nothing it started may stay behind.
#include "platform/bridge/BrowserIds.h"
#include "tests/fixtures/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// The processes whose environment carries the mark: the program and whatever it started,
// however far they moved away from it.
QList<qint64> markedProcesses(const QByteArray& mark) {
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark))
            found << pid;
    }
    return found;
}

class ProgramLife : public ::testing::TestWithParam<int> {};

TEST_P(ProgramLife, SignalEndsTheProgramAsExitDoesAndLeavesNothingRunning) {
    TempDir dir;
    const QString program = dir.folder() + QStringLiteral("program/");
    const QString bin = testsupport::binDir() + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(program));
    // A copy of the executable, so that its folder, and with it setting.ini, is this one.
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

    const QByteArray mark =
        "VIDMORA_TEST_MARK=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A desktop without a session bus.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.folder() + QStringLiteral("run"));
    env.insert(QStringLiteral("HOME"), dir.folder() + QStringLiteral("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.folder() + QStringLiteral("config"));
    env.insert(QStringLiteral("VIDMORA_MESSAGES"), QStringLiteral("stderr"));
    env.insert(QStringLiteral("VIDMORA_STATE_FILE"), dir.folder() + QStringLiteral("state"));
    env.insert(QString::fromLatin1(mark.left(mark.indexOf('='))),
               QString::fromLatin1(mark.mid(mark.indexOf('=') + 1)));
    QProcess vidmora;
    vidmora.setProcessEnvironment(env);
    vidmora.start(program + QStringLiteral("vidmora"), {});
    ASSERT_TRUE(vidmora.waitForStarted(30000));

    // Running: the main window is up, with the options dialog built and the tray icon set.
    const bool running = waitFor(
        [&] {
            return dir.read(QStringLiteral("state"))
                .contains("Window\tTessaro Korvala Downloader\n");
        },
        60000);
    EXPECT_TRUE(running) << vidmora.readAllStandardError().toStdString();

    // The start told the user's browsers where this program folder's bridge is.
    const QString hostFile = QLatin1String(bridge::kHostName) + QStringLiteral(".json");
    for (const QString& manifest :
         {dir.folder() + QStringLiteral("config/chromium/NativeMessagingHosts/") + hostFile,
          dir.folder() + QStringLiteral("home/.mozilla/native-messaging-hosts/") + hostFile}) {
        // Written once the window runs, not before it shows: on a busy machine a moment later.
        QFile file(manifest);
        ASSERT_TRUE(waitFor([&] { return QFileInfo(manifest).size() > 0; }, 30000) &&
                    file.open(QIODevice::ReadOnly))
            << manifest.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("path")),
                  program + QStringLiteral("vidmora-bridge"));
    }

    ::kill(pid_t(vidmora.processId()), GetParam());
    ASSERT_TRUE(waitFor([&] { return vidmora.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(vidmora.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vidmora.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(dir.folder() + QStringLiteral("run/vidmora/instance.lock")));

    const bool nothingLeft = waitFor([&] { return markedProcesses(mark).isEmpty(); }, 15000);
    QStringList left;
    for (const qint64 pid : markedProcesses(mark)) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        comm.open(QIODevice::ReadOnly);
        left << QString::fromLocal8Bit(comm.readAll().trimmed());
        ::kill(pid_t(pid), SIGKILL);
    }
    EXPECT_TRUE(nothingLeft) << left.join(QLatin1Char(',')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, ProgramLife, ::testing::Values(SIGTERM, SIGINT));

} // namespace
