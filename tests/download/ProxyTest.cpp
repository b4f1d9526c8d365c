#include "core/settings/AppPath.h"
#include "core/settings/OptionValues.h"
#include "core/transfer/DownloaderIII.h"
#include "core/transfer/NetworkProxy.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// A port nothing listens on (in the test's own network namespace nothing else takes it).
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The distribution's tinyproxy on a loopback port, logging every request it forwards.
class Tinyproxy {
public:
    bool start() {
        m_port = closedPort();
        const QString config = m_dir.file(QStringLiteral("tinyproxy.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nLogFile \"%2\"\n"
                                  "LogLevel Info\nMaxClients 20\n")
                       .arg(m_port)
                       .arg(logPath())
                       .toUtf8());
        file.close();
        m_process.start(QStringLiteral("tinyproxy"),
                        {QStringLiteral("-d"), QStringLiteral("-c"), config});
        if (!m_process.waitForStarted())
            return false;
        return waitFor(
            [this] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, m_port);
                return socket.waitForConnected(200);
            },
            20000);
    }
    ~Tinyproxy() {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QByteArray log() const {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString logPath() const { return m_dir.file(QStringLiteral("tinyproxy.log")); }
    TempDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// How one transfer or probe ended.
struct Outcome {
    bool complete = false;
    QString error;
    ByteCount size;
};

Outcome download(const QString& url, const QString& target) {
    DownloaderIII downloader;
    Outcome outcome;
    bool ended = false;
    QObject::connect(&downloader, &DownloaderIII::DownloadComplete, [&] {
        outcome.complete = true;
        ended = true;
    });
    QObject::connect(&downloader, &DownloaderIII::DownloadError, [&](const QString& e) {
        outcome.error = e;
        ended = true;
    });
    downloader.BeginDownload(url, target);
    waitFor([&] { return ended; }, 60000);
    return outcome;
}

ByteCount probe(const QString& url) {
    DownloaderIII downloader;
    bool answered = false;
    QObject::connect(&downloader, &DownloaderIII::DownloadProgress, [&] { answered = true; });
    downloader.GetURLFileSize(url);
    waitFor([&] { return answered; }, 30000);
    return downloader.FileSize();
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }
    void TearDown() override {
        proxy::apply({});
        qunsetenv("http_proxy");
    }
    HttpServer server;
    TempDir dir;
};

TEST(ProxyAddress, OnlySchemeHostAndPortAreTaken) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"http://127.0.0.1:3128", true},
        {"socks5://proxy.example:1080", true},
        {"HTTP://proxy.example:8080/", true},
        {"http://proxy.example", false}, // no port
        {"proxy.example:3128", false},   // no scheme
        {"https://proxy.example:3128", false},
        {"socks4://proxy.example:1080", false},
        {"http://user:secret@proxy.example:3128", false}, // never kept in the settings file
        {"http://proxy.example:3128/path", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(options::isValidProxyAddress(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(ProxyChoice, GivesEachClientItsOwnForm) {
    const QUrl http(QStringLiteral("http://media.example/a.flv"));
    const QUrl rtmp(QStringLiteral("rtmp://media.example/vod"));
    const struct {
        proxy::Mode mode;
        const char* address;
        const char* described; // for the HTTP address
        QStringList rtmpTool;
        QStringList ffmpeg;
    } cases[] = {
        {proxy::Mode::None, "http://127.0.0.1:3128", "", {}, {}},
        {proxy::Mode::Manual,
         "http://127.0.0.1:3128",
         "http://127.0.0.1:3128",
         {},
         {QStringLiteral("-http_proxy"), QStringLiteral("http://127.0.0.1:3128")}},
        {proxy::Mode::Manual,
         "socks5://10.1.2.3:1080",
         "socks5://10.1.2.3:1080",
         {QStringLiteral("-S"), QStringLiteral("10.1.2.3:1080")},
         {}},
    };
    for (const auto& c : cases) {
        proxy::apply({c.mode, QString::fromUtf8(c.address)});
        EXPECT_EQ(proxy::describe(proxy::forUrl(http)), QString::fromUtf8(c.described))
            << c.address;
        EXPECT_EQ(proxy::rtmpToolArguments(rtmp), c.rtmpTool) << c.address;
        EXPECT_EQ(proxy::ffmpegArguments(http), c.ffmpeg) << c.address;
        EXPECT_TRUE(proxy::unusableAddress().isEmpty());
    }
    proxy::apply({proxy::Mode::Manual, QStringLiteral("http://user:pw@127.0.0.1:3128")});
    EXPECT_FALSE(proxy::unusableAddress().isEmpty());
    EXPECT_NE(proxy::forUrl(http).type(), QNetworkProxy::NoProxy) << "never around the proxy";
    proxy::apply({});
}

TEST_F(ProxyTest, ManualProxyCarriesProbeAndTransfer) {
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.start());
    proxy::apply({proxy::Mode::Manual, tinyproxy.address()});
    const qint64 size = 3 * 1024 * 1024 + 17;
    const QString url = server.url(QStringLiteral("/gen/%1").arg(size));

    EXPECT_EQ(probe(url), ByteCount::fromBytes(size));
    const QString target = dir.file(QStringLiteral("through-proxy.bin"));
    const Outcome outcome = download(url, target);
    ASSERT_TRUE(outcome.complete) << outcome.error.toStdString();
    EXPECT_TRUE(dir.read(QStringLiteral("through-proxy.bin")) == HttpServer::patternBytes(0, size));

    const QByteArray request = "GET " + url.toUtf8() + " HTTP/1.1";
    EXPECT_TRUE(waitFor([&] { return tinyproxy.log().count(request) >= 2; }))
        << "the probe and the transfer: " << tinyproxy.log().toStdString();
    for (const auto& r : server.requests())
        EXPECT_TRUE(r.header("Via").contains("tinyproxy")) << r.target.toStdString();
}

// The system's proxy is what the environment names; "none" ignores it.
TEST_F(ProxyTest, SystemSettingsFollowTheEnvironmentAndNoneGoesDirect) {
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.start());
    qputenv("http_proxy", tinyproxy.address().toUtf8());
    const QString url = server.url(QStringLiteral("/gen/1000"));
    const QByteArray request = "GET " + url.toUtf8() + " HTTP/1.1";

    proxy::apply({proxy::Mode::None, QString()});
    ASSERT_TRUE(download(url, dir.file(QStringLiteral("direct.bin"))).complete);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().at(0).header("Via").isEmpty());

    proxy::apply({proxy::Mode::System, QString()});
    ASSERT_TRUE(download(url, dir.file(QStringLiteral("system.bin"))).complete);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requests().at(1).header("Via").contains("tinyproxy"));
    EXPECT_EQ(tinyproxy.log().count(request), 1);
}

TEST_F(ProxyTest, ProxyThatCannotBeUsedEndsTheTransferNamingIt) {
    const quint16 port = closedPort();
    const QString http = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString socks = QStringLiteral("socks5://127.0.0.1:%1").arg(port);
    const QString unresolvable = QStringLiteral("http://no-such-proxy.invalid:3128");
    const QString unusable = QStringLiteral("http://127.0.0.1");
    for (const QString& address : {http, socks, unresolvable, unusable}) {
        proxy::apply({proxy::Mode::Manual, address});
        const Outcome outcome =
            download(server.url(QStringLiteral("/gen/1000")), dir.file(QStringLiteral("x.bin")));
        EXPECT_FALSE(outcome.complete) << address.toStdString();
        EXPECT_TRUE(outcome.error.contains(address)) << outcome.error.toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing went around the proxy";
}

// The tool is asked to go through the proxy (it connects there) and its failure names it.
TEST_F(ProxyTest, RtmpToolGoesThroughTheSocksProxyAndItsFailureNamesIt) {
    setAppPath(testsupport::binDir());
    QTcpServer socksProxy; // refuses every request by closing the connection
    ASSERT_TRUE(socksProxy.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&socksProxy, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = socksProxy.nextPendingConnection()) {
            ++connections;
            socket->abort();
            socket->deleteLater();
        }
    });
    const QString proxyAddress = QStringLiteral("127.0.0.1:%1").arg(socksProxy.serverPort());
    proxy::apply({proxy::Mode::Manual, QStringLiteral("socks5://") + proxyAddress});
    DownloaderIII downloader;
    QString error;
    QObject::connect(&downloader, &DownloaderIII::DownloadError,
                     [&](const QString& e) { error = e; });
    downloader.BeginDownload(QStringLiteral("rtmp://127.0.0.1:%1/vod").arg(closedPort()),
                             dir.file(QStringLiteral("clip.flv")), QStringLiteral("clip"));
    EXPECT_TRUE(testsupport::waitFor([&] { return !downloader.toolRunning(); }, 60000));
    setAppPath(QString());
    EXPECT_GE(connections, 1);
    EXPECT_TRUE(error.contains(QStringLiteral("SOCKS proxy ") + proxyAddress))
        << error.toStdString();
}

} // namespace
