// Stopping an RTMP download job that streams from the local RTMP server.
#include "core/settings/AppPath.h"
#include "core/transfer/SizeText.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/RtmpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/jobs/JobTestHost.h"
#include "ui/JobCommands.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::RtmpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// A live broadcast has no end of its own: Stop is how its recording ends, and the recording,
// closed, is the job's result.
TEST(JobCommandsRtmp, StopEndsALiveRecordingWithItsFileAndARunningJobCannotStartTwice) {
    setAppPath(testsupport::binDir());
    RtmpServer server;
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    ASSERT_TRUE(server.publishLive(QStringLiteral("show")));
    TempDir dir;
    JobTestHost host;
    host.path = dir.folder();
    JobCommands commands(host, {});

    bool acted = false;
    int windowsWhileRunning = 0;
    int slotsAfterSecondStart = 0;
    QObject::connect(&host.table, &JobTable::dataChanged, &host.table, [&](const QModelIndex& at) {
        if (acted || at.column() != JobTable::Status ||
            host.table.textAt(at.row(), JobTable::Status) != QLatin1String("Downloading (unknown)"))
            return;
        acted = true;
        QTimer::singleShot(200, &host.table, [&] {
            host.table.select(0);
            commands.Start(); // no percentage, but running: refused
            windowsWhileRunning = host.sched.workingCount();
            slotsAfterSecondStart = host.sched.ProcessCount;
            commands.Stop();
        });
    });

    QPointer<frmDownload> w =
        frmDownload::offer(host, ByteCount::unknown(), server.liveUrl(), QStringLiteral("show"));
    ASSERT_TRUE(w);
    QElapsedTimer clock;
    clock.start();
    w->CmdStartDownload->click();
    const QString key = host.table.keyAt(0);
    EXPECT_TRUE(waitFor([&] { return acted && host.sched.ProcessCount == 0; }, 60000));
    EXPECT_TRUE(acted) << host.status(key).toStdString();
    EXPECT_LT(clock.elapsed(), RtmpServer::clipSeconds() * 1000 / 2);
    EXPECT_EQ(windowsWhileRunning, 1);
    EXPECT_EQ(slotsAfterSecondStart, 1);
    EXPECT_EQ(host.status(key), QStringLiteral("Finished! ")) << host.table.note(key).toStdString();
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_EQ(host.sched.workingCount(), 0);
    waitFor([] { return false; }, 300);
    EXPECT_EQ(host.status(key), QStringLiteral("Finished! "));
    EXPECT_EQ(host.sched.ProcessCount, 0);
    // The recording lies under the job's name, closed: ffmpeg reads it to its end.
    const QString file = dir.folder() + host.table.text(key, JobTable::Name);
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".part")));
    ASSERT_GT(QFileInfo(file).size(), 0);
    EXPECT_EQ(host.table.text(key, JobTable::Completed),
              sizeText(ByteCount::fromBytes(QFileInfo(file).size())));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-xerror"),
                  QStringLiteral("-i"), file, QStringLiteral("-f"), QStringLiteral("null"),
                  QStringLiteral("-")});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    JobTestHost::closeJobWindows();
    setAppPath(QString());
}

// Closing a stopped recording takes until its tool has written the file's end. Meanwhile the job
// keeps its slot and its row, the job waiting for the slot stays pending, and the exit waits; once
// the file is closed the row is finished, the next job starts and the exit goes on.
TEST(JobCommandsRtmp, AStoppedRecordingHoldsItsSlotUntilItsFileIsClosed) {
    setAppPath(testsupport::binDir());
    RtmpServer rtmp;
    ASSERT_TRUE(rtmp.start()) << rtmp.errorText().toStdString();
    ASSERT_TRUE(rtmp.publishLive(QStringLiteral("held")));
    HttpServer http;
    ASSERT_TRUE(http.listen());
    HttpServer::Response small;
    small.generatedSize = 20000;
    http.setResponse(QStringLiteral("/v/next.flv"), small);
    TempDir dir;
    JobTestHost host; // one job at a time
    host.path = dir.folder();
    JobCommands commands(host, {});

    for (const bool exiting : {false, true}) {
        SCOPED_TRACE(exiting ? "exit" : "Stop");
        frmDownload::offer(host, ByteCount::unknown(), rtmp.liveUrl(), QStringLiteral("held"))
            ->CmdStartDownload->click();
        const QString live = host.lastKey();
        frmDownload::offer(host, ByteCount::fromBytes(20000),
                           http.url(QStringLiteral("/v/next.flv")), QString())
            ->CmdStartDownload->click();
        const QString next = host.lastKey();
        ASSERT_EQ(host.status(next), QStringLiteral("Pending..."));

        // The stop comes as an event once some of the broadcast is recorded.
        int done = 0;
        bool stopped = false;
        const QMetaObject::Connection watch = QObject::connect(
            &host.table, &JobTable::dataChanged, &host.table, [&](const QModelIndex& at) {
                if (stopped || host.table.keyAt(at.row()) != live ||
                    !host.status(live).startsWith(QLatin1String("Downloading")))
                    return;
                stopped = true;
                QTimer::singleShot(500, &host.table, [&] {
                    if (exiting) {
                        commands.StopAllJobs([&] { ++done; });
                    } else {
                        host.selectKey(live);
                        commands.Stop();
                    }
                    EXPECT_EQ(done, 0);
                    EXPECT_EQ(host.status(live), QStringLiteral("Downloading (unknown)"));
                    EXPECT_EQ(host.status(next), QStringLiteral("Pending..."));
                    EXPECT_EQ(host.sched.ProcessCount, 1);
                    EXPECT_EQ(host.sched.workingCount(), 0) << "no command reaches the closing job";
                });
            });

        ASSERT_TRUE(
            waitFor([&] { return host.status(live) == QLatin1String("Finished! "); }, 60000))
            << host.statuses[live].join(QLatin1Char('|')).toStdString() << " "
            << host.table.note(live).toStdString();
        QObject::disconnect(watch);
        EXPECT_TRUE(stopped);
        const QString file = dir.folder() + host.table.text(live, JobTable::Name);
        EXPECT_GT(QFileInfo(file).size(), 0);
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".part")));
        if (exiting) {
            EXPECT_TRUE(waitFor([&] { return done == 1; }, 10000));
            // The program ends here: nothing more is started.
            waitFor([] { return false; }, 300);
            EXPECT_EQ(host.status(next), QStringLiteral("Pending..."));
            EXPECT_EQ(host.sched.ProcessCount, 0);
        } else {
            EXPECT_TRUE(
                waitFor([&] { return host.status(next) == QLatin1String("Finished! "); }, 30000))
                << host.status(next).toStdString();
        }
        JobTestHost::closeJobWindows();
        while (host.table.count() > 0) {
            host.table.select(0);
            host.table.removeSelected();
        }
    }
    setAppPath(QString());
}

} // namespace
