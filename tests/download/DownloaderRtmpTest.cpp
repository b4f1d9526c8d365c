#include "download/DownloaderIII.h"
#include "startup/AppPath.h"
#include "tests/fixtures/RtmpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <QFileInfo>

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

TEST_F(DownloaderRtmpTest, DownloadReportsBytesAndReturnsWhenTheToolHasEnded) {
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
    downloader.BeginDownload(server.vodUrl(), target, RtmpServer::clipName());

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
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0], seen);
    EXPECT_EQ(seen.raw() % 1024, 0) << "kilobytes times 1024";
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(downloader.Cancelled);
    EXPECT_FALSE(downloader.Aborted);
}

} // namespace
