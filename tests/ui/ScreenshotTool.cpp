// Draws the program's windows on the display it runs on and saves a picture of the whole screen
// for each: the main window in both views, the job menu over a row, the tray menu, the offer
// window, the conversion window and every page of the options dialog. A tool for looking at the
// look, run by hand under a virtual display:
//   xvfb-run -s "-screen 0 1280x1024x24" ui_screenshots <folder>
#include "core/jobs/JobTable.h"
#include "core/settings/AppPath.h"
#include "tests/fixtures/TestSupport.h"
#include "ui/frmConvertnew.h"
#include "ui/frmDownload.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScreen>
#include <QTabBar>
#include <QTableView>
#include <QTimer>

#include <cstdio>

namespace {

void settle(int ms = 300) {
    // Waits ms milliseconds by giving waitFor a condition that never holds, so it only returns at
    // its timeout; 300 ms by default.
    testsupport::waitFor([] { return false; }, ms);
}

void shoot(const QString& folder, const QString& name) {
    settle();
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window id 0 grabs the whole screen instead of one window, so menus and dialogs over the main
    // window appear too. The picture is saved as <folder>/<name>.png.
    screen->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The application is built before the argument check. A wrong argument count exits with 2, and
    // a failed main window load exits with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder for the pictures>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    testsupport::TempDir dir;
    const QString program = dir.folder() + QStringLiteral("program/");
    QDir().mkpath(program);
    // The home folder holds Downloads, which the job rows' paths point into.
    QDir().mkpath(dir.path() + QStringLiteral("/home/Downloads"));
    qputenv("HOME", (dir.path() + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toLocal8Bit());
    QFile::link(testsupport::binDir() + QStringLiteral("/skin"), program + QStringLiteral("skin"));
    QFile::copy(testsupport::binDir() + QStringLiteral("/setting.ini"),
                program + QStringLiteral("setting.ini"));
    setAppPath(program);

    frmOptions options;
    options.Form_Load();
    frmMain main(&options, nullptr);
    if (!main.Form_Load())
        return 1;
    // The start timer is stopped so that only the steps below change what is drawn.
    main.tmrStart->stop();

    const struct {
        const char* name;
        const char* size;
        JobState state;
        int percent;
    } rows[] = {{"Korvala clip of the day.flv", "12.40MB", JobState::Finished, UnknownPercent},
                {"Evening news.mp4", "48.02MB", JobState::Downloading, 45},
                {"Concert highlights.flv", "102.77MB", JobState::Converting, 12},
                {"Travel diary part 2.mp4", "8.31MB", JobState::Queued, UnknownPercent},
                {"Song.mp3", "4.02MB", JobState::Stopped, UnknownPercent}};
    int n = 0;
    for (const auto& r : rows) {
        // The keys are Key100000 to Key100004, one per row in order.
        const QString key = QStringLiteral("Key10000%1").arg(n++);
        main.Jobs.add(key, QString::fromUtf8(r.name));
        main.Jobs.setText(key, JobTable::Size, QString::fromUtf8(r.size));
        main.Jobs.setState(key, r.state, r.percent);
        main.Jobs.setText(key, JobTable::Path, QDir::homePath() + QStringLiteral("/Downloads/"));
    }
    // Selects the second row, the download at 45 %, and runs the click handler so the commands
    // match it.
    main.Jobs.select(1);
    main.listviewDownload_ItemClick();
    shoot(out, QStringLiteral("main-joblist"));

    main.BtnGUIDE_Click();
    shoot(out, QStringLiteral("main-guide"));
    main.btnDownload_Click();

    // The menu pops at the centre of the second row's cell in column 1, mapped through the
    // viewport to screen coordinates.
    const QRect row = main.listviewDownload->visualRect(main.Jobs.index(1, 1));
    main.mnuMain->popup(main.listviewDownload->viewport()->mapToGlobal(row.center()));
    shoot(out, QStringLiteral("main-jobmenu"));
    main.mnuMain->hide();

    main.mnuTray->popup(main.mapToGlobal(QPoint(700, 300)));
    shoot(out, QStringLiteral("main-traymenu"));
    main.mnuTray->hide();

    // 5242880 bytes is 5 << 20, five binary megabytes.
    frmDownload::offer(main, ByteCount::fromBytes(5242880),
                       QStringLiteral("http://127.0.0.1:9/videos/evening-news.flv"), QString());
    shoot(out, QStringLiteral("offer"));
    // The returned pointer is not kept, so the offer window is found among the top-level widgets
    // and hidden.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<frmDownload*>(w))
            w->hide();
    }

    QPointer<frmConvertnew> convert = frmConvertnew::open(main);
    shoot(out, QStringLiteral("convert"));
    // open may give a null pointer; only a window that exists is hidden.
    if (convert)
        convert->hide();

    options.show();
    // Takes one picture per tab, numbered from 1: options-1, options-2 and so on.
    for (int page = 0; page < options.tbsOptions->count(); ++page) {
        options.tbsOptions->setCurrentIndex(page);
        shoot(out, QStringLiteral("options-%1").arg(page + 1));
    }
    options.hide();
    return 0;
}
