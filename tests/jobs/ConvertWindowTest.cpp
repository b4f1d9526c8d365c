// The conversion job window over the real encoder, on clips made with ffmpeg.
#include "core/jobs/AVCCTL.h"
#include "core/settings/AppPath.h"
#include "core/transfer/SizeText.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/jobs/JobTestHost.h"
#include "tests/monitor/PrintQString.h"
#include "ui/JobCommands.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using testsupport::liveChildren;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// Format entries exactly as the conversion combo lists them; the tests choose a format by this
// text and compare the job's format column with it.
const QString Mp4 = QStringLiteral("MPEG-4 Video (*.mp4)");
const QString Mp3 = QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)");

// Runs the event loop for ms milliseconds: the condition never holds, so waitFor only returns when
// its time runs out.
void pause(int ms) {
    waitFor([] { return false; }, ms);
}

// Windows close with deleteLater; the test's own calls run outside any event handler, where
// processEvents alone does not delete them.
bool gone(const QPointer<frmConvertnew>& w) {
    // Polls until the guarded pointer turns null, flushing deferred deletions on each try; false
    // means waitFor gave up first.
    return waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return w.isNull();
    });
}

// The ffmpeg that an encoder adapter started by this process runs; 0 while there is none.
pid_t encoderUnderAdapter() {
    // Maps every readable /proc entry to its parent id and collects the ids whose command name is
    // ffmpeg.
    QHash<QString, QString> parentOf;
    QStringList encoders;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(stat.readAll());
        // The name lies between the first '(' and the last ')', since a name may itself hold ')';
        // after ') ' come the state and then the parent id, so fields[1] is the parent.
        const qsizetype open = text.indexOf(QLatin1Char('('));
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        const QStringList fields = text.mid(close + 2).split(QLatin1Char(' '));
        if (open < 0 || close < 0 || fields.size() < 2)
            continue;
        parentOf[pid] = fields[1];
        if (text.mid(open + 1, close - open - 1) == QLatin1String("ffmpeg"))
            encoders << pid;
    }
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : encoders) {
        // An ffmpeg counts only when its parent's parent is this test process, that is, when an
        // adapter this process started runs it; other ffmpeg processes on the machine are ignored.
        if (parentOf.value(parentOf.value(pid)) == self)
            return pid.toInt();
    }
    return 0;
}

// Writes a clip of the given length and frame size from a generated test picture and a 440 Hz
// tone, as FLV video with MP3 audio; -shortest ends it with the shorter stream.
bool makeClip(const QString& path, int seconds, const QString& size) {
    const QString d = QString::number(seconds);
    QProcess p;
    // Merged channels put ffmpeg's error text into the failure message below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc=size=%1:rate=15:duration=%2").arg(size, d),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=440:sample_rate=22050:duration=") + d,
             QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-c:a"),
             QStringLiteral("libmp3lame"), QStringLiteral("-shortest"), path});
    // Allows ffmpeg two minutes; a timeout or a nonzero exit fails the calling test and returns
    // false.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << p.readAll().toStdString();
        return false;
    }
    return true;
}

TEST(ConvertTexts, SourceSizeAndPercent) {
    const qint64 MB = 1024 * 1024;
    // Whole megabytes, halves to the even neighbour.
    const struct {
        qint64 bytes;
        qint64 megabytes;
    } sizes[] = {{0, 0},      {qint64(5.24 * MB), 5}, {MB * 5 / 2, 2},   {MB * 7 / 2, 4},
                 {MB / 2, 0}, {MB * 3 / 2, 2},        {MB * 12 + 1, 12}, {MB * 2 / 3, 1}};
    // Traced: 5/2 MB gives 2 and 7/2 MB gives 4, as even neighbours; 3/2 MB gives 2, 2/3 MB gives
    // 1, 1/2 MB gives 0, and one byte over 12 MB stays 12.
    for (const auto& s : sizes)
        EXPECT_EQ(frmConvertnew::sourceSizeText(s.bytes),
                  sizeText(ByteCount::fromBytes(s.megabytes * MB)))
            << s.bytes;
    EXPECT_EQ(frmConvertnew::sourceSizeText(qint64(5.24 * MB)),
              sizeText(ByteCount::fromBytes(5 * MB)));

    // Percent cases: 93 of 200 is 46.5 and shows 47%; 130 of 100 caps at 100%; 0 of 100 shows 0%.
    // A gross of 0 is expected to give what 120 would: 60 gives 50%, and 1 gives 1%, as 1 of 120
    // does.
    const struct {
        qint32 gross, current;
        const char* percent;
    } cases[] = {{0, 60, "50%"}, {100, 130, "100%"}, {120, 1, "1%"},
                 {0, 1, "1%"},   {200, 93, "47%"},   {100, 0, "0%"}};
    for (const auto& c : cases)
        EXPECT_EQ(
            statusText(JobState::Converting, frmConvertnew::conversionPercent(c.gross, c.current)),
            QStringLiteral("Converting (") + QString::fromLatin1(c.percent) + u')')
            << c.gross << " " << c.current;
}

// Each test gets its own output folder, host and status list; the source clips are shared by the
// whole suite.
class ConvertWindow : public ::testing::Test {
protected:
    // Each clip costs an ffmpeg run, so both are made once; the 60-second 640x480 clip keeps an
    // encoder busy long enough to be stopped or killed half-way.
    static void SetUpTestSuite() {
        clips = new TempDir;
        ASSERT_TRUE(makeClip(clips->file(QStringLiteral("clip.flv")), 2, QStringLiteral("96x64")));
        ASSERT_TRUE(
            makeClip(clips->file(QStringLiteral("long.flv")), 60, QStringLiteral("640x480")));
    }
    static void TearDownTestSuite() {
        delete clips;
        clips = nullptr;
    }
    // Points the app path at the build's binaries so the encoder is found, sends jobs into the
    // temporary folder, and records every status text the table reports, in order.
    void SetUp() override {
        setAppPath(testsupport::binDir());
        host.path = dir.folder();
        QObject::connect(&host.table, &JobTable::dataChanged, [this](const QModelIndex& at) {
            if (at.column() == JobTable::Status)
                statuses << host.table.textAt(at.row(), JobTable::Status);
        });
    }
    // Closes any windows the test left open and clears the app path, so no test inherits either.
    void TearDown() override {
        JobTestHost::closeJobWindows();
        setAppPath(QString());
    }

    // A job as the user makes it: source, format, folder, Convert.
    QPointer<frmConvertnew> convert(const QString& source, const QString& format) {
        QPointer<frmConvertnew> w = frmConvertnew::open(host);
        // The file dialog is replaced by a function that returns the source, so Add File fills the
        // input as a user's choice would.
        w->chooseFile = [source](QWidget*, const QString&) { return source; };
        w->Command_addfile->click();
        w->setConvertType(format);
        w->btnConvert->click();
        return w;
    }
    // Key of the newest row; the tests read it right after Convert adds a job.
    QString lastKey() const { return host.table.keyAt(host.table.count() - 1); }

    static TempDir* clips;
    TempDir dir;
    JobTestHost host;
    QStringList statuses;
};

TempDir* ConvertWindow::clips = nullptr;

TEST_F(ConvertWindow, DialogControlsFormatListAndFolders) {
    // The '*' is expected to become '_', and a trailing slash to be added.
    host.path = dir.path() + QStringLiteral("/out*"); // normalised on the way in
    QPointer<frmConvertnew> w = frmConvertnew::open(host);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Creat New Convert"));
    EXPECT_EQ(w->windowFlags() & Qt::Tool, Qt::Tool);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(w->txtOutputPath->text(), dir.path() + QStringLiteral("/out_/"));
    // 26 entries, group headings included, with nothing chosen until a source is set.
    EXPECT_EQ(w->ComboConvertType->count(), 26);
    EXPECT_TRUE(w->ComboConvertType->currentText().isEmpty());
    EXPECT_EQ(
        frmConvertnew::sourceFilter(),
        QStringLiteral("ALL Files|*.flv;*.f4v;*.iflv;*.wmv;*.asf;*.3gp;*.3g2;*.mp4;*.m4v;*.rm;"
                       "*.rmvb;*.mov;*.avi;*.mpg;*.mpeg;*.mp3;*.wma;*.mp3;*.wav"));

    // Convert without a source keeps the dialog and adds nothing.
    w->btnConvert->click();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(host.table.count(), 0);

    // A cancelled file dialog changes nothing; a video selects the first real format.
    QString offered;
    // Records the filter the dialog is offered, and cancels by returning an empty name.
    w->chooseFile = [&](QWidget*, const QString& filter) {
        offered = filter;
        return QString();
    };
    w->Command_addfile->click();
    EXPECT_EQ(offered, frmConvertnew::sourceFilter());
    EXPECT_TRUE(w->txtInputFile->text().isEmpty());
    w->txtInputFile->setText(QStringLiteral("/x/clip.flv"));
    EXPECT_EQ(w->ComboConvertType->currentText(),
              QStringLiteral("WMV - Windows Media Video (*.wmv)"));
    // Any group heading turns into entry 1.
    const int heading = w->ComboConvertType->findText(
        QStringLiteral("-----------------Portable Devices----------------"));
    // Greater than 1, so the jump back to entry 1 can be seen.
    ASSERT_GT(heading, 1);
    w->ComboConvertType->setCurrentIndex(heading);
    EXPECT_EQ(w->ComboConvertType->currentIndex(), 1);

    // Audio switches to the four audio formats and stays there.
    w->txtInputFile->setText(QStringLiteral("/x/song.MP3"));
    EXPECT_EQ(w->ComboConvertType->count(), 4);
    EXPECT_EQ(w->ComboConvertType->currentText(), Mp3);
    w->txtInputFile->setText(QStringLiteral("/x/video.flv"));
    EXPECT_EQ(w->ComboConvertType->count(), 4);
    EXPECT_EQ(w->ComboConvertType->currentText(), Mp3);

    // Browse: a chosen folder, trimmed and normalised; cancelled: the default location.
    w->chooseFolder = [&](QWidget*) { return QStringLiteral(" ") + dir.path() + QLatin1Char(' '); };
    w->BtnBrowse->click();
    EXPECT_EQ(w->txtOutputPath->text(), dir.folder());
    w->chooseFolder = [](QWidget*) { return QString(); };
    w->BtnBrowse->click();
    EXPECT_EQ(w->txtOutputPath->text(), dir.path() + QStringLiteral("/out_/"));

    w->btnCancel->click();
    EXPECT_TRUE(gone(w));

    // Escape closes a dialog as "Cancel" does.
    w = frmConvertnew::open(host);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &escape);
    EXPECT_TRUE(gone(w));
    EXPECT_EQ(host.table.count(), 0);
}

TEST_F(ConvertWindow, PendingJobConvertsLaterIntoItsReservedFile) {
    const QString source = clips->file(QStringLiteral("clip.flv"));
    // A file already named clip.mp4 makes the job take clip(1).mp4.
    ASSERT_TRUE(dir.write(QStringLiteral("clip.mp4"), "taken"));
    host.sched.takeSlot(); // every slot busy

    QPointer<frmConvertnew> w = convert(source, Mp4);
    ASSERT_EQ(host.table.count(), 1);
    const QString key = lastKey();
    const QString reserved = dir.folder() + QStringLiteral("clip(1).mp4");
    const QString size = frmConvertnew::sourceSizeText(QFileInfo(source).size());
    // Expected text of each column in order; both size columns show the source's size until the
    // conversion ends.
    const QStringList expected = {QStringLiteral("clip(1).mp4"),
                                  size,
                                  QString(),
                                  QStringLiteral("Pending..."),
                                  QStringLiteral(" - "),
                                  dir.folder(),
                                  QStringLiteral(" - "),
                                  source,
                                  Mp4,
                                  QStringLiteral("Convert"),
                                  size};
    for (int c = 0; c < JobTable::ColumnCount; ++c)
        EXPECT_EQ(host.table.text(key, c), expected[c]) << c;
    // The row holds the name; no empty file stands for it.
    EXPECT_FALSE(QFileInfo::exists(reserved));
    // The dialog closes once the job is queued, and nothing works yet since no slot is free.
    EXPECT_TRUE(gone(w));
    EXPECT_EQ(host.sched.workingCount(), 0);

    // The slot comes free: the scheduler converts into the reserved file.
    host.sched.releaseSlot();
    // DoNextJob takes the pending job; the first status and the process count show it started at
    // once.
    host.sched.DoNextJob();
    EXPECT_EQ(host.status(key), QStringLiteral("Preparing..."));
    EXPECT_EQ(host.sched.ProcessCount, 1);
    // 'Finished! ' carries a trailing space; on timeout the status and the note are printed.
    ASSERT_TRUE(waitFor([&] { return host.status(key) == QStringLiteral("Finished! "); }, 60000))
        << host.status(key).toStdString() << " " << host.table.note(key).toStdString();
    const qint64 converted = QFileInfo(reserved).size();
    EXPECT_GT(converted, 0);
    // After success both size columns show the converted file's real size instead of the source's.
    const QString real = sizeText(ByteCount::fromBytes(converted));
    EXPECT_EQ(host.table.text(key, JobTable::Size), real);
    EXPECT_EQ(host.table.text(key, JobTable::Completed), real);
    EXPECT_EQ(host.table.text(key, JobTable::Name), QStringLiteral("clip(1).mp4"));
    // No further numbered name is chosen when the job starts: it writes into the name reserved
    // when it was queued.
    EXPECT_FALSE(QFileInfo::exists(dir.folder() + QStringLiteral("clip(2).mp4")));
    // At least one percentage report was seen during the run.
    EXPECT_TRUE(statuses.filter(QStringLiteral("Converting (")).size() > 0);
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_EQ(host.sched.workingCount(), 0);
}

TEST_F(ConvertWindow, StoppedJobStaysCancelledAndAFailedOneHandsOver) {
    // Commands on this host act on the selected row, as the menu does.
    JobCommands commands(host, {});
    const QString longClip = clips->file(QStringLiteral("long.flv"));
    convert(longClip, Mp4);
    const QString key = lastKey();
    // The conversion runs inside the timer's call; the user's Stop arrives as an event there.
    QString stoppedAt;
    bool stopped = false;
    // Only the first 'Converting (' report schedules a stop; stoppedAt being set keeps later
    // reports from scheduling more.
    QObject::connect(&host.table, &JobTable::dataChanged, &host.table, [&](const QModelIndex& at) {
        if (stoppedAt.isEmpty() && at.column() == JobTable::Status &&
            host.status(key).startsWith(QLatin1String("Converting ("))) {
            stoppedAt = host.status(key);
            // The stop comes 10 ms later from the event loop, and the job must read cancelled and
            // give its process back at once.
            QTimer::singleShot(10, &host.table, [&] {
                host.selectKey(key);
                commands.Stop();
                stopped = true;
                EXPECT_EQ(host.status(key), QStringLiteral("Cancelled!"));
                EXPECT_EQ(host.sched.ProcessCount, 0);
            });
        }
    });
    ASSERT_TRUE(waitFor([&] { return stopped; }, 60000))
        << host.status(key).toStdString() << " " << host.table.note(key).toStdString();
    // A percentage was showing when the stop came, so it interrupted a running conversion.
    EXPECT_TRUE(stoppedAt.contains(QLatin1Char('%')));
    // The encoder ends, and its late reports change nothing.
    EXPECT_TRUE(waitFor([] { return liveChildren() == 0; }, 10000));
    // After the encoder exits, 300 ms gives any late output time to arrive and be ignored.
    pause(300);
    EXPECT_EQ(host.status(key), QStringLiteral("Cancelled!"));
    EXPECT_EQ(host.sched.ProcessCount, 0);

    // The encoder rejects a source; the job waiting behind it starts.
    ASSERT_TRUE(dir.write(QStringLiteral("bad.flv"), "this is no video at all"));
    convert(dir.file(QStringLiteral("bad.flv")), Mp4);
    const QString bad = lastKey();
    convert(clips->file(QStringLiteral("clip.flv")), Mp4);
    const QString next = lastKey();
    EXPECT_EQ(host.status(next), QStringLiteral("Pending..."));
    // The failure leaves a nonempty note, and its freed slot lets the waiting clip finish.
    ASSERT_TRUE(waitFor([&] { return host.status(bad) == QStringLiteral("Cancelled!"); }, 30000));
    EXPECT_FALSE(host.table.note(bad).isEmpty());
    ASSERT_TRUE(waitFor([&] { return host.status(next) == QStringLiteral("Finished! "); }, 60000));
    EXPECT_EQ(host.sched.ProcessCount, 0);

    // "Convert Selected Item" opens a window with the row's output as the source.
    QString asked;
    // The window opener is replaced to capture the file it would open.
    commands.openConversion = [&](const QString& file) { asked = file; };
    host.selectKey(next);
    commands.ConvertSelectedItem();
    // The source offered is the finished row's output: the folder plus its Name column.
    EXPECT_EQ(asked, dir.folder() + host.table.text(next, JobTable::Name));
}

// An encoder that is there but cannot be started: the job says so, gives its slot back and
// lets the waiting job run (which fails the same way here).
TEST_F(ConvertWindow, AnEncoderThatCannotStartEndsTheJobWithTheReason) {
    TempDir program;
    // A file under the encoder's name without execute permission makes the start fail.
    ASSERT_TRUE(program.write(QStringLiteral("avformat.dll"), "not a program")); // no x bit
    setAppPath(program.folder());
    const QString clip = clips->file(QStringLiteral("clip.flv"));
    QPointer<frmConvertnew> w = convert(clip, Mp4);
    const QString key = lastKey();
    convert(clip, Mp4);
    const QString next = lastKey();
    EXPECT_EQ(host.status(next), QStringLiteral("Pending..."));
    // Both the running job and the one waiting behind it must end cancelled, with the start
    // failure in their note.
    for (const QString& k : {key, next}) {
        ASSERT_TRUE(waitFor([&] { return host.status(k) == QLatin1String("Cancelled!"); }, 20000))
            << host.status(k).toStdString();
        EXPECT_TRUE(host.table.note(k).contains(QStringLiteral("could not be started")))
            << host.table.note(k).toStdString();
    }
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_EQ(host.sched.workingCount(), 0);
    EXPECT_TRUE(gone(w));
}

// Whether the encoder is missing, cannot be started or dies half-way, the job ends with the
// reason and nothing is left under its output's name, nor anything half-written beside it.
TEST_F(ConvertWindow, AConversionThatFailsLeavesNoFile) {
    TempDir noEncoder;
    TempDir unstartable;
    ASSERT_TRUE(unstartable.write(QStringLiteral("avformat.dll"), "not a program")); // no x bit
    const struct {
        const char* name;
        QString program;
        const char* reason;
    } cases[] = {
        {"missing", noEncoder.folder(), "Unable to locate avformat.dll"},
        {"cannot start", unstartable.folder(), "could not be started"},
        {"dies half-way", testsupport::binDir() + QLatin1Char('/'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAppPath(c.program);
        // An empty reason marks the half-way case; an empty reason also matches any note in the
        // contains check below.
        const bool killed = !*c.reason;
        // Once the encoder has written part of its output, it is killed from outside. The
        // conversion runs inside a call of its own, where only timers reach it.
        bool killDone = false;
        // Every 20 ms it looks for a nonempty hidden partial file and an encoder under an adapter;
        // only with both does it send SIGKILL, and it stops after that one try.
        QTimer killer;
        killer.setInterval(20);
        QObject::connect(&killer, &QTimer::timeout, [&] {
            const QFileInfoList partial =
                QDir(dir.path())
                    .entryInfoList({QStringLiteral(".*partial*")}, QDir::Files | QDir::Hidden);
            const bool written = !partial.isEmpty() && partial.first().size() > 0;
            const pid_t encoder = encoderUnderAdapter();
            if (!killDone && written && encoder > 0) {
                killDone = ::kill(encoder, SIGKILL) == 0;
                killer.stop();
            }
        });
        // Only the killed case starts the timer, so killDone stays false in the others.
        if (killed)
            killer.start();
        // The long clip keeps the encoder running long enough to be caught half-way; the other
        // cases fail before encoding.
        QPointer<frmConvertnew> w = convert(
            clips->file(killed ? QStringLiteral("long.flv") : QStringLiteral("clip.flv")), Mp4);
        const QString key = lastKey();
        const QString name = host.table.text(key, JobTable::Name);
        ASSERT_TRUE(waitFor([&] { return host.status(key) == QLatin1String("Cancelled!"); }, 60000))
            << host.status(key).toStdString();
        EXPECT_EQ(killDone, killed);
        EXPECT_TRUE(host.table.note(key).contains(QLatin1String(c.reason)))
            << host.table.note(key).toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.file(name))) << name.toStdString();
        // Besides the output's name, no hidden partial file may remain in the folder.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
        EXPECT_TRUE(gone(w));
        EXPECT_EQ(host.sched.ProcessCount, 0);
    }
}

} // namespace
