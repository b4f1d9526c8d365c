/*
 * Runs RTMP downloads through the job host and the offer window against a local RTMP server: a
 * clip that finishes, a live stream whose server stops mid-recording, and a stream queued behind
 * an HTTP download and then started again. Each test points the app path at the build's binaries,
 * sends output into a temporary folder, offers the stream with an unknown size and clicks Start.
 * It then waits for the scheduler's process count to drop to zero before checking the row's
 * status, note and file, while watching the Status column through the table's dataChanged signal.
 */
#include "core/jobs/JobHost.h"
#include "core/jobs/JobScheduler.h"
#include "core/jobs/JobTable.h"
#include "core/monitor/OfferRegistry.h"
#include "core/settings/AppPath.h"
#include "core/transfer/DownloaderIII.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/RtmpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/jobs/JobTestHost.h"
#include "ui/JobCommands.h"
#include "ui/frmDownload.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::RtmpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// While the stream arrives the job must be reachable by the stop and delete commands, and its row
// must show that it is downloading.
TEST(DownloadJobRtmp, RunsReachableThroughTheRegistryUntilTheStreamEnds) {
    setAppPath(testsupport::binDir());
    RtmpServer server;
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    TempDir dir;
    JobTestHost host;
    host.path = dir.folder();
    QStringList statuses;
    bool reachable = false;
    // Every status change is recorded; while one reads Downloading, reachable turns true once the
    // scheduler holds a working form for that key.
    QObject::connect(&host.table, &JobTable::dataChanged, [&](const QModelIndex& at) {
        if (at.column() != JobTable::Status)
            return;
        const QString key = host.table.keyAt(at.row());
        statuses.append(host.table.text(key, JobTable::Status));
        if (statuses.last().startsWith(QLatin1String("Downloading")))
            reachable = reachable || host.sched.workingForm(key) != nullptr;
    });

    QPointer<frmDownload> w =
        frmDownload::offer(host, ByteCount::unknown(), server.vodUrl(), RtmpServer::clipName());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lblFileSize->text(), QStringLiteral("File Size:unknown"));
    w->CmdStartDownload->click();
    const QString key = host.table.keyAt(0);
    // A zero process count marks the job's end, whichever way it ended.
    EXPECT_TRUE(waitFor([&] { return host.sched.ProcessCount == 0; }, 60000));
    EXPECT_EQ(host.table.text(key, JobTable::Size), QStringLiteral("unknown"));
    // On failure every recorded status is printed, joined by '|'.
    ASSERT_EQ(host.table.text(key, JobTable::Status), QStringLiteral("Finished! "))
        << statuses.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("Downloading (unknown)")));
    EXPECT_TRUE(reachable);
    QFile served(RtmpServer::clipPath());
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    const QString file = dir.folder() + host.table.text(key, JobTable::Name);
    // The saved file must exceed half of the served clip's size; an exact match is not required.
    EXPECT_GT(QFileInfo(file).size(), served.size() / 2);
    EXPECT_EQ(host.sched.ProcessCount, 0);
    // The offer window is deleted here, and the app path is cleared for later tests.
    delete w.data();
    setAppPath(QString());
}

// A recording whose server goes away has not ended as the broadcast did: the job fails with the
// reason, and no cut recording takes the job's name.
TEST(DownloadJobRtmp, AServerDyingMidRecordingFailsTheJob) {
    setAppPath(testsupport::binDir());
    RtmpServer server;
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    ASSERT_TRUE(server.publishLive(QStringLiteral("dies")));
    TempDir dir;
    JobTestHost host;
    host.path = dir.folder();
    bool stopped = false;
    // The first 'Downloading (unknown)' report schedules the server's stop 300 ms later; the
    // stopped flag keeps it to one.
    QObject::connect(&host.table, &JobTable::dataChanged, &host.table, [&](const QModelIndex& at) {
        if (stopped || at.column() != JobTable::Status ||
            host.table.textAt(at.row(), JobTable::Status) != QLatin1String("Downloading (unknown)"))
            return;
        stopped = true;
        QTimer::singleShot(300, &host.table, [&] { server.stop(); });
    });

    QPointer<frmDownload> w =
        frmDownload::offer(host, ByteCount::unknown(), server.liveUrl(), QStringLiteral("dies"));
    ASSERT_TRUE(w);
    w->CmdStartDownload->click();
    const QString key = host.table.keyAt(0);
    EXPECT_TRUE(waitFor([&] { return host.sched.ProcessCount == 0; }, 60000));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(host.status(key), QStringLiteral("Cancelled!"));
    // The note must begin with the reason for an incomplete download.
    EXPECT_TRUE(host.table.note(key).startsWith(
        QLatin1String("The RTMP download ended before it was complete (")))
        << host.table.note(key).toStdString();
    const QString file = dir.folder() + host.table.text(key, JobTable::Name);
    // Neither the final name nor a .part file beside it is left.
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".part")));
    EXPECT_EQ(host.sched.ProcessCount, 0);
    JobTestHost::closeJobWindows();
    setAppPath(QString());
}

// The play path lives only in the offer's downloader; a stream that waits for a slot, or is
// started again, must still be fetched with it.
TEST(DownloadJobRtmp, AQueuedStreamAndARestartedOneAreFetchedWithTheirPlayPath) {
    setAppPath(testsupport::binDir());
    RtmpServer rtmp;
    ASSERT_TRUE(rtmp.start()) << rtmp.errorText().toStdString();
    HttpServer http;
    ASSERT_TRUE(http.listen());
    HttpServer::Response slow;
    // A 400000-byte response on a slow path keeps the single slot busy while the stream is queued.
    slow.generatedSize = 400000;
    slow.trickleBytes = 40000;
    http.setResponse(QStringLiteral("/v/first.flv"), slow);
    TempDir dir;
    JobTestHost host; // one job at a time
    host.path = dir.folder();
    JobCommands commands(host, {});

    frmDownload::offer(host, ByteCount::fromBytes(400000), http.url(QStringLiteral("/v/first.flv")),
                       QString())
        ->CmdStartDownload->click();
    const QString first = host.lastKey();
    frmDownload::offer(host, ByteCount::unknown(), rtmp.vodUrl(), RtmpServer::clipName())
        ->CmdStartDownload->click();
    const QString stream = host.lastKey();
    // With one job at a time, the stream waits behind the HTTP download.
    EXPECT_EQ(host.status(stream), QStringLiteral("Pending..."));

    // Waits for either end state, so a failed fetch reports its status instead of a timeout.
    const auto fetched = [&] {
        return waitFor(
            [&] {
                return host.status(stream) == QLatin1String("Finished! ") ||
                       host.status(stream) == QLatin1String("Cancelled!");
            },
            60000);
    };
    ASSERT_TRUE(fetched()) << host.status(stream).toStdString();
    EXPECT_EQ(host.status(first), QStringLiteral("Finished! "));
    ASSERT_EQ(host.status(stream), QStringLiteral("Finished! "))
        << host.table.note(stream).toStdString();
    const QString file = dir.folder() + host.table.text(stream, JobTable::Name);
    QFile served(RtmpServer::clipPath());
    EXPECT_GT(QFileInfo(file).size(), served.size() / 2);

    // The file is removed and the recorded statuses cleared, so the restart must fetch the stream
    // again and be seen doing it.
    ASSERT_TRUE(QFile::remove(file));
    host.statuses[stream].clear();
    host.selectKey(stream);
    commands.Start();
    ASSERT_TRUE(fetched());
    EXPECT_EQ(host.status(stream), QStringLiteral("Finished! "))
        << host.table.note(stream).toStdString();
    // A fresh Downloading report shows the restart really fetched again.
    EXPECT_TRUE(host.statuses[stream].contains(QStringLiteral("Downloading (unknown)")));
    EXPECT_GT(QFileInfo(file).size(), served.size() / 2);
    EXPECT_EQ(host.sched.ProcessCount, 0);

    JobTestHost::closeJobWindows();
    setAppPath(QString());
}

} // namespace
