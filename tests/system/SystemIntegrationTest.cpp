#include "core/system/SystemIntegration.h"

#include "core/settings/AppPath.h"
#include "tests/fixtures/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <memory>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// Reads the Exec key back the way a desktop reads it: value escapes first, then the quoting of
// the single argument, then "%%".
QString execArgument(const QString& entryPath) {
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no entry>");
    QString value;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Exec=")))
            value = line.mid(5);
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == QLatin1Char('s')   ? QChar(QLatin1Char(' '))
                         : next == QLatin1Char('n') ? QChar(QLatin1Char('\n'))
                                                    : next;
        } else {
            unescaped += value[i];
        }
    }
    if (!unescaped.startsWith(QLatin1Char('"')) || !unescaped.endsWith(QLatin1Char('"')))
        return QStringLiteral("<not quoted: ") + unescaped + QLatin1Char('>');
    QString argument;
    for (qsizetype i = 1; i < unescaped.size() - 1; ++i) {
        if (unescaped[i] == QLatin1Char('\\') && i + 1 < unescaped.size() - 1)
            ++i;
        argument += unescaped[i];
    }
    return argument.replace(QLatin1String("%%"), QLatin1String("%"));
}

class AutoStart : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        setAppPath(QString());
        takeLauncherFolders(); // with nothing in the environment: forgets the launcher
    }
    TempDir m_config;
    QByteArray m_oldConfig;
};

TEST_F(AutoStart, OnWritesTheEntryOffRemovesIt) {
    const QString entry = autoStartEntryPath();
    EXPECT_EQ(entry, m_config.path() + QStringLiteral("/autostart/") +
                         QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                         QStringLiteral(".desktop"));
    SetAutoStart(true);
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_EQ(execArgument(entry), QCoreApplication::applicationFilePath());
    SetAutoStart(true); // a second Apply rewrites it in place
    EXPECT_EQ(execArgument(entry), QCoreApplication::applicationFilePath());
    SetAutoStart(false);
    EXPECT_FALSE(QFile::exists(entry));
    SetAutoStart(false); // nothing to remove is no failure
    SetAutoStart(true);
    EXPECT_TRUE(QFile::exists(entry));
}

TEST_F(AutoStart, ProgramFoldersWithReservedCharactersRoundTrip) {
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    for (const char* folder : {"/opt/My Programs/Vidmora 1.0/", "/home/u/$HOME and \"quotes\"/",
                               "/srv/100% `sure`/back\\slash/"}) {
        SCOPED_TRACE(folder);
        setAppPath(QString::fromUtf8(folder));
        SetAutoStart(true);
        EXPECT_EQ(execArgument(autoStartEntryPath()), QString::fromUtf8(folder) + exe);
    }
}

// The installed launcher names the per-user program folder and itself; the program takes both,
// keeps them from its children, and autostart then runs the launcher.
TEST_F(AutoStart, LauncherNamesTheProgramFolderAndIsWhatAutostartRuns) {
    TempDir folder;
    const QString launcher = folder.file(QStringLiteral("launcher"));
    QFile(launcher).open(QIODevice::WriteOnly);
    const QString built =
        QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QLatin1Char('/');
    const QString exe = built + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    struct Case {
        QString folder, launcher, appPath, autostart;
    } cases[] = {
        {folder.path(), launcher, folder.path() + QLatin1Char('/'), launcher},
        {folder.path() + QLatin1Char('/'), QString(), folder.path() + QLatin1Char('/'),
         folder.path() + QLatin1Char('/') +
             QFileInfo(QCoreApplication::applicationFilePath()).fileName()},
        // Relative or missing paths are not taken: the executable's own folder stays.
        {QStringLiteral("relative/folder"), QStringLiteral("bin/vidmora"), built, exe},
        {folder.file(QStringLiteral("gone")), folder.file(QStringLiteral("gone")), built, exe},
        {launcher, folder.path(), built, exe}, // a file is no folder, a folder no launcher
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + " / " + c.launcher.toStdString());
        setAppPath(QString());
        qputenv("VIDMORA_PROGRAM_FOLDER", QFile::encodeName(c.folder));
        qputenv("VIDMORA_LAUNCHER", QFile::encodeName(c.launcher));
        takeLauncherFolders();
        EXPECT_FALSE(qEnvironmentVariableIsSet("VIDMORA_PROGRAM_FOLDER"));
        EXPECT_FALSE(qEnvironmentVariableIsSet("VIDMORA_LAUNCHER"));
        EXPECT_EQ(appPath(), c.appPath);
        SetAutoStart(true);
        EXPECT_EQ(execArgument(autoStartEntryPath()), c.autostart);
    }
}

// Copies of sleep under the names the clean-up looks for, so that the real process list is used.
class FakeEncoders : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
    }

    QProcess* start(const QString& name) {
        const QString copy = m_dir.file(name);
        if (!QFile::exists(copy)) {
            EXPECT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), copy));
        }
        auto process = std::make_unique<QProcess>();
        process->start(copy, {QStringLiteral("60")});
        EXPECT_TRUE(process->waitForStarted(5000));
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    bool isOurs(pid_t pid) const {
        for (const auto& p : m_processes)
            if (p->processId() == pid)
                return true;
        return false;
    }

    TempDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(FakeEncoders, FindsAndEndsByNameIgnoringCase) {
    // A name of our own, so that processes of other programs are never touched.
    const QString name = QStringLiteral("vmfake-%1.dll").arg(::getpid());
    EXPECT_FALSE(IsProcessRunning(name));
    EXPECT_FALSE(TerminateProcessByName(name));

    QProcess* upper = start(name.toUpper());
    EXPECT_TRUE(IsProcessRunning(name));
    EXPECT_EQ(processesNamed(name), QList<pid_t>{static_cast<pid_t>(upper->processId())});
    EXPECT_FALSE(IsProcessRunning(name + QStringLiteral("x")));

    EXPECT_TRUE(TerminateProcessByName(name));
    EXPECT_TRUE(upper->waitForFinished(5000));
    EXPECT_EQ(upper->exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(IsProcessRunning(name));
}

TEST_F(FakeEncoders, AnEndedButUnreapedProcessIsNotRunning) {
    const QString name = QStringLiteral("vmzombie-%1").arg(::getpid());
    const QString copy = m_dir.file(name);
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), copy));
    const QByteArray path = QFile::encodeName(copy);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(path.constData(), path.constData(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    EXPECT_TRUE(waitFor([&] { return IsProcessRunning(name); }));
    ::kill(child, SIGKILL);
    // Not reaped yet: it stays in the process list, but the clean-up must not wait for it.
    EXPECT_TRUE(waitFor([&] { return !IsProcessRunning(name); }));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
}

TEST_F(FakeEncoders, CleanUpEndsEveryEncoderWhateverItsCase) {
    QProcess* lower = start(QStringLiteral("avformat.dll"));
    QProcess* upper = start(QStringLiteral("AVFORMAT.DLL"));
    const QList<pid_t> found = processesNamed(encoderExecutableName());
    EXPECT_TRUE(found.contains(lower->processId()));
    EXPECT_TRUE(found.contains(upper->processId()));

    // Encoders of other programs running beside the tests are left alone.
    QList<pid_t> ended;
    EndProcessesNamed(encoderExecutableName(), 2000, [&](pid_t pid) {
        if (!isOurs(pid))
            return false;
        ended.append(pid);
        return ::kill(pid, SIGKILL) == 0;
    });
    EXPECT_EQ(ended.size(), 2);
    EXPECT_TRUE(lower->waitForFinished(5000));
    EXPECT_TRUE(upper->waitForFinished(5000));
}

// Another copy of the program (tests run several side by side; a second installation) has
// encoders of the same name in its own folder: the exit's clean-up leaves them running.
TEST_F(FakeEncoders, CleanUpEndsOnlyTheEncodersOfItsOwnFolder) {
    TempDir other;
    const QString elsewhere = other.file(encoderExecutableName());
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), elsewhere));
    QProcess foreign;
    foreign.start(elsewhere, {QStringLiteral("60")});
    ASSERT_TRUE(foreign.waitForStarted(5000));
    QProcess* own = start(QStringLiteral("avformat.dll"));
    QProcess* ownUpper = start(QStringLiteral("AVFORMAT.DLL"));
    // Reached through a link, as the installed program's folder reaches the installed encoder.
    const QString link = other.file(QStringLiteral("link.dll"));
    ASSERT_TRUE(QFile::link(m_dir.file(QStringLiteral("avformat.dll")), link));

    for (const QString& executable : {m_dir.file(QStringLiteral("avformat.dll")), link}) {
        SCOPED_TRACE(executable.toStdString());
        const QList<pid_t> found = processesNamed(encoderExecutableName(), executable);
        EXPECT_TRUE(found.contains(own->processId()));
        EXPECT_TRUE(found.contains(ownUpper->processId()));
        EXPECT_FALSE(found.contains(foreign.processId()));
    }
    EndProcessesNamed(encoderExecutableName(), 2000, {},
                      m_dir.file(QStringLiteral("avformat.dll")));
    EXPECT_TRUE(own->waitForFinished(5000));
    EXPECT_TRUE(ownUpper->waitForFinished(5000));
    EXPECT_EQ(foreign.state(), QProcess::Running);
    foreign.kill();
    foreign.waitForFinished(5000);
}

TEST_F(FakeEncoders, CleanUpFinishesWhenOneCannotBeEnded) {
    QProcess* stubborn = start(QStringLiteral("avformat.dll"));
    QProcess* other = start(QStringLiteral("AVFORMAT.DLL"));
    int attemptsOnStubborn = 0;
    for (const bool refuse : {true, false}) {
        // Refused outright, or "delivered" but the process lingers (as one stuck in the kernel).
        SCOPED_TRACE(refuse);
        EndProcessesNamed(encoderExecutableName(), 300, [&](pid_t pid) {
            if (pid == stubborn->processId()) {
                ++attemptsOnStubborn;
                return !refuse;
            }
            return isOurs(pid) && ::kill(pid, SIGKILL) == 0;
        });
    }
    EXPECT_EQ(attemptsOnStubborn, 2);
    EXPECT_TRUE(other->waitForFinished(5000));
    EXPECT_EQ(stubborn->state(), QProcess::Running);
}

} // namespace
