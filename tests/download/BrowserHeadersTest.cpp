// The browser's Referer, User-Agent and cookie going with a probe and a download over real HTTP
// on loopback, and the cookie staying with the host the browser sent it to.
#include "download/BrowserHeaders.h"
#include "download/DownloaderIII.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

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

class BrowserHeadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        BrowserHeadersTable::shared().clear();
    }
    void TearDown() override { BrowserHeadersTable::shared().clear(); }

    // The address of n pattern bytes, first redirected through host when one is given.
    QString address(const QString& redirectHost = QString()) const {
        const QString target =
            QStringLiteral("http://%1:%2/gen/5000").arg(redirectHost).arg(server.port());
        if (redirectHost.isEmpty())
            return server.url(QStringLiteral("/gen/5000"));
        return server.url(QStringLiteral("/hop?location=") +
                          QString::fromLatin1(QUrl::toPercentEncoding(target)));
    }

    void download(const QString& url) {
        DownloaderIII d;
        bool done = false;
        QObject::connect(&d, &DownloaderIII::DownloadComplete, [&] { done = true; });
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
    for (int i = 0; i < BrowserHeadersTable::kCapacity + 5; ++i)
        table.add(QString::number(i), h);
    EXPECT_EQ(table.size(), BrowserHeadersTable::kCapacity);
    EXPECT_TRUE(table.find(QStringLiteral("0")).isEmpty()); // the oldest went first
    EXPECT_EQ(table.find(QString::number(BrowserHeadersTable::kCapacity + 4)), h);
    table.add(QStringLiteral("7"), BrowserHeaders());
    EXPECT_TRUE(table.find(QStringLiteral("7")).isEmpty());
}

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
    } cases[] = {{"localhost", false}, {"127.0.0.1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const QString url = address(QLatin1String(c.host));
        BrowserHeadersTable::shared().add(url, browserHeaders());
        const qsizetype before = server.requests().size();
        download(url);
        const auto requests = server.requests().mid(before);
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0].path, "/hop");
        EXPECT_TRUE(requests[0].header("Cookie").contains("sid=abc123"));
        EXPECT_EQ(requests[1].path, "/gen/5000");
        EXPECT_EQ(requests[1].header("Host").startsWith(c.host), true);
        EXPECT_EQ(requests[1].header("Cookie").contains("sid=abc123"), c.cookieFollows);
        EXPECT_EQ(requests[1].header("Referer"), kReferer);
        EXPECT_EQ(requests[1].header("User-Agent"), kAgent);
    }
    // Nothing of them lands on disk beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("clip.mp4")});
}
