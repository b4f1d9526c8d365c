// Closing the main window for good: the running-jobs question and the exit steps.
#include "core/jobs/JobTable.h"
#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"
#include "ui/TaskBarIcon.h"
#include "ui/frmConvertnew.h"
#include "ui/frmDownload.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>

#include <unistd.h>

using testsupport::liveChildren;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// One row to seed: its state and the percent passed to setState; a case that gives only a state
// gets UnknownPercent.
struct RowState {
    JobState state;
    int percent = UnknownPercent;
};

// Routes every user message to a recorder and counts the exit hooks, so each test chooses the
// answer to the exit question and reads back what was asked and which exit steps ran.
class MainWindowExit : public ::testing::Test {
protected:
    void SetUp() override {
        setAppPath(testsupport::binDir());
        // The handler appends each message to asked and returns whatever answer holds at that
        // moment, so tests can change it between closes; the previous handler is kept for
        // TearDown.
        previous = setUserMessageHandler([this](const UserMessage& m) {
            asked.append(m);
            return answer;
        });
    }
    void TearDown() override {
        // Job windows opened during a test are separate top-level widgets, so they are deleted
        // here to keep them out of the next test.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmDownload*>(w) || qobject_cast<frmConvertnew*>(w))
                delete w;
        }
        // Deferred deletions posted during the test are carried out before the message handler and
        // app path are restored.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setUserMessageHandler(previous);
        setAppPath(QString());
    }
    // A main window whose exit neither kills other processes nor ends the test.
    std::unique_ptr<frmMain> makeMain(const QList<RowState>& rows) {
        auto main = std::make_unique<frmMain>(nullptr, nullptr);
        main->DownloadPath = dir.folder();
        // Counters take the place of both exit hooks; encoderCleanups and ended show which exit
        // steps ran and how often.
        main->endEncoderProcesses = [this] { ++encoderCleanups; };
        main->endProgram = [this] { ++ended; };
        // Each row gets a fresh key and the same file name; its state and percent give the status
        // text that decides whether closing asks.
        for (const RowState& row : rows) {
            const QString key = main->Jobs.makeKey();
            main->Jobs.add(key, QStringLiteral("a.flv"));
            main->Jobs.setState(key, row.state, row.percent);
        }
        // Shown so isVisible can tell after a close whether the window stayed open.
        main->show();
        return main;
    }

    TempDir dir;
    UserMessageHandler previous;
    QList<UserMessage> asked;
    // No by default, so a close that asks keeps everything unless a test sets Yes.
    MessageAnswer answer = MessageAnswer::No;
    int encoderCleanups = 0;
    int ended = 0;
};

TEST_F(MainWindowExit, AsksOnlyWhileJobsArePendingOrShowAPercentage) {
    // No rows, or rows only Connecting, Preparing, Finished, Stopped, Failed or Downloading
    // without a percent, close without asking; a Queued row, Downloading at 45 or Converting at
    // 100 asks once.
    const struct {
        QList<RowState> rows;
        bool asks;
    } cases[] = {
        {{}, false},
        {{{JobState::Connecting}, {JobState::Preparing}}, false},
        {{{JobState::Finished}, {JobState::Stopped}, {JobState::Failed}, {JobState::Downloading}},
         false},
        {{{JobState::Finished}, {JobState::Queued}}, true},
        {{{JobState::Downloading, 45}}, true},
        {{{JobState::Converting, 100}}, true},
    };
    // With Yes every case must end the program once, whether or not the question came up.
    answer = MessageAnswer::Yes;
    for (const auto& c : cases) {
        // The status texts serve only the failure message, naming the rows of a failing case.
        QStringList statuses;
        for (const RowState& row : c.rows)
            statuses << statusText(row.state, row.percent);
        // The fixture is shared by all cases, so asked and ended are reset for each.
        asked.clear();
        ended = 0;
        auto main = makeMain(c.rows);
        main->close();
        EXPECT_EQ(asked.size(), c.asks ? 1 : 0) << statuses.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(ended, 1);
        EXPECT_FALSE(main->isVisible());
    }
}

TEST_F(MainWindowExit, NoKeepsEverythingAndYesEndsTheProgram) {
    auto main = makeMain({{JobState::Queued}});
    // A base icon is set so the tray icon can be enabled; No must leave it enabled and Yes disable
    // it.
    QPixmap picture(16, 16);
    picture.fill(Qt::blue);
    main->TaskBarIcon1->SetBaseIcon(QIcon(picture));
    main->TaskBarIcon1->SetEnabled(true);
    ASSERT_TRUE(main->TaskBarIcon1->Enabled());
    // An open offer for 5 << 20 = 5,242,880 bytes; it must stay visible after No and be hidden or
    // deleted after Yes, which is why a QPointer holds it.
    QPointer<frmDownload> offer =
        frmDownload::offer(*main, ByteCount::fromBytes(5 << 20),
                           QStringLiteral("http://127.0.0.1:9/a.flv"), QString());

    // The first close meets the default No: one question is asked and no exit step runs.
    main->close();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].text,
              QStringLiteral("Some jobs are running?\r\nAre you sure you want to exit?"));
    EXPECT_EQ(asked[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(asked[0].icon, MessageIcon::None);
    EXPECT_TRUE(asked[0].title.isEmpty());
    EXPECT_TRUE(asked[0].emptyTitle);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(offer && offer->isVisible());
    EXPECT_TRUE(main->TaskBarIcon1->Enabled());
    EXPECT_EQ(main->Jobs.textAt(0, JobTable::Status), QStringLiteral("Pending..."));
    EXPECT_EQ(encoderCleanups, 0);
    EXPECT_EQ(ended, 0);

    // With Yes the whole exit runs: window hidden, offer gone, tray icon disabled, encoder
    // clean-up and program end once each.
    answer = MessageAnswer::Yes;
    main->close();
    EXPECT_FALSE(main->isVisible());
    EXPECT_TRUE(!offer || !offer->isVisible());
    EXPECT_FALSE(main->TaskBarIcon1->Enabled());
    EXPECT_EQ(encoderCleanups, 1);
    EXPECT_EQ(ended, 1);
}

TEST_F(MainWindowExit, NoChildProcessOutlivesTheExit) {
    // A 60-second 640x480 test pattern at 15 frames a second is encoded to FLV first, so the later
    // conversion runs long enough to be interrupted.
    const QString clip = dir.file(QStringLiteral("long.flv"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=640x480:rate=15:duration=60"),
                  QStringLiteral("-c:v"), QStringLiteral("flv"), clip});
    // Up to two minutes are allowed to make the clip, and a non-zero exit code stops the test
    // before any window is made.
    ASSERT_TRUE(ffmpeg.waitForFinished(120000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);

    auto main = makeMain({});
    // The clean-up by name, kept to this test's own encoders.
    main->endEncoderProcesses = [this] {
        ++encoderCleanups;
        // Every /proc entry is tried; entries without a readable stat file are skipped.
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            // The command name in stat sits in parentheses and may hold spaces, so fields are
            // split after the last ')': in "123 (x) S 456 ...", after[0] is "S" and after[1] is
            // the parent pid "456".
            const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
            // Only processes with this name whose parent is the test process are sent SIGKILL.
            if (text.contains("(avformat.dll)") && after.size() > 1 &&
                after[1].toLongLong() == ::getpid())
                ::kill(pid_t(entry.toLongLong()), SIGKILL);
        }
    };
    // The running conversion makes close ask, and Yes lets the exit go on.
    answer = MessageAnswer::Yes;
    QPointer<frmConvertnew> w = frmConvertnew::open(*main, clip);
    w->setConvertType(QStringLiteral("MPEG-4 Video (*.mp4)"));
    // The exit comes while the encoder runs, as an event inside the conversion's call.
    bool closed = false;
    bool childrenGone = false;
    // Every change to the job table rereads the first row's status until it shows a percentage in
    // parentheses.
    QObject::connect(&main->Jobs, &JobTable::dataChanged, main.get(), [&] {
        // Late enough that the encoder has written part of its output.
        const QString status = main->Jobs.textAt(0, JobTable::Status);
        // The number between '(' and '%' is the progress: a status containing "(12%)" gives 12 and
        // goes on, while below 10, or without '(' or '%', the handler waits for the next change.
        const qsizetype open = status.indexOf(QLatin1Char('('));
        if (closed || open < 0 || !status.contains(QLatin1Char('%')) ||
            status.mid(open + 1, status.indexOf(QLatin1Char('%')) - open - 1).toInt() < 10)
            return;
        // Set first so later dataChanged signals return at once and the close is scheduled only
        // once.
        closed = true;
        // Posted through a 10 ms timer instead of running in the signal, so the close arrives as
        // an event while the conversion is still running.
        QTimer::singleShot(10, main.get(), [&] {
            // An encoder must be alive at this point, or the test would pass without interrupting
            // anything.
            EXPECT_GT(liveChildren(), 0);
            main->close();
            // Still inside the conversion's call: its encoder must be gone already.
            childrenGone = waitFor([] { return liveChildren() == 0; }, 3000);
        });
    });
    w->btnConvert->click();
    // Waits up to 60 seconds for the exit to reach the program-end hook.
    ASSERT_TRUE(waitFor([&] { return ended == 1; }, 60000));
    // Exactly one question, the one caused by the running conversion.
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(childrenGone);
    EXPECT_EQ(liveChildren(), 0);
    // The unfinished conversion leaves no file that looks like an output: at most the empty
    // reservation of its name.
    const auto writtenFiles = [&] {
        // Any file other than the source clip with a non-zero size counts as written, and hidden
        // files are listed too; an empty file passes, as the reservation allows.
        QStringList written;
        for (const QFileInfo& f :
             QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (f.fileName() != QLatin1String("long.flv") && f.size() > 0)
                written << f.fileName();
        }
        return written;
    };
    // Polled for up to ten seconds, since removing the partial output can finish after the exit;
    // on failure the names found are printed.
    EXPECT_TRUE(waitFor([&] { return writtenFiles().isEmpty(); }, 10000))
        << writtenFiles().join(QLatin1Char(',')).toStdString();
}

} // namespace
