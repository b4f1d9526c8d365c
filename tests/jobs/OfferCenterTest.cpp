/*
 * Tests how OfferCenter turns an address handed to PopDownloadWindow into an offerReady signal.
 * Each test gets a local HttpServer serving a large and a small generated .flv, and every
 * offerReady is appended to `offered`. The tests cover the size minimum, addresses skipped because
 * the OfferRegistry already holds them or `filter` matches them, rtmp addresses whose size is
 * known at once, HLS playlists read through a StreamTracker, and a SlowServer that delays its
 * headers. Probes finish on the event loop, so assertions on probe results first wait with
 * waitFor.
 */
#include "core/monitor/OfferCenter.h"
#include "core/monitor/OfferRegistry.h"
#include "core/transfer/DownloaderIII.h"
#include "core/transfer/StreamTracker.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/monitor/PrintQString.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using testsupport::HttpServer;
using testsupport::waitFor;

namespace {

// A server that answers each request's headers only after a delay, as a busy server does. The
// size of a file is in its name: /v/<name>-<bytes>.mp4.
class SlowServer {
public:
    // Each accepted socket gets its own buffer, shared with its readyRead lambda, so a request
    // split over several reads is put back together per connection. Each socket deletes itself
    // when it disconnects.
    explicit SlowServer(int delayMs) : m_delayMs(delayMs) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several pending sockets, so the loop drains
            // all of them.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, buffer] { read(socket, *buffer); });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString url(const QString& name, qint64 bytes) const {
        return QStringLiteral("http://127.0.0.1:%1/v/%2-%3.mp4")
            .arg(m_server.serverPort())
            .arg(name)
            .arg(bytes);
    }
    int requests() const { return m_requests; }

private:
    // Handles every complete header block now in the buffer and leaves an incomplete tail for the
    // next readyRead. Only headers are ever written, never a body, so a client learns the size
    // from Content-Length alone.
    void read(QTcpSocket* socket, QByteArray& buffer) {
        buffer += socket->readAll();
        for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0;
             end = buffer.indexOf("\r\n\r\n")) {
            // The request line comes before the first CRLF, and its second space-separated field
            // is the path. value(1) yields an empty array if the field is missing.
            const QByteArray path = buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
            buffer.remove(0, end + 4);
            ++m_requests;
            // Keeps the text after the last '-' and chops the four characters of ".mp4". For
            // example, "/v/clip3-1003000.mp4" gives "1003000", which becomes the Content-Length.
            const QByteArray bytes = path.mid(path.lastIndexOf('-') + 1).chopped(4);
            // The socket is the timer's context, so if the socket is destroyed before the delay
            // ends, the reply is dropped.
            QTimer::singleShot(m_delayMs, socket, [socket, bytes] {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                              bytes + "\r\n\r\n");
            });
        }
    }

    QTcpServer m_server;
    int m_delayMs;
    // Counts complete header blocks across all connections, which means one count per request.
    int m_requests = 0;
};

// One offerReady emission. `bytes` is -1 when the size is unknown, as the rtmp and playlist tests
// expect.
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
        // This equals the .flv minimum that the OfferRules tests derive for 8 seconds with the
        // filter on (8 * 59733 = 477864). A size exactly at the minimum is dropped, so this file
        // must not be offered.
        small.generatedSize = 8 * 59733;
        server.setResponse(QStringLiteral("/v/small.flv"), small);
        // This is connected before any test calls PopDownloadWindow. rtmp offers are checked right
        // after the calls, with no waiting, so a later connection would miss them.
        QObject::connect(&center, &OfferCenter::offerReady,
                         [this](ByteCount size, const QString& url, const QString& playPath) {
                             offered.append({size.wholeBytes(), url, playPath});
                         });
    }

    HttpServer server;
    OfferRegistry popUrls;
    // `popUrls` is declared before `center`, so the registry is constructed first and `center` can
    // be given it on construction.
    OfferCenter center{popUrls};
    QList<Offered> offered;
};

TEST_F(OfferCenterTest, ProbesTheSizeAndOffersOnlyFilesAboveTheMinimum) {
    center.PopDownloadWindow(server.url(QStringLiteral("/v/small.flv")), QString());
    center.PopDownloadWindow(server.url(QStringLiteral("/v/big.flv")), QString());
    ASSERT_TRUE(waitFor([&] { return !offered.isEmpty(); }));
    EXPECT_EQ(center.probesStarted(), 2);
    // This wait is expected to time out. It allows 500 ms for a wrongly made second offer to show
    // up before the count is checked.
    waitFor([&] { return server.requests().size() == 2 && offered.size() > 1; }, 500);
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].bytes, 2000000);
    EXPECT_EQ(offered[0].url, server.url(QStringLiteral("/v/big.flv")));

    // An address on offer is not probed again; a filtered one neither.
    popUrls.add(1, server.url(QStringLiteral("/v/big.flv")));
    // The filter is installed after the first probes. The next two calls then hit the registry
    // entry and the filter respectively, so neither starts a probe and the count stays at 2.
    center.filter = [](const QString& url) { return url.endsWith(QLatin1String(".css")); };
    center.PopDownloadWindow(server.url(QStringLiteral("/v/big.flv")), QString());
    center.PopDownloadWindow(server.url(QStringLiteral("/style.css")), QString());
    EXPECT_EQ(center.probesStarted(), 2);
}

TEST_F(OfferCenterTest, RtmpSizeArrivesAtOnceAndRepeatsAreSuppressed) {
    for (int i = 0; i < 6; ++i)
        center.PopDownloadWindow(QStringLiteral("rtmp://127.0.0.1/vod/clip%1").arg(i),
                                 QStringLiteral("mp4:clip"));
    // Each was probed, at once.
    EXPECT_EQ(center.probesStarted(), 6);
    // The six different addresses all have an unknown size (-1). JudgeFileSize treats a repeat of
    // the same size within the window as a repeat, so only the first is offered, and it is offered
    // synchronously.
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
    // The master, one of its variants, and a page that only looks like a playlist arrive back to
    // back. The expected outcome is a single offer, for the master only.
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
    // variants[0] is the 640x360 entry, listed first with the higher bandwidth (600000). Its
    // playlist v1 gives the duration: 4 + 3.5 = 7.5.
    EXPECT_EQ(info.variants[0].height, 360);
    EXPECT_DOUBLE_EQ(info.duration, 7.5); // read from the top variant
    // The size probes of ordinary files were not used.
    EXPECT_EQ(center.probesStarted(), 0);
    // Only the top variant and the page that is no playlist were read besides the master.
    QStringList paths;
    for (const HttpServer::Request& r : server.requests())
        paths << QString::fromLatin1(r.path);
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/s/master.m3u8"), QStringLiteral("/s/v1.m3u8"),
                                  QStringLiteral("/s/fake.m3u8")}));
}

TEST_F(OfferCenterTest, EveryAddressOfAPageIsOfferedWhenTheServerIsSlow) {
    SlowServer slow(700);
    ASSERT_TRUE(slow.listen());
    // A page with 20 videos; between them, responses whose request was never seen.
    QStringList addresses;
    for (int i = 0; i < 20; ++i) {
        // Sizes are 1000000 + 1000 * i, so all are distinct and above the .flv minimum. Two
        // addresses reporting the same size within the window would count as a repeat, and one of
        // them would be dropped.
        addresses << slow.url(QStringLiteral("clip%1").arg(i), 1000000 + 1000 * i);
        center.PopDownloadWindow(addresses.back(), QString());
        // The empty address between videos must neither disturb the pending probes nor make a
        // request.
        center.PopDownloadWindow(QString(), QString());
    }
    EXPECT_TRUE(waitFor([&] { return offered.size() >= 20; }, 60000));
    QStringList urls;
    for (const Offered& o : offered)
        urls << o.url;
    urls.sort();
    addresses.sort();
    EXPECT_EQ(urls, addresses);
    // Exactly 20 requests means no address was probed twice and no empty address was probed.
    EXPECT_EQ(slow.requests(), 20);
}

TEST_F(OfferCenterTest, AnAddressIsOfferedOnceHoweverOftenItComes) {
    SlowServer slow(500);
    ASSERT_TRUE(slow.listen());
    QStringList addresses;
    // addresses.size() grows as names are appended, so the sizes are 2000000, 2000001, 2000002 and
    // 2000003. Distinct sizes keep size-based suppression from merging them.
    for (const char* name : {"a", "b", "c", "d"})
        addresses << slow.url(QLatin1String(name), 2000000 + addresses.size());
    // A B C D A B C D, as several bridge hosts send them at once.
    for (int round = 0; round < 2; ++round) {
        // The second round arrives while the first round's probes still wait on their 500 ms
        // headers, so repeats must be caught before any offer exists.
        for (const QString& address : addresses)
            center.PopDownloadWindow(address, QString());
    }
    ASSERT_TRUE(waitFor([&] { return offered.size() >= 4; }, 60000));
    // Once more, just after the offers: still within the repeat window.
    for (const QString& address : addresses)
        center.PopDownloadWindow(address, QString());
    // This wait is expected to time out. It gives any extra offer 3 seconds to appear.
    waitFor([&] { return offered.size() > 4; }, 3000);
    QStringList urls;
    for (const Offered& o : offered)
        urls << o.url;
    urls.sort();
    // The sorted lists are equal only if each of the four addresses was offered exactly once.
    EXPECT_EQ(urls, addresses);
}

} // namespace
