/*
 * Drives a fully loaded main window through its shell behaviour: how it starts, its fixed size,
 * switching between the job list and the guide, the web page addresses, close and minimise against
 * the tray settings and the notification area, enabling the row commands, dragging, the menus,
 * tray clicks, the monitor switch and the proxy choice. Each test gets a program folder of its
 * own, with a written settings file and a linked skin. The options dialog is loaded first and
 * handed to the main window. The main window's hooks and the tray icon's area probe are replaced
 * by lambdas that write into fixture fields. The start timer is stopped after loading, so only the
 * calls a test makes change state.
 */
#include "core/jobs/JobTable.h"
#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "core/system/UpdateCheck.h"
#include "core/transfer/NetworkProxy.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/fixtures/UserFolders.h"
#include "ui/TaskBarIcon.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"
#include "ui/widgets/BorderFrame.h"
#include "ui/widgets/PictureButton.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::TempDir;

namespace {

// The settings each test starts from. The monitor engine is on here, which is why the tray starts
// with the active picture and the menu's engine mark starts checked. The download location uses
// the <HomeDrive> placeholder as written in the file.
const QByteArray kSettings = "[General]\n"
                             "Enable video monitor engine=1\n"
                             "Check for update automatically=3\n"
                             "[Download]\n"
                             "Default location=<HomeDrive>/Downloads/\n"
                             "Max simultaneous jobs=3\n";

// Counts the close commands that reach a window and keeps them from closing it, so that the
// shell's choice between hiding and closing is seen apart from what closing then does.
class CloseSpy : public QObject {
public:
    // Tests set this to zero before each case; it counts every Close event seen since.
    int closes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        // Only close events are counted and held back. Returning false for all other events lets
        // them reach the window as usual.
        if (event->type() != QEvent::Close)
            return false;
        ++closes;
        // Ignoring the event and returning true stops it here, so the window stays shown. Later
        // checks such as isHidden and isMinimized then see only what the shell itself chose to do.
        event->ignore();
        return true;
    }
};

bool sameIcon(const QIcon& a, const QIcon& b) {
    // QIcon has no value equality, so the icons are compared by their 16x16 images. A null icon
    // never matches, so a missing picture cannot pass as the same as another missing one.
    return !a.isNull() && !b.isNull() && a.pixmap(16, 16).toImage() == b.pixmap(16, 16).toImage();
}

// A loaded main window in a program folder of its own (settings, skin), with the home folder and
// the runtime folder inside the test's folder.
class MainWindowShell : public ::testing::Test {
protected:
    MainWindowShell() {
        // The program folder, settings and skin are put in place and registered with setAppPath
        // before any form is created, so the forms load from this folder.
        QDir().mkpath(program());
        QFile::link(testsupport::binDir() + QStringLiteral("/skin"),
                    program() + QStringLiteral("skin"));
        EXPECT_TRUE(dir.write(QStringLiteral("program/setting.ini"), kSettings));
        setAppPath(program());
        // Every message the program would show is recorded and answered Ok. No dialog blocks, and
        // a test can assert that none was raised.
        previous = setUserMessageHandler([this](const UserMessage& m) {
            messages.push_back(m.text);
            return MessageAnswer::Ok;
        });
        // The options dialog is built and loaded before the main window, because the main window
        // is given a pointer to it.
        options = std::make_unique<frmOptions>();
        options->Form_Load();
        main = std::make_unique<frmMain>(options.get(), nullptr);
        // Pages are recorded instead of opened, so the navigation tests can read the exact
        // addresses.
        main->openWebPage = [this](const QUrl& page) { opened.push_back(page); };
        // Counts the close events that reach the main window while keeping it open (see CloseSpy).
        main->installEventFilter(&closeSpy);
        // The tray icon asks this lambda whether a notification area exists. It reads trayArea at
        // each call, so a test can flip the field mid-test and watch the window and the options
        // dialog follow.
        main->TaskBarIcon1->areaProbe = [this] { return trayArea; };
        EXPECT_TRUE(main->Form_Load());
        // The hook is not what these tests are about.
        main->tmrStart->stop();
    }
    // Teardown runs in reverse order: the main window goes before the options dialog it points to,
    // then the message handler and the app path are restored for the next test. The current folder
    // is moved to the system temp folder, away from the test folder that the members' destruction
    // then removes.
    ~MainWindowShell() override {
        main.reset();
        options.reset();
        setUserMessageHandler(previous);
        setAppPath(QString());
        QDir::setCurrent(QDir::tempPath());
    }

    QString program() const { return dir.folder() + QStringLiteral("program/"); }
    // These are the four buttons under the job list; the view tests check them together, since
    // they show and hide with the list.
    QList<QPushButton*> speedButtons() const {
        return {main->SpeedBtnStart, main->SpeedBtnStop, main->SpeedBtnDelete,
                main->SpeedBtnLocation};
    }
    // Sends a move event with no button held straight to the main window, at a point in the
    // window's own coordinates, as if the pointer hovered there.
    void moveOver(QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, main->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(main.get(), &move);
    }
    // Adds a job keyed by the current count, sets its state, selects it and runs the row click
    // handler, so the commands are enabled as after a user's click. For example, the first call on
    // an empty table adds Key0 and the second adds Key1.
    void addRow(JobState state, int percent = UnknownPercent) {
        const QString key = QStringLiteral("Key%1").arg(main->Jobs.count());
        main->Jobs.add(key, QStringLiteral("a.flv"));
        main->Jobs.setState(key, state, percent);
        main->Jobs.selectLast();
        main->listviewDownload_ItemClick();
    }

    TempDir dir;
    testsupport::UserFolders user{dir};
    UserMessageHandler previous;
    std::vector<QString> messages;
    std::vector<QUrl> opened;
    std::unique_ptr<frmOptions> options;
    std::unique_ptr<frmMain> main;
    CloseSpy closeSpy;
    // Whether the desktop has a notification area, as the tray icon is told.
    bool trayArea = true;
};

TEST_F(MainWindowShell, StartsBorderlessInTheJobListViewWithTheTitleAndTheActiveTrayPicture) {
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(main->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Tessaro Korvala Downloader"));
    EXPECT_EQ(main->lblTitle->text(),
              QStringLiteral("Tessaro Korvala Downloader ") + frmMain::versionText());
    EXPECT_TRUE(main->BtnDownload->Checked());
    EXPECT_FALSE(main->BtnGUIDE->Checked());
    EXPECT_TRUE(main->frameDownload->isVisible());
    EXPECT_FALSE(main->ImgGUIDE->isVisible());
    for (QPushButton* b : speedButtons())
        EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(main->listviewDownload->parentWidget(), main->frameDownload);
    EXPECT_TRUE(main->TaskBarIcon1->Enabled());
    EXPECT_TRUE(main->TaskBarIcon1->Tip().isEmpty());
    // The picture is the active one because the settings file turns the monitor engine on.
    EXPECT_TRUE(sameIcon(main->TaskBarIcon1->BaseIcon(), main->imgTrayIconActive));
    // Every picture of the skin was found.
    for (PictureButton* b : main->findChildren<PictureButton*>())
        EXPECT_TRUE(b->hasPictures()) << b->text().toStdString();
    EXPECT_FALSE(main->ImgGUIDE->pixmap().isNull());
    EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindowShell, KeepsItsSizeWhateverResizesIt) {
    // 800x500 is the fixed size. Each way of resizing leaves it unchanged, including a maximise
    // request after the event loop has run.
    EXPECT_EQ(main->size(), QSize(800, 500));
    main->resize(640, 300);
    EXPECT_EQ(main->size(), QSize(800, 500));
    main->setGeometry(10, 10, 1024, 700);
    EXPECT_EQ(main->size(), QSize(800, 500));
    main->showMaximized();
    // The maximise request is carried out through events, so they are processed before the size is
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(main->size(), QSize(800, 500));
}

TEST_F(MainWindowShell, NavigationSwitchesBetweenTheJobListAndTheGuide) {
    // Clicking the button that is already checked leaves it checked and the list shown.
    main->BtnDownload->click();
    EXPECT_TRUE(main->BtnDownload->Checked());
    EXPECT_TRUE(main->frameDownload->isVisible());

    main->BtnGUIDE->click();
    EXPECT_TRUE(main->BtnGUIDE->Checked());
    EXPECT_FALSE(main->BtnDownload->Checked());
    EXPECT_TRUE(main->ImgGUIDE->isVisible());
    EXPECT_FALSE(main->frameDownload->isVisible());
    EXPECT_FALSE(main->listviewDownload->isVisible());
    for (QPushButton* b : speedButtons())
        EXPECT_FALSE(b->isVisible());

    // The web pages open without changing the view, and the tutorial button is never selected.
    main->BtnAbout->click();
    main->BtnSites->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("http://127.0.0.1:9/tutorial.html"));
    EXPECT_EQ(opened[1].toString(), QStringLiteral("http://127.0.0.1:9/sites.html"));
    EXPECT_FALSE(main->BtnAbout->Checked());
    EXPECT_TRUE(main->BtnGUIDE->Checked());

    main->BtnDownload->click();
    EXPECT_TRUE(main->BtnDownload->Checked());
    EXPECT_FALSE(main->BtnGUIDE->Checked());
    EXPECT_FALSE(main->ImgGUIDE->isVisible());
    EXPECT_TRUE(main->listviewDownload->isVisible());
    for (QPushButton* b : speedButtons())
        EXPECT_TRUE(b->isVisible());
}

TEST_F(MainWindowShell, TheSitesPagesHaveOneSlashHoweverTheSiteEnds) {
    // The site is read from the environment at each click, so setting it between clicks changes
    // the addresses. Whether it has no trailing slash, one or two, each page and the version file
    // get exactly one slash before their path.
    const QByteArray saved = qgetenv("VIDMORA_SITE");
    for (const char* site :
         {"https://www.vidmora.example:47911", "https://www.vidmora.example:47911/",
          "https://www.vidmora.example:47911//"}) {
        SCOPED_TRACE(site);
        qputenv("VIDMORA_SITE", site);
        opened.clear();
        main->BtnAbout->click();
        main->BtnSites->click();
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(opened[0].toString().toStdString(),
                  "https://www.vidmora.example:47911/tutorial.html");
        EXPECT_EQ(opened[1].toString().toStdString(),
                  "https://www.vidmora.example:47911/sites.html");
        EXPECT_EQ(versionDescriptionAddress().toStdString(),
                  "https://www.vidmora.example:47911/qzrdata/version.ini");
    }
    // Puts back the value the environment had before the loop.
    qputenv("VIDMORA_SITE", saved);
}

TEST_F(MainWindowShell, CloseAndMinimiseFollowTheTraySettings) {
    // toTray is the tray setting for the button that is pressed, and closeButton picks btnExit or
    // btnMinimize. The other three fields are the expected outcome.
    struct Case {
        bool toTray;
        bool closeButton;
        bool hidden, minimised;
        int closes;
    };
    const Case cases[] = {
        {true, true, true, false, 0},   // close to tray: hidden, still running
        {false, true, false, false, 1}, // close: the window's close, with the exit handling
        {true, false, true, false, 0},  // minimise to tray: hidden
        {false, false, false, true, 0}, // minimise to the task bar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.toTray << c.closeButton);
        main->showNormal();
        closeSpy.closes = 0;
        // Only the checkbox for the pressed button follows toTray; the other is cleared. For
        // example, {false, true, ...} clears both, presses btnExit, and expects one close event
        // with the window neither hidden nor minimised.
        options->chkClosetoTray->setChecked(c.closeButton && c.toTray);
        options->chkMinimizetoTray->setChecked(!c.closeButton && c.toTray);
        (c.closeButton ? main->btnExit : main->btnMinimize)->click();
        // Minimising is carried out through events, so they run before the state is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(main->isHidden(), c.hidden);
        EXPECT_EQ(main->isMinimized(), c.minimised);
        EXPECT_EQ(closeSpy.closes, c.closes);
        // In every case the tray icon stays enabled.
        EXPECT_TRUE(main->TaskBarIcon1->Enabled());
    }
    // The system's close command always reaches the exit handling, whatever the setting says.
    main->showNormal();
    options->chkClosetoTray->setChecked(true);
    closeSpy.closes = 0;
    // A direct close() ignores the checked close-to-tray setting and still produces a close event.
    main->close();
    EXPECT_EQ(closeSpy.closes, 1);
    // So does the tray menu's Exit.
    main->mnuExit->trigger();
    EXPECT_EQ(closeSpy.closes, 2);
}

TEST_F(MainWindowShell, WithoutANotificationAreaNothingHidesTheWindow) {
    trayArea = false;
    options->chkClosetoTray->setChecked(true);
    options->chkMinimizetoTray->setChecked(true);
    // Close: the window's close, with the exit handling; minimise: to the task bar.
    main->btnExit->click();
    // The close event was held back by the spy, so the window stays shown; without a notification
    // area it was not hidden either.
    EXPECT_EQ(closeSpy.closes, 1);
    EXPECT_FALSE(main->isHidden());
    main->btnMinimize->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(main->isHidden());
    EXPECT_TRUE(main->isMinimized());

    // The options dialog shows the two choices disabled, keeping their values, with the reason.
    main->showNormal();
    // Opening the dialog through the button is what makes it show the tray choices disabled.
    main->BtnOptions_Click();
    EXPECT_FALSE(options->chkClosetoTray->isEnabled());
    EXPECT_FALSE(options->chkMinimizetoTray->isEnabled());
    EXPECT_TRUE(options->chkClosetoTray->isChecked());
    EXPECT_TRUE(options->lblNoTray->isVisibleTo(options.get()));
    EXPECT_TRUE(options->chkEnableEngine->isEnabled());

    // A panel comes: the open dialog follows, and closing hides again.
    trayArea = true;
    // The change is not seen at once; the test polls for up to 20 s until the tray icon has asked
    // the probe again and the dialog has followed.
    EXPECT_TRUE(testsupport::waitFor([&] { return options->chkClosetoTray->isEnabled(); }, 20000));
    EXPECT_TRUE(options->chkMinimizetoTray->isEnabled());
    EXPECT_FALSE(options->lblNoTray->isVisibleTo(options.get()));
    options->hide();
    main->btnExit->click();
    EXPECT_TRUE(main->isHidden());
    // The window was hidden to the tray without a new close event, so the count stays at one.
    EXPECT_EQ(closeSpy.closes, 1);

    // The panel goes while the window is hidden in it: the window comes back by itself.
    trayArea = false;
    EXPECT_TRUE(testsupport::waitFor([&] { return main->isVisible(); }, 20000));
    EXPECT_FALSE(main->isMinimized());
    // Coming back needs no close event, and the window is restored shown and normal, not
    // minimised.
    EXPECT_EQ(closeSpy.closes, 1);
}

TEST_F(MainWindowShell, PointerOverTheHeaderDisablesTheRowCommandsUntilTheNextRowClick) {
    addRow(JobState::Downloading, 45);
    ASSERT_TRUE(main->SpeedBtnStop->isEnabled());
    ASSERT_TRUE(main->SpeedBtnDelete->isEnabled());

    // Outside the area, or over a control, nothing changes.
    for (const QPoint at : {QPoint(360, 100), QPoint(200, 145), QPoint(100, 50)}) {
        moveOver(at);
        EXPECT_TRUE(main->SpeedBtnStop->isEnabled()) << at.x() << "," << at.y();
    }
    // This point is just inside the area. One pixel to the right (360,100) or one pixel down
    // (200,145) is outside it, so the area ends before x 360 and y 145.
    moveOver(QPoint(359, 144));
    EXPECT_FALSE(main->SpeedBtnStart->isEnabled());
    EXPECT_FALSE(main->SpeedBtnStop->isEnabled());
    EXPECT_FALSE(main->SpeedBtnDelete->isEnabled());
    // Only the row commands are disabled: the location button and Copy URL stay usable.
    EXPECT_TRUE(main->SpeedBtnLocation->isEnabled());
    for (QAction* item : {main->mnuResume, main->mnuStop, main->mnuDelete, main->mnuLocation})
        EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    EXPECT_TRUE(main->mnuCopyURL->isEnabled());

    // The next row click enables the commands again for the selected row.
    main->listviewDownload_ItemClick();
    EXPECT_TRUE(main->SpeedBtnStop->isEnabled());
    EXPECT_TRUE(main->SpeedBtnDelete->isEnabled());
    EXPECT_TRUE(main->mnuStop->isEnabled());
}

TEST_F(MainWindowShell, PointerEnteringStartOrStopWithoutASelectedRowDisablesStart) {
    auto enter = [](QWidget* w) {
        // Sends the enter event directly, at 3,3 inside the button, without moving a real pointer.
        QEnterEvent e(QPointF(3, 3), QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)));
        QApplication::sendEvent(w, &e);
    };
    addRow(JobState::Stopped);
    enter(main->SpeedBtnStart);
    EXPECT_TRUE(main->SpeedBtnStart->isEnabled());

    // Clears the selection, so no row is selected.
    main->Jobs.select(-1);
    for (QPushButton* b : {main->SpeedBtnStop, main->SpeedBtnStart}) {
        // Both buttons are enabled again before each entry, so the check sees only what entering b
        // did. Start becomes disabled and Stop is left as it was.
        main->SpeedBtnStart->setEnabled(true);
        main->SpeedBtnStop->setEnabled(true);
        enter(b);
        EXPECT_FALSE(main->SpeedBtnStart->isEnabled());
        EXPECT_TRUE(main->SpeedBtnStop->isEnabled());
    }
}

TEST_F(MainWindowShell, DraggingByTheBackgroundAndTheTitleLabelsOnly) {
    int moves = 0;
    // Counts move requests instead of asking the window system to move the window.
    main->startWindowMove = [&moves] { ++moves; };
    auto pressOn = [](QWidget* target, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), button, button,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    };
    // Left presses on the bare background and on either title label each start a move: three in
    // all.
    pressOn(main.get(), QPoint(600, 10));
    pressOn(main->lblTitle, QPoint(200, 5));
    pressOn(main->lblTitle2, QPoint(3, 3));
    EXPECT_EQ(moves, 3);
    // The right button, the guide picture, the job frame and the list's viewport start no move, so
    // the count stays at three.
    pressOn(main.get(), QPoint(600, 10), Qt::RightButton);
    pressOn(main->ImgGUIDE, QPoint(5, 5));
    pressOn(main->frameDownload, QPoint(0, 0));
    pressOn(main->listviewDownload->viewport(), QPoint(5, 5));
    EXPECT_EQ(moves, 3);
}

TEST_F(MainWindowShell, MenusCarryTheirCaptionsInOrder) {
    auto captions = [](QMenu* menu) {
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << a->text();
        return texts;
    };
    EXPECT_EQ(captions(main->mnuMain),
              QStringList({QStringLiteral("&Resume"), QStringLiteral("&Stop"),
                           QStringLiteral("&Play"), QStringLiteral("Convert Selected Item"),
                           QStringLiteral("&Copy URL to Clipboard    "), QStringLiteral("&Delete"),
                           QStringLiteral("&Location")}));
    EXPECT_EQ(captions(main->mnuTray),
              QStringList({QStringLiteral("Show/Hide Main Window"),
                           QStringLiteral("Enable video monitor engine"),
                           QStringLiteral("Options") + QChar(0x2026), QStringLiteral("Exit")}));
    // The mark starts checked because the settings file enables the engine.
    EXPECT_TRUE(main->mnuEnableSniffer->isChecked());
}

TEST_F(MainWindowShell, ShowHideMainWindowNeverHides) {
    // Shown and normal: minimised, not hidden.
    main->mnuShowHideMainWindow->trigger();
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(main->isMinimized());
    // Minimised: restored.
    main->mnuShowHideMainWindow->trigger();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->isMinimized());
    // Hidden (closed to the tray): shown in its normal state.
    main->hide();
    main->mnuShowHideMainWindow->trigger();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->isMinimized());
}

TEST_F(MainWindowShell, TrayClicksShowTheWindowOrPopTheMenu) {
    QSystemTrayIcon* tray = main->TaskBarIcon1->trayIcon();
    main->hide();
    // The double click after a click adds nothing; the click showed the window.
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(main->isHidden());
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->isMinimized());

    main->showMinimized();
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(main->isMinimized());

    main->hide();
    // The context request only pops the menu; the window stays hidden.
    emit tray->activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(main->mnuTray->isVisible());
    EXPECT_TRUE(main->isHidden());
    // The menu is closed so it does not stay open when the fixture is torn down.
    main->mnuTray->hide();
}

TEST_F(MainWindowShell, TrayMonitorSwitchMovesPictureAndOptionsBoxButNotTheFile) {
    // The file is read before the switch, to show that neither turn of the switch writes it.
    const QByteArray before = dir.read(QStringLiteral("program/setting.ini"));
    main->mnuEnableSniffer->trigger();
    EXPECT_FALSE(main->bEnableVideoMonitor);
    EXPECT_FALSE(main->mnuEnableSniffer->isChecked());
    EXPECT_TRUE(sameIcon(main->TaskBarIcon1->BaseIcon(), main->imgTrayIconDeActive));
    EXPECT_FALSE(sameIcon(main->imgTrayIconActive, main->imgTrayIconDeActive));
    EXPECT_FALSE(options->chkEnableEngine->isChecked());
    // Apply stays disabled: the box follows the switch without marking the dialog as having
    // unapplied changes.
    EXPECT_FALSE(options->cmdApply->isEnabled());
    EXPECT_EQ(dir.read(QStringLiteral("program/setting.ini")), before);

    main->mnuEnableSniffer->trigger();
    EXPECT_TRUE(main->bEnableVideoMonitor);
    EXPECT_TRUE(main->mnuEnableSniffer->isChecked());
    EXPECT_TRUE(sameIcon(main->TaskBarIcon1->BaseIcon(), main->imgTrayIconActive));
    EXPECT_TRUE(options->chkEnableEngine->isChecked());
    EXPECT_FALSE(options->cmdApply->isEnabled());
    EXPECT_EQ(dir.read(QStringLiteral("program/setting.ini")), before);

    // Applying settings with the box off turns the picture and the mark with it.
    options->chkEnableEngine->setChecked(false);
    main->SettingChanged();
    EXPECT_TRUE(sameIcon(main->TaskBarIcon1->BaseIcon(), main->imgTrayIconDeActive));
    EXPECT_FALSE(main->mnuEnableSniffer->isChecked());
}

TEST_F(MainWindowShell, OptionsOpenWithoutBlockingFromTheButtonAndTheTray) {
    main->BtnOptions->click();
    EXPECT_TRUE(options->isVisible());
    // Not modal, so the main window stays usable while the options are open.
    EXPECT_FALSE(options->isModal());
    options->hide();
    main->mnuOptions->trigger();
    EXPECT_TRUE(options->isVisible());
    options->hide();
}

// The proxy the options dialog holds reaches every probe and transfer once the settings are
// applied (Apply raises applied(), which the program answers with SettingChanged), and only then.
TEST_F(MainWindowShell, AppliedProxyChoiceIsWhatTransfersUse) {
    EXPECT_EQ(proxy::current().mode, proxy::Mode::System) << "the start applied the file's";
    options->cboProxy->setCurrentIndex(options::ProxyManual);
    options->txtProxyAddress->setText(QStringLiteral("socks5://10.0.0.1:1080"));
    // Editing the dialog alone changes nothing until the settings are applied.
    EXPECT_EQ(proxy::current().mode, proxy::Mode::System);
    main->SettingChanged();
    EXPECT_EQ(proxy::current().mode, proxy::Mode::Manual);
    EXPECT_EQ(proxy::current().address, QStringLiteral("socks5://10.0.0.1:1080"));
    options->cboProxy->setCurrentIndex(options::ProxyNone);
    main->SettingChanged();
    EXPECT_EQ(proxy::current().mode, proxy::Mode::None);
    // Applies a default-constructed choice, so the process-wide proxy does not carry this test's
    // settings into the next tests.
    proxy::apply({});
}

} // namespace
