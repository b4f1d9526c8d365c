/*
 * Tests the program's start-up, StartInitial::Main, against a program folder, home folder and
 * runtime folder that all sit inside one temporary folder, with every user message recorded
 * instead of shown. The fixture constructor creates those folders, redirects HOME and
 * XDG_RUNTIME_DIR, sets the app path and installs the recording handler, and the destructor undoes
 * each step, so each test starts from an empty tree. runMain drives a start up to the point where
 * it hands over to the event loop and reports whether it ended. The last test instead runs the
 * built executable as a child process and reads its messages from standard error.
 */
#include "core/settings/AppPath.h"
#include "core/settings/OptionValues.h"
#include "core/settings/UserMessage.h"
#include "core/system/InstanceChannel.h"
#include "tests/fixtures/TestSupport.h"
#include "ui/ProgramWindows.h"
#include "ui/StartInitial.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using testsupport::TempDir;

namespace {

// Start-up with the program folder, the home folder and the runtime folder all inside a
// temporary folder, and the message boxes recorded.
// Runs the start to where it hands over to the event loop: through the update check, which
// answers from the event loop. The exit code, when the start ended, however it ended.
std::optional<int> runMain(StartInitial& start) {
    // Catches an exit that is requested through endProgram after Main has already returned, for
    // example by the update check when it answers from the event loop.
    std::optional<int> endedLater;
    // Replacing endProgram with a recorder keeps the test process running; the handler restored
    // below would leave the event loop.
    start.endProgram = [&endedLater](int code) { endedLater = code; };
    const std::optional<int> ended = start.Main();
    // Gives the update check up to 60 seconds to settle, so no exit can arrive after the results
    // are read. The result of waitFor is ignored, so a timeout still goes on to report what is
    // known.
    testsupport::waitFor([&] { return !start.UpdateCheckPending(); }, 60000);
    // The recorder captures endedLater by reference, and endedLater is a local that dies when this
    // function returns, so it must not stay installed in start.
    start.endProgram = [](int code) { QCoreApplication::exit(code); };
    // Main's own result wins when it has one. nullopt means the program was left running with its
    // windows.
    return ended ? ended : endedLater;
}

class StartTest : public ::testing::Test {
protected:
    // The folders are created before HOME and XDG_RUNTIME_DIR point at them. The runtime folder is
    // limited to its owner, as the XDG base directory rules require of it.
    StartTest() {
        QDir().mkpath(home());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The old values are stored before they are overwritten, so the destructor can put them
        // back.
        saved = {qgetenv("HOME"), qgetenv("XDG_RUNTIME_DIR")};
        qputenv("HOME", home().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtime().toLocal8Bit());
        // A start without a counted day runs the update check: it must stay on this machine
        // and find nothing.
        qputenv("VIDMORA_SITE", "http://127.0.0.1:9");
        setAppPath(program());
        // Every message is answered Ok, so no test waits on a dialog. The old handler is kept so
        // the destructor can restore it.
        previous = setUserMessageHandler([this](const UserMessage& m) {
            messages.push_back(m);
            return MessageAnswer::Ok;
        });
    }
    // Reverses the constructor. It also moves the working directory out of the temporary tree, in
    // case a start changed into it, before dir is destroyed.
    ~StartTest() override {
        setUserMessageHandler(previous);
        setAppPath(QString());
        qputenv("HOME", saved.first);
        qputenv("XDG_RUNTIME_DIR", saved.second);
        qunsetenv("VIDMORA_SITE");
        QDir::setCurrent(QDir::tempPath());
    }

    // program() ends in "/", which is the form passed to setAppPath. home() and runtime() end
    // without one.
    QString program() const { return dir.folder() + QStringLiteral("program/"); }
    QString home() const { return dir.path() + QStringLiteral("/home"); }
    QString runtime() const { return dir.path() + QStringLiteral("/run"); }
    // The hook library is an empty file, because only its presence is tested. A null settings
    // array writes no setting.ini at all, while an empty non-null array would write an empty file.
    void install(const QByteArray& settings, bool withHook = true) const {
        QDir().mkpath(program());
        if (withHook) {
            EXPECT_TRUE(dir.write(QStringLiteral("program/Core.dll"), {}));
        }
        if (!settings.isNull()) {
            EXPECT_TRUE(dir.write(QStringLiteral("program/setting.ini"), settings));
        }
    }
    // A minimal settings file that sets only the download location and leaves every other value at
    // its built-in default.
    static QByteArray withLocation(const QString& location) {
        return "[Download]\nDefault location=" + location.toUtf8() + "\n";
    }

    TempDir dir;
    // The one ProgramWindows passed to each StartInitial that a test creates.
    ProgramWindows windows;
    std::pair<QByteArray, QByteArray> saved;
    UserMessageHandler previous;
    std::vector<UserMessage> messages;
};

TEST_F(StartTest, WithoutTheHookLibraryOnlyTheMessageIsShown) {
    install(withLocation(home() + QStringLiteral("/dl/")), false);
    StartInitial start(windows);
    // A missing hook library ends the start with code 1 before any window or the options form
    // exists.
    EXPECT_EQ(runMain(start), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Missed requisite file!"));
    EXPECT_EQ(messages[0].icon, MessageIcon::Critical);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    EXPECT_EQ(start.Options, nullptr);
}

TEST_F(StartTest, WithoutSettingsTheBuiltInValuesRunTheProgram) {
    install(QByteArray());
    StartInitial start(windows);
    // A missing settings file is reported, but the start still reaches the event loop.
    EXPECT_EQ(runMain(start), std::nullopt);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("missed Setting file!"));
    // The built-in values are used in memory and are not written back as a settings file.
    EXPECT_FALSE(QFile::exists(program() + QStringLiteral("setting.ini")));

    frmMain& main = static_cast<frmMain&>(*start.MainWindow);
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Tessaro Korvala Downloader"));
    EXPECT_EQ(main.lblTitle->text(),
              QStringLiteral("Tessaro Korvala Downloader ") + QStringLiteral(VIDMORA_VERSION_TEXT));
    // The built-in location is derived from HOME ("<home>/Downloads/") and is created on start.
    EXPECT_EQ(main.DownloadPath, home() + QStringLiteral("/Downloads/"));
    EXPECT_TRUE(QFileInfo(home() + QStringLiteral("/Downloads")).isDir());
    EXPECT_EQ(main.ComboTargetPath->count(), 2);
    EXPECT_EQ(main.ComboTargetPath->itemText(1), QStringLiteral("Clear"));
    EXPECT_EQ(main.AllowedProcess, 2);
    EXPECT_TRUE(main.bEnableVideoMonitor);
    // The built-in box wraps its list; the list in force has no line breaks.
    EXPECT_EQ(main.strMonitorFileTypes, options::defaultMonitorFileTypes());
    EXPECT_EQ(main.FORMWIDTH, 800);
    EXPECT_EQ(main.FORMHEIGHT, 500);
    // The start timer is armed once for two seconds when the start hands over to the event loop.
    EXPECT_TRUE(main.tmrStart->isActive());
    EXPECT_TRUE(main.tmrStart->isSingleShot());
    EXPECT_EQ(main.tmrStart->interval(), 2000);
}

TEST_F(StartTest, DownloadFolderIsCreatedOneLevelDeepOrEndsTheProgram) {
    // Long locations are used whole: one the system takes is created, one it refuses ends.
    const QString longParent = home() + QLatin1Char('/') + QString(200, QLatin1Char('p'));
    ASSERT_TRUE(QDir().mkpath(longParent));
    const QString refused = home() + QLatin1Char('/') + QString(300, QLatin1Char('r'));
    // When starts is true, runMain must return nullopt with no message. When it is false, it must
    // return 1 with one message that quotes messageFolder, which is the location without its
    // trailing "/".
    const struct {
        QString location;
        bool starts;
        QString messageFolder;
    } cases[] = {
        {home() + QStringLiteral("/new/"), true, {}},
        {home() + QStringLiteral("/missing/sub/"), false, home() + QStringLiteral("/missing/sub")},
        // A file where the folder should be cannot take downloads either.
        {program() + QStringLiteral("Core.dll/"), false, program() + QStringLiteral("Core.dll")},
        // A location without any "/" is neither tested nor created.
        {QStringLiteral("relative"), true, {}},
        {longParent + QLatin1Char('/') + QString(100, QLatin1Char('c')) + QLatin1Char('/'),
         true,
         {}},
        {refused + QLatin1Char('/'), false, refused},
    };
    // Each case reinstalls the settings and uses a fresh StartInitial, and messages is cleared
    // first so the counts apply to that case alone.
    for (const auto& c : cases) {
        messages.clear();
        install(withLocation(c.location));
        StartInitial start(windows);
        EXPECT_EQ(runMain(start), c.starts ? std::nullopt : std::optional<int>(1))
            << c.location.toStdString();
        if (c.starts) {
            EXPECT_TRUE(messages.empty());
            // The relative location is skipped here, since it is neither tested nor created.
            if (c.location.contains(QLatin1Char('/'))) {
                EXPECT_TRUE(QFileInfo(c.location).isDir());
            }
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QLatin1Char('\'') + c.messageFolder +
                                        QStringLiteral("' is Invalid Save Directory!"));
        EXPECT_EQ(messages[0].title, QStringLiteral("Load"));
        EXPECT_EQ(messages[0].icon, MessageIcon::None);
        // Only the last level is ever created. For "<home>/missing/sub/" the parent
        // "<home>/missing" is absent, so the start ends and creates nothing, as this check shows
        // for every refused case.
        EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/missing")));
    }
}

// The second start ends without a message and brings the running program's window back, from
// wherever it was: hidden in the notification area, minimised, or shown.
TEST_F(StartTest, SecondInstanceBringsTheRunningWindowBackAndEnds) {
    // The first instance is started once and keeps running through all three rounds of the loop.
    install(withLocation(home() + QStringLiteral("/dl/")));
    StartInitial first(windows);
    ASSERT_EQ(runMain(first), std::nullopt);
    QWidget& window = *first.MainWindow;
    for (const auto& put : std::vector<std::function<void()>>{
             [&] { window.hide(); }, [&] { window.showMinimized(); }, [] {}}) {
        put();
        // Lets the hide or minimise take effect before the second start looks at the window.
        QCoreApplication::processEvents();
        StartInitial second(windows);
        // A second start returns 0 at once and leaves a HandOver request in flight instead of
        // opening windows.
        EXPECT_EQ(second.Main(), 0);
        ASSERT_TRUE(second.HandOver);
        bool answered = false;
        // Connecting after Main returns is still in time, because the answer only arrives from the
        // event loop, which waitFor runs.
        QObject::connect(second.HandOver, &InstanceRequest::answered, [&] { answered = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return answered; }));
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(second.MainWindow, nullptr);
        EXPECT_EQ(second.Channel, nullptr);
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.isMinimized());
    }
}

TEST_F(StartTest, ApplyingTheOptionsReachesTheRunningProgram) {
    // Sets the monitored file types to empty and the job count to 1. Those settings give
    // AllowedProcess 0, while after Apply it equals the combo index chosen, which is 4.
    install("[Monitor]\nMonitor file types=\n[Download]\nDefault location=" + home().toUtf8() +
            "/dl/\nMax simultaneous jobs=1\n");
    StartInitial start(windows);
    ASSERT_EQ(runMain(start), std::nullopt);
    frmMain& main = static_cast<frmMain&>(*start.MainWindow);
    frmOptions& options = *start.Options;
    EXPECT_EQ(main.AllowedProcess, 0);
    // An empty file types box leaves the default list in force.
    EXPECT_TRUE(main.strMonitorFileTypes.startsWith(QStringLiteral(".flv;.f4v;.iflv;.wmv;")));

    // The site list in force before Apply holds a single entry.
    EXPECT_EQ(main.Lists.vSites, QStringList{QStringLiteral("korvala")});

    options.cboJobs->setCurrentIndex(4);
    // Clicking the engine box, which starts checked, turns the video monitor off when Apply is
    // pressed.
    options.chkEnableEngine->click();
    options.txtMonitoredSites->setText(QStringLiteral("korvala,vidtube"));
    // Apply pushes the values straight into the running main window, with no restart and no
    // message.
    options.cmdApply->click();
    EXPECT_EQ(main.AllowedProcess, 4);
    EXPECT_FALSE(main.bEnableVideoMonitor);
    // A host that contains a newly added site name now passes the site test.
    EXPECT_TRUE(main.Lists.passesSiteTest(QStringLiteral("https://www.vidtube.test/")));
    EXPECT_TRUE(messages.empty());
}

// The real program, started from a copy of its folder: messages go to standard error.
TEST(StartProgramTest, RealProgramEndsWithTheMessageWhenTheHookLibraryIsMissing) {
    TempDir dir;
    const QString exe = dir.file(QStringLiteral("vidmora"));
    // Only the executable and setting.ini are copied, so the hook library is missing from the
    // copied folder.
    ASSERT_TRUE(QFile::copy(testsupport::binDir() + QStringLiteral("/vidmora"), exe));
    ASSERT_TRUE(QFile::copy(testsupport::binDir() + QStringLiteral("/setting.ini"),
                            dir.file(QStringLiteral("setting.ini"))));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VIDMORA_MESSAGES"), QStringLiteral("stderr"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The runtime folder and HOME both point into the temporary folder, so the child's lock and
    // settings stay inside it.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("VIDMORA_SITE"), QStringLiteral("http://127.0.0.1:9"));
    process.setProcessEnvironment(env);
    process.start(exe, {});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // On standard error each message appears as icon, title and text joined by "|".
    EXPECT_TRUE(err.contains(QStringLiteral("critical|Vidmora|Missed requisite file!\n")))
        << err.toStdString();
    // The failed start leaves no instance lock in its runtime folder.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("vidmora/instance.lock"))));
}

} // namespace
