#include "jobs/OfferCenter.h"
#include "download/DownloaderIII.h"
#include "download/StreamTracker.h"
#include "jobs/OfferRegistry.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::waitFor;

namespace {

struct Offered {
    qint64 bytes;
    QString url;
    QString playPath;
};

class OfferCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        HttpServer::Response big;
        big.generatedSize = 2000000;
        server.setResponse(QStringLiteral("/v/big.flv"), big);
        HttpServer::Response small;
        small.generatedSize = 8 * 59733;
        server.setResponse(QStringLiteral("/v/small.flv"), small);
        QObject::connect(&center, &OfferCenter::offerReady,
                         [this](ByteCount size, const QString& url, const QString& playPath) {
                             offered.append({size.wholeBytes(), url, playPath});
                         });
    }

    HttpServer server;
    OfferRegistry popUrls;
    OfferCenter center{popUrls};
    QList<Offered> offered;
};

TEST_F(OfferCenterTest, ProbesTheSizeAndOffersOnlyFilesAboveTheMinimum) {
    center.PopDownloadWindow(server.url(QStringLiteral("/v/small.flv")), QString());
    center.PopDownloadWindow(server.url(QStringLiteral("/v/big.flv")), QString());
    ASSERT_TRUE(waitFor([&] { return !offered.isEmpty(); }));
    EXPECT_EQ(center.NextProbe, 2);
    waitFor([&] { return server.requests().size() == 2 && offered.size() > 1; }, 500);
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].bytes, 2000000);
    EXPECT_EQ(offered[0].url, server.url(QStringLiteral("/v/big.flv")));

    // An address on offer is not probed again; a filtered one neither.
    popUrls.add(1, server.url(QStringLiteral("/v/big.flv")));
    center.filter = [](const QString& url) { return url.endsWith(QLatin1String(".css")); };
    center.PopDownloadWindow(server.url(QStringLiteral("/v/big.flv")), QString());
    center.PopDownloadWindow(server.url(QStringLiteral("/style.css")), QString());
    EXPECT_EQ(center.NextProbe, 2);
}

TEST_F(OfferCenterTest, RtmpSizeArrivesAtOnceAndRepeatsAreSuppressed) {
    for (int i = 0; i < 6; ++i)
        center.PopDownloadWindow(QStringLiteral("rtmp://127.0.0.1/vod/clip%1").arg(i),
                                 QStringLiteral("mp4:clip"));
    // The probes are used in turn and wrap after the fifth.
    EXPECT_EQ(center.NextProbe, 1);
    ASSERT_EQ(offered.size(), 1); // the same size, −1, within 8 seconds
    EXPECT_EQ(offered[0].bytes, -1);
    EXPECT_EQ(offered[0].playPath, QStringLiteral("mp4:clip"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(OfferCenterTest, AStreamIsOfferedOnceWithWhatItsPlaylistSays) {
    StreamTracker streams;
    center.setStreamTracker(streams);
    HttpServer::Response master;
    master.contentType = "application/vnd.apple.mpegurl";
    master.body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=640x360\nv1.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180\nv0.m3u8\n";
    server.setResponse(QStringLiteral("/s/master.m3u8"), master);
    HttpServer::Response variant;
    variant.contentType = "application/vnd.apple.mpegurl";
    variant.body = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\na.ts\n#EXTINF:3.5,\nb.ts\n"
                   "#EXT-X-ENDLIST\n";
    server.setResponse(QStringLiteral("/s/v1.m3u8"), variant);
    server.setResponse(QStringLiteral("/s/v0.m3u8"), variant);
    HttpServer::Response page;
    page.body = "<html>no playlist</html>";
    server.setResponse(QStringLiteral("/s/fake.m3u8"), page);

    // A player asks for a variant right after its master, before the master has been read.
    const QString masterUrl = server.url(QStringLiteral("/s/master.m3u8"));
    center.PopDownloadWindow(masterUrl, QString());
    center.PopDownloadWindow(server.url(QStringLiteral("/s/v0.m3u8")), QString());
    center.PopDownloadWindow(server.url(QStringLiteral("/s/fake.m3u8")), QString());
    ASSERT_TRUE(waitFor([&] { return !offered.isEmpty(); }));
    waitFor([&] { return offered.size() > 1; }, 1000);
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].url, masterUrl);
    EXPECT_EQ(offered[0].bytes, -1);
    const StreamInfo info = streams.info(masterUrl);
    ASSERT_EQ(info.variants.size(), 2);
    EXPECT_EQ(info.variants[0].height, 360);
    EXPECT_DOUBLE_EQ(info.duration, 7.5); // read from the top variant
    // The size probes of ordinary files were not used.
    EXPECT_EQ(center.NextProbe, 0);
    // Only the top variant and the page that is no playlist were read besides the master.
    QStringList paths;
    for (const HttpServer::Request& r : server.requests())
        paths << QString::fromLatin1(r.path);
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/s/master.m3u8"), QStringLiteral("/s/v1.m3u8"),
                                  QStringLiteral("/s/fake.m3u8")}));
}

} // namespace
