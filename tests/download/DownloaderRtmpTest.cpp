#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "core/transfer/DownloaderIII.h"
#include "tests/fixtures/RtmpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::RtmpServer;

namespace {

class DownloaderRtmpTest : public ::testing::Test {
protected:
    void SetUp() override {
        setAppPath(testsupport::binDir());
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    }
    void TearDown() override { setAppPath(QString()); }
    RtmpServer server;
    testsupport::TempDir dir;
};

// Lets events run until the transfer's tool has ended.
bool toolEnded(const DownloaderIII& downloader, int timeoutMs = 60000) {
    return testsupport::waitFor([&] { return !downloader.toolRunning(); }, timeoutMs);
}

TEST_F(DownloaderRtmpTest, DownloadReportsBytesAndReturnsAtOnce) {
    DownloaderIII downloader;
    std::vector<ByteCount> progress;
    std::vector<ByteCount> complete;
    int errors = 0;
    QObject::connect(&downloader, &DownloaderIII::DownloadProgress,
                     [&](ByteCount b) { progress.push_back(b); });
    QObject::connect(&downloader, &DownloaderIII::DownloadComplete,
                     [&](ByteCount b) { complete.push_back(b); });
    QObject::connect(&downloader, &DownloaderIII::DownloadError, [&] { ++errors; });
    const QString target = dir.file(QStringLiteral("clip.flv"));
    QElapsedTimer clock;
    clock.start();
    downloader.BeginDownload(server.vodUrl(), target, RtmpServer::clipName());
    EXPECT_TRUE(progress.empty() && complete.empty()) << "nothing is raised from inside the call";
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(downloader.toolRunning());
    ASSERT_TRUE(toolEnded(downloader));

    EXPECT_TRUE(downloader.IsRtmp);
    EXPECT_EQ(errors, 0);
    ASSERT_EQ(complete.size(), 1u);
    const qint64 size = QFileInfo(target).size();
    EXPECT_EQ(size, QFileInfo(RtmpServer::clipPath()).size());
    // Kilobytes with three decimals, times 1024: within a byte of the file.
    EXPECT_NEAR(complete[0].toDouble(), double(size), 1.0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), ByteCount()) << "the run's empty last chunk";
    // The last figure may arrive in the completion's own chunk.
    EXPECT_LE(*std::max_element(progress.begin(), progress.end()), complete[0]);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
}

// The target is the user's file when "If the file already exists" is Overwrite, or when a job is
// started again: a run that does not complete must leave it as it was, and leave no partial file.
TEST_F(DownloaderRtmpTest, ARunThatDoesNotCompleteLeavesTheFileThatWasThere) {
    enum class Then { Nothing, Cancel, ServerDies };
    struct Case {
        const char* name;
        bool live;
        const char* playPath;
        Then then;
        const char* outcome; // E error, X cancelled
    };
    const Case cases[] = {
        {"a stream the server does not have", false, "no-such-stream.flv", Then::Nothing, "E"},
        {"stopped mid-stream", true, "stopped", Then::Cancel, "X"},
        // A live stream has no announced end: only the server's word ends it as complete.
        {"the server dies mid-recording", true, "cut", Then::ServerDies, "E"},
    };
    const QByteArray users(1 << 20, 'u');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        if (c.live) {
            ASSERT_TRUE(server.publishLive(QString::fromLatin1(c.playPath)));
        }
        ASSERT_TRUE(dir.write(QStringLiteral("mine.flv"), users));
        const QString target = dir.file(QStringLiteral("mine.flv"));
        DownloaderIII downloader;
        QString outcome;
        QString error;
        bool acted = false;
        QObject::connect(&downloader, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
            if (b <= ByteCount() || acted)
                return;
            acted = true;
            // What the tool wrote by now lies in its partial file, not in the user's.
            EXPECT_TRUE(dir.read(QStringLiteral("mine.flv")) == users);
            if (c.then == Then::Cancel)
                downloader.CancelAllDownload();
            else if (c.then == Then::ServerDies)
                server.stop();
        });
        QObject::connect(&downloader, &DownloaderIII::DownloadComplete,
                         [&] { outcome += QLatin1Char('C'); });
        QObject::connect(&downloader, &DownloaderIII::DownloadCancelled,
                         [&] { outcome += QLatin1Char('X'); });
        QObject::connect(&downloader, &DownloaderIII::DownloadError, [&](const QString& e) {
            outcome += QLatin1Char('E');
            error = e;
        });
        downloader.BeginDownload(c.live ? server.liveUrl() : server.vodUrl(), target,
                                 QString::fromLatin1(c.playPath));
        ASSERT_TRUE(toolEnded(downloader));
        EXPECT_EQ(acted, c.then != Then::Nothing);
        EXPECT_EQ(outcome, QString::fromLatin1(c.outcome)) << error.toStdString();
        if (outcome == QLatin1String("E")) {
            EXPECT_TRUE(
                error.startsWith(QLatin1String("The RTMP download ended before it was complete (")))
                << error.toStdString();
        }
        EXPECT_TRUE(dir.read(QStringLiteral("mine.flv")) == users);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
    }
}

// A run that ends without the tool's completion message must not leave its job waiting.
TEST_F(DownloaderRtmpTest, RunEndingWithoutCompletionIsAnError) {
    DownloaderIII downloader;
    int errors = 0;
    int completions = 0;
    QObject::connect(&downloader, &DownloaderIII::DownloadError, [&] { ++errors; });
    QObject::connect(&downloader, &DownloaderIII::DownloadComplete, [&] { ++completions; });
    downloader.BeginDownload(server.vodUrl(), dir.file(QStringLiteral("none.flv")),
                             QStringLiteral("no-such-stream.flv"));
    ASSERT_TRUE(toolEnded(downloader));
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(errors, 1);
}

TEST_F(DownloaderRtmpTest, CancelStopsTheToolAndReportsBytes) {
    ASSERT_TRUE(server.publishLive(QStringLiteral("cancel")));
    DownloaderIII downloader;
    std::vector<ByteCount> cancelled;
    int completions = 0;
    ByteCount seen;
    QObject::connect(&downloader, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
        if (b > ByteCount() && cancelled.empty()) {
            seen = b;
            EXPECT_TRUE(downloader.CancelAllDownload());
        }
    });
    QObject::connect(&downloader, &DownloaderIII::DownloadCancelled,
                     [&](ByteCount b) { cancelled.push_back(b); });
    QObject::connect(&downloader, &DownloaderIII::DownloadComplete, [&] { ++completions; });
    downloader.BeginDownload(server.liveUrl(), dir.file(QStringLiteral("live.flv")),
                             QStringLiteral("cancel"));
    ASSERT_TRUE(toolEnded(downloader));
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0], seen);
    EXPECT_EQ(seen.raw() % 1024, 0) << "kilobytes times 1024";
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(downloader.Cancelled);
    EXPECT_FALSE(downloader.Aborted);
}

// A tool that cannot be started has had the runner's box; its transfer must not wait for ever.
TEST(DownloaderRtmpRuns, AToolThatCannotStartFailsTheTransfer) {
    testsupport::TempDir dir; // no RTMP tool here
    setAppPath(dir.folder());
    QStringList messages;
    const UserMessageHandler previous = setUserMessageHandler([&](const UserMessage& m) {
        messages << m.text;
        return MessageAnswer::Ok;
    });
    DownloaderIII downloader;
    QStringList errors;
    QObject::connect(&downloader, &DownloaderIII::DownloadError,
                     [&](const QString& e) { errors << e; });
    downloader.BeginDownload(QStringLiteral("rtmp://127.0.0.1:9/vod"),
                             dir.file(QStringLiteral("clip.flv")), QStringLiteral("clip.flv"));
    EXPECT_TRUE(testsupport::waitFor([&] { return !errors.isEmpty(); }, 10000));
    testsupport::waitFor([] { return false; }, 200);
    EXPECT_EQ(errors, QStringList{QStringLiteral("The RTMP tool could not be started.")});
    EXPECT_EQ(messages, QStringList{QStringLiteral("File or command not found")});
    EXPECT_FALSE(downloader.toolRunning());
    setUserMessageHandler(previous);
    setAppPath(QString());
}

// Two runs go on at once, the later one started from an event of the earlier. The earlier run's
// failure must reach its job at once, or its row stays "Downloading" and keeps its slot for as
// long as the later run lasts.
TEST(DownloaderRtmpRuns, AnEarlierRunFailingIsReportedWhileALaterRunKeepsGoing) {
    testsupport::TempDir dir;
    const QByteArray go = dir.file(QStringLiteral("go")).toUtf8();
    // A stand-in tool that reads its options on standard input, as the real one does: "fail"
    // streams until it reads the word, then fails as a lost connection does; any other address
    // streams on until it is stopped. Both repeat their progress as the real tool does: a report in
    // the run's first millisecond gives no event.
    ASSERT_TRUE(dir.write(QStringLiteral("rtmp.dll"),
                          "#!/bin/sh\n"
                          "case \"$(tr '\\000' '\\n' | sed -n 2p)\" in\n"
                          "*fail*) while [ ! -e '" +
                              go +
                              "' ]; do printf '\\r1.000 kB / 0.1 sec (0.1%%)\\n'; sleep 0.02; "
                              "done\n"
                              "  echo 'ERROR: RTMP_ReadPacket, failed to read RTMP packet header'\n"
                              "  exit 1 ;;\n"
                              "*) for i in $(seq 1000); do printf '\\r2.000 kB / 0.1 sec "
                              "(0.1%%)\\n'; sleep 0.05; done ;;\n"
                              "esac\n"));
    QFile::setPermissions(dir.file(QStringLiteral("rtmp.dll")), QFile::ReadOwner | QFile::ExeOwner);
    setAppPath(dir.folder());

    DownloaderIII earlier;
    DownloaderIII later;
    QStringList errors;
    int laterCancels = 0;
    qint64 reportedAfter = -1;
    bool laterRunningAtReport = false;
    QElapsedTimer sinceFailure;

    QObject::connect(&earlier, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
        if (b > ByteCount() && !later.IsRtmp)
            later.BeginDownload(QStringLiteral("rtmp://h/keep"), dir.file(QStringLiteral("l.flv")),
                                QStringLiteral("p"));
    });
    QObject::connect(&later, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
        if (b <= ByteCount() || sinceFailure.isValid())
            return;
        ASSERT_TRUE(dir.write(QStringLiteral("go"), "now"));
        sinceFailure.start();
        // Should the earlier failure never be reported, the later run still ends.
        QTimer::singleShot(4000, &later, [&] { later.CancelAllDownload(); });
    });
    QObject::connect(&later, &DownloaderIII::DownloadCancelled, [&] { ++laterCancels; });
    QObject::connect(&later, &DownloaderIII::DownloadError,
                     [&](const QString& e) { errors << QStringLiteral("later: ") + e; });
    QObject::connect(&earlier, &DownloaderIII::DownloadError, [&](const QString& e) {
        errors << e;
        reportedAfter = sinceFailure.elapsed();
        laterRunningAtReport = laterCancels == 0;
        later.CancelAllDownload();
    });

    // Whatever goes wrong, the earlier tool gets its word and both runs end.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        errors << QStringLiteral("no progress within 60 s");
        dir.write(QStringLiteral("go"), "now");
        later.CancelAllDownload();
        earlier.CancelAllDownload();
    });
    bound.start(60000);
    earlier.BeginDownload(QStringLiteral("rtmp://h/fail"), dir.file(QStringLiteral("e.flv")),
                          QStringLiteral("p"));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return !errors.isEmpty() && !earlier.toolRunning() && !later.toolRunning(); },
        90000));
    setAppPath(QString());

    ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(errors[0].contains(QLatin1String("exit code 1"))) << errors[0].toStdString();
    EXPECT_TRUE(laterRunningAtReport);
    EXPECT_GE(reportedAfter, 0);
    EXPECT_LT(reportedAfter, 1000);
    EXPECT_EQ(laterCancels, 1);
}

} // namespace
