// The browser's Referer, User-Agent and cookie going with a probe and a download over real HTTP
// on loopback, and the cookie staying with the host the browser sent it to.
#include "core/transfer/BrowserHeaders.h"
#include "core/transfer/DownloaderIII.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <QDir>
#include <QHostAddress>
#include <QUrl>

#include <functional>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// These are the headers the browser is taken to have sent. The tests compare raw header bytes
// against them, and the cookie holds two pairs so that their order can be checked.
const QByteArray kReferer = "https://www.korvala.test/watch.html";
const QByteArray kAgent = "Mozilla/5.0 (X11; Linux x86_64) Test/1";
const QByteArray kCookie = "sid=abc123; pref=hd";

BrowserHeaders browserHeaders() {
    BrowserHeaders h;
    h.Referer = kReferer;
    h.UserAgent = kAgent;
    h.Cookie = kCookie;
    h.CookieHost = QStringLiteral("127.0.0.1");
    return h;
}

// The shared table is global to the process. Clearing it before and after each test keeps one
// test's entries from adding headers to another test's requests.
class BrowserHeadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        BrowserHeadersTable::shared().clear();
    }
    void TearDown() override { BrowserHeadersTable::shared().clear(); }

    // The address of n pattern bytes, first redirected through host when one is given.
    QString address(const QString& redirectHost = QString()) const {
        // The target is percent-encoded so that its colon and slashes stay inside the location
        // query value of /hop.
        const QString target =
            QStringLiteral("http://%1:%2/gen/5000").arg(redirectHost).arg(server.port());
        // With no host given, the address goes straight to the pattern bytes without a redirect.
        if (redirectHost.isEmpty())
            return server.url(QStringLiteral("/gen/5000"));
        return server.url(QStringLiteral("/hop?location=") +
                          QString::fromLatin1(QUrl::toPercentEncoding(target)));
    }

    void download(const QString& url) {
        DownloaderIII d;
        bool done = false;
        QObject::connect(&d, &DownloaderIII::DownloadComplete, [&] { done = true; });
        // An error also ends the wait, so a failed transfer is reported at once rather than after
        // the 20-second timeout.
        QObject::connect(&d, &DownloaderIII::DownloadError, [&](const QString& e) {
            ADD_FAILURE() << e.toStdString();
            done = true;
        });
        d.BeginDownload(url, dir.file(QStringLiteral("clip.mp4")));
        ASSERT_TRUE(waitFor([&] { return done; }, 20000));
    }

    HttpServer server;
    TempDir dir;
};

} // namespace

// fromRequest matches header names exactly, so X-Referer is passed over. CookieHost comes from the
// address. forAddress keeps the cookie for the same host, whatever its letter case or port, and
// elsewhere drops only the cookie.
TEST(BrowserHeaders, ComeFromTheRequestAndTheCookieStaysWithItsHost) {
    const QString head = QStringLiteral(
        "GET https://media.korvala.test/v?id=1 HTTP/1.1\r\nHost: media.korvala.test\r\n"
        "X-Referer: wrong\r\nReferer: https://www.korvala.test/\r\nUser-Agent: UA/1\r\n"
        "Cookie: a=1; b=2\r\n\r\n");
    const BrowserHeaders h =
        BrowserHeaders::fromRequest(head, QStringLiteral("https://media.korvala.test/v?id=1"));
    EXPECT_EQ(h.Referer, "https://www.korvala.test/");
    EXPECT_EQ(h.UserAgent, "UA/1");
    EXPECT_EQ(h.Cookie, "a=1; b=2");
    EXPECT_EQ(h.CookieHost, QStringLiteral("media.korvala.test"));

    EXPECT_EQ(h.forAddress(QStringLiteral("https://MEDIA.korvala.test:8443/x.mp4")).Cookie,
              "a=1; b=2");
    const BrowserHeaders elsewhere = h.forAddress(QStringLiteral("https://cdn.example/x.mp4"));
    EXPECT_TRUE(elsewhere.Cookie.isEmpty());
    EXPECT_EQ(elsewhere.Referer, h.Referer);
    EXPECT_EQ(elsewhere.UserAgent, h.UserAgent);

    BrowserHeadersTable table;
    // Adding five more entries than the capacity evicts the five oldest keys. Adding empty headers
    // under a key that was present leaves nothing to find for it.
    for (int i = 0; i < BrowserHeadersTable::kCapacity + 5; ++i)
        table.add(QString::number(i), h);
    EXPECT_EQ(table.size(), BrowserHeadersTable::kCapacity);
    EXPECT_TRUE(table.find(QStringLiteral("0")).isEmpty()); // the oldest went first
    EXPECT_EQ(table.find(QString::number(BrowserHeadersTable::kCapacity + 4)), h);
    table.add(QStringLiteral("7"), BrowserHeaders());
    EXPECT_TRUE(table.find(QStringLiteral("7")).isEmpty());
}

// The probe and the download each send one request, and each must carry all three headers. The
// cookie pairs are split, trimmed and sorted so that only their values are compared.
TEST_F(BrowserHeadersTest, ProbeAndDownloadSendTheBrowsersHeaders) {
    const QString url = address();
    BrowserHeadersTable::shared().add(url, browserHeaders());

    DownloaderIII probe;
    bool sized = false;
    QObject::connect(&probe, &DownloaderIII::DownloadProgress, [&] { sized = true; });
    probe.GetURLFileSize(url);
    ASSERT_TRUE(waitFor([&] { return sized; }, 20000));
    download(url);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("Referer"), kReferer);
        EXPECT_EQ(r.header("User-Agent"), kAgent);
        // The cookies may come in another order, never with other values.
        QList<QByteArray> sent = r.header("Cookie").split(';');
        for (QByteArray& c : sent)
            c = c.trimmed();
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, (QList<QByteArray>{"pref=hd", "sid=abc123"}));
    }

    // An address the browser did not name goes out without them.
    download(server.url(QStringLiteral("/gen/10")));
    const auto plain = server.requests().last();
    EXPECT_TRUE(plain.header("Referer").isEmpty());
    EXPECT_TRUE(plain.header("Cookie").isEmpty());
    EXPECT_NE(plain.header("User-Agent"), kAgent);
}

TEST_F(BrowserHeadersTest, ARedirectToAnotherHostDoesNotCarryTheCookie) {
    const struct {
        const char* host;
        bool cookieFollows;
        QByteArray referer; // the browser sends none from an https page to another http origin
    } cases[] = {{"localhost", false, {}}, {"127.0.0.1", true, kReferer}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const QString url = address(QLatin1String(c.host));
        BrowserHeadersTable::shared().add(url, browserHeaders());
        // Counting first keeps earlier cases' requests out of this case's check.
        const qsizetype before = server.requests().size();
        download(url);
        const auto requests = server.requests().mid(before);
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0].path, "/hop");
        EXPECT_TRUE(requests[0].header("Cookie").contains("sid=abc123"));
        EXPECT_EQ(requests[1].path, "/gen/5000");
        EXPECT_EQ(requests[1].header("Host").startsWith(c.host), true);
        EXPECT_EQ(requests[1].header("Cookie").contains("sid=abc123"), c.cookieFollows);
        EXPECT_EQ(requests[1].header("Referer"), c.referer);
        EXPECT_EQ(requests[1].header("User-Agent"), kAgent);
    }
    // Nothing of them lands on disk beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("clip.mp4")});
}

// Every kind of request a transfer makes, each sent first to the browser's host and redirected
// by it to a server on another host: the cookie reaches only its own host, the other host gets
// the Referer reduced to its origin, as the browser itself would send it, and nobody gets
// credentials.
TEST_F(BrowserHeadersTest, EveryRequestOfATransferKeepsTheCookieToItsOwnHost) {
    HttpServer other;
    ASSERT_TRUE(other.listen(0, QHostAddress(QStringLiteral("127.0.0.2"))));
    HttpServer::Response single;
    single.generatedSize = 300000;
    single.etag = "\"one\"";
    // Cutting the 300000-byte reply at 100000 forces a retry with Range bytes=100000-.
    single.dropAt = {100000};
    other.setResponse(QStringLiteral("/one"), single);
    HttpServer::Response big = single;
    big.generatedSize = 10 * 1024 * 1024;
    big.etag = "\"many\"";
    // With 4 connections, the 10 MiB file is fetched in 1 MiB ranges, the first being 0-1048575.
    // The cut at 1000000 falls inside that first range, so it is retried as 1000000-1048575.
    big.dropAt = {1000000};
    other.setResponse(QStringLiteral("/many"), big);
    const auto via = [&](const QString& path) {
        return server.url(QStringLiteral("/hop?location=") +
                          QString::fromLatin1(QUrl::toPercentEncoding(other.url(path))));
    };
    const QByteArray referer = "http://www.korvala.test/watch.html?v=7";
    for (const QString& path : {QStringLiteral("/one"), QStringLiteral("/many")}) {
        BrowserHeaders h = browserHeaders();
        h.Referer = referer;
        BrowserHeadersTable::shared().add(via(path), h);

        DownloaderIII probe;
        bool sized = false;
        QObject::connect(&probe, &DownloaderIII::DownloadProgress, [&] { sized = true; });
        probe.GetURLFileSize(via(path));
        ASSERT_TRUE(waitFor([&] { return sized; }, 20000));

        DownloaderIII d;
        // The single-connection file and the multi-connection file exercise different request
        // kinds. A 10 ms retry base keeps the retries after the cuts short.
        d.Connections = path == QLatin1String("/one") ? 1 : 4;
        d.Policy.retryBaseMs = 10;
        bool done = false;
        QObject::connect(&d, &DownloaderIII::DownloadComplete, [&] { done = true; });
        QObject::connect(&d, &DownloaderIII::DownloadError, [&](const QString& e) {
            ADD_FAILURE() << e.toStdString();
            done = true;
        });
        d.BeginDownload(via(path), dir.file(QStringLiteral("clip") + path.mid(1)));
        ASSERT_TRUE(waitFor([&] { return done; }, 60000));
    }

    // Each kind must reach the other host at least once, and no request of any kind may carry the
    // cookie, the full Referer or an Authorization header.
    const auto range = [](const HttpServer::Request& r) { return r.header("Range"); };
    const struct {
        const char* kind;
        std::function<bool(const HttpServer::Request&)> is;
    } kinds[] = {
        {"size probe", [&](const auto& r) { return range(r) == "bytes=0-0"; }},
        {"first answer of one connection",
         [&](const auto& r) { return r.path == "/one" && range(r).isEmpty(); }},
        {"try again after a cut", [&](const auto& r) { return range(r) == "bytes=100000-"; }},
        {"first answer of several connections",
         [&](const auto& r) { return r.path == "/many" && range(r) == "bytes=0-1048575"; }},
        {"range of a connection",
         [&](const auto& r) { return range(r).startsWith("bytes=1048576-"); }},
        {"a connection's range after a cut",
         [&](const auto& r) { return range(r) == "bytes=1000000-1048575"; }},
    };
    const auto requests = other.requests();
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        int seen = 0;
        for (const HttpServer::Request& r : requests) {
            if (!kind.is(r))
                continue;
            ++seen;
            EXPECT_EQ(r.header("Cookie"), QByteArray());
            EXPECT_EQ(r.header("Referer"), QByteArray("http://www.korvala.test/"));
            EXPECT_EQ(r.header("User-Agent"), kAgent);
            EXPECT_EQ(r.header("Authorization"), QByteArray());
        }
        EXPECT_GT(seen, 0) << "no such request reached the other host";
    }
    // The browser's host, asked first each time, gets what the browser sent it.
    ASSERT_GE(server.requests().size(), 6);
    for (const HttpServer::Request& r : server.requests()) {
        EXPECT_TRUE(r.header("Cookie").contains("sid=abc123"));
        EXPECT_EQ(r.header("Referer"), referer);
    }
    // Equal counts show that each request on the browser's host was a /hop that sent the transfer
    // on to the other host.
    EXPECT_EQ(requests.size(), server.requests().size()) << "every request was redirected";
}

TEST(BrowserHeaders, TheRefererLeavesItsOriginAsTheBrowsersDefaultPolicySays) {
    // forTarget keeps the full Referer for the address's origin and for the Referer's own origin.
    // Another origin gets only the Referer's origin, and a move from https to http gets no
    // Referer. The cookie follows the host alone, so port 8443 keeps it even though its Referer is
    // cut to the origin.
    BrowserHeaders h;
    h.Referer = "https://www.korvala.test/watch.html?v=7";
    h.Cookie = "sid=1";
    h.CookieHost = QStringLiteral("media.korvala.test");
    const QString address = QStringLiteral("https://media.korvala.test/v/clip.mp4");
    const struct {
        const char* target;
        QByteArray referer;
        QByteArray cookie;
    } cases[] = {
        {"https://media.korvala.test/v/clip.mp4", h.Referer, "sid=1"}, // as the browser sent it
        {"https://media.korvala.test/other.mp4", h.Referer, "sid=1"},  // the address's origin
        {"https://www.korvala.test/x.mp4", h.Referer, ""},             // the Referer's origin
        {"https://cdn.example/x.mp4", "https://www.korvala.test/", ""},
        {"https://media.korvala.test:8443/x.mp4", "https://www.korvala.test/", "sid=1"},
        {"http://cdn.example/x.mp4", "", ""}, // from https to http
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const BrowserHeaders sent = h.forTarget(address, QUrl(QLatin1String(c.target)));
        EXPECT_EQ(sent.Referer, c.referer);
        EXPECT_EQ(sent.Cookie, c.cookie);
    }
}
