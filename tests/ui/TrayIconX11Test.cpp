// The tray icon in a real notification area: a tray runs on the virtual display, the icon is
// embedded in it, and the pointer is moved and clicked by the X server's test extension.
#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/fixtures/UserFolders.h"
#include "ui/TaskBarIcon.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::runTool;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// The X window that shows the icon: Qt's own window for an embedded tray icon.
QWidget* iconWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("QSystemTrayIconSys"))
            return w;
    }
    return nullptr;
}

// True when the window exists and sits inside another window than the root, that is, the tray
// has embedded it.
bool embedded(WId window) {
    const std::optional<QString> info =
        runTool(QStringLiteral("xwininfo"),
                {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(window)});
    if (!info)
        return false;
    QString root, parent;
    for (const QString& line : info->split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("Root window id:")))
            root = t.section(QLatin1Char(' '), 3, 3);
        else if (t.startsWith(QLatin1String("Parent window id:")))
            parent = t.section(QLatin1Char(' '), 3, 3);
    }
    return !parent.isEmpty() && parent != root;
}

bool windowExists(WId window) {
    return runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)})
        .has_value();
}

// Whether the icon on the screen shows the blue of the active picture (the inactive one is grey
// and red).
bool showsActivePicture(const QRect& place) {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                            .toImage();
    qint64 red = 0, blue = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            red += c.red();
            blue += c.blue();
        }
    }
    return blue > red + shot.width() * shot.height() * 30;
}

class TrayIconX11 : public ::testing::Test {
protected:
    void SetUp() override {
        const QString program = dir.folder() + QStringLiteral("program/");
        QDir().mkpath(program);
        QFile::link(testsupport::binDir() + QStringLiteral("/skin"),
                    program + QStringLiteral("skin"));
        QFile::copy(testsupport::binDir() + QStringLiteral("/setting.ini"),
                    program + QStringLiteral("setting.ini"));
        setAppPath(program);
        previous = setUserMessageHandler([](const UserMessage&) { return MessageAnswer::Ok; });

        // The notification area, with a background unlike both pictures.
        tray.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                    QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                    QStringLiteral("24"), QStringLiteral("--transparent"), QStringLiteral("true"),
                    QStringLiteral("--alpha"), QStringLiteral("0"), QStringLiteral("--tint"),
                    QStringLiteral("0xffffff")});
        ASSERT_TRUE(tray.waitForStarted(5000));
        ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
            << "no notification area came up";
    }
    void TearDown() override {
        main.reset();
        options.reset();
        tray.kill();
        tray.waitForFinished(3000);
        setUserMessageHandler(previous);
        setAppPath(QString());
    }

    TempDir dir;
    testsupport::UserFolders user{dir};
    QProcess tray;
    UserMessageHandler previous;
    std::unique_ptr<frmOptions> options;
    std::unique_ptr<frmMain> main;
};

TEST_F(TrayIconX11, AppearsAtStartFollowsTheMonitorShowsTheWindowAndGoesAtExit) {
    options = std::make_unique<frmOptions>();
    options->Form_Load();
    main = std::make_unique<frmMain>(options.get(), nullptr);
    // Other programs' encoders are not this test's to end.
    main->endEncoderProcesses = [] {};
    main->endProgram = [] {};
    ASSERT_TRUE(main->Form_Load());
    main->tmrStart->stop();

    // At start: embedded in the tray and showing the active picture.
    QSystemTrayIcon* icon = main->TaskBarIcon1->trayIcon();
    ASSERT_TRUE(waitFor([&] { return iconWindow() && embedded(iconWindow()->winId()); }, 10000));
    const WId window = iconWindow()->winId();
    ASSERT_TRUE(waitFor([&] { return !icon->geometry().isEmpty(); }));
    const QRect place = icon->geometry();
    EXPECT_TRUE(waitFor([&] { return showsActivePicture(place); }));

    // The monitor switch from the tray menu turns the picture, and back.
    main->mnuEnableSniffer->trigger();
    EXPECT_TRUE(waitFor([&] { return !showsActivePicture(place); }));
    main->mnuEnableSniffer->trigger();
    EXPECT_TRUE(waitFor([&] { return showsActivePicture(place); }));

    // A left click on the icon brings back a hidden window.
    main->hide();
    const QPoint centre = place.center();
    ASSERT_TRUE(
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(centre.x()),
                 QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(waitFor([&] { return main->isVisible() && !main->isMinimized(); }));

    // The exit removes the icon from the tray.
    main->close();
    EXPECT_TRUE(waitFor([&] { return !windowExists(window) || !embedded(window); }));
    EXPECT_FALSE(icon->isVisible());
}

} // namespace
