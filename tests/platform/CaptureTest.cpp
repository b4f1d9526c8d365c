// Real capture on the loopback device: the capture helper hands what a "browser" (a process that
// is not ours) sends to the packet endpoint, the analyser finds the media addresses in it, and
// the program's own traffic never arrives.
#include "monitor/DetectionLists.h"
#include "monitor/PacketAnalyser.h"
#include "monitor/channel/PacketEndpoint.h"
#include "monitor/channel/SnifferVC.h"
#include "monitor/channel/frmMessage.h"
#include "startup/AppPath.h"
#include "startup/UserMessage.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/RtmpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

using testsupport::HttpServer;
using testsupport::waitFor;

namespace {

const QString kReferer = QStringLiteral("Referer: http://www.korvala.com/watch?v=1");

struct Offer {
    QString url;
    QString playPath;
    bool operator==(const Offer& o) const { return url == o.url && playPath == o.playPath; }
};

[[maybe_unused]] void PrintTo(const Offer& o, std::ostream* os) {
    *os << "(" << o.url.toStdString() << ", " << o.playPath.toStdString() << ")";
}

// Another program on this machine, as a browser is: started detached, so it is no child of the
// receiving process.
void browse(const QString& program, const QStringList& arguments) {
    ASSERT_TRUE(QProcess::startDetached(program, arguments)) << program.toStdString();
}

void curlDetached(const QString& url) {
    browse(QStringLiteral("curl"),
           {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-H"), kReferer, url});
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        m_window = std::make_unique<frmMessage>();
        ASSERT_TRUE(m_window->endpoint()->isOpen());
        QObject::connect(m_window.get(), &frmMessage::mOnPacket,
                         [this](const QString& text) { m_texts << text; });

        m_lists.SetSites();
        m_lists.SetFileTypes(QStringLiteral(".flv;.f4v;.mp4;.mp3;"));
        DetectionLists::SetContentTypeLeft();
        DetectionLists::SetContentType();
        m_analyser = std::make_unique<PacketAnalyser>(m_lists);
        m_analyser->setMonitorSwitch([] { return true; });
        m_analyser->setYield([] { QCoreApplication::processEvents(); });
        m_analyser->setPopDownloadWindow([this](const QString& url, const QString& playPath) {
            m_offers << Offer{url, playPath};
        });
        QObject::connect(m_window.get(), &frmMessage::mOnPacket,
                         [this](const QString& text) { m_analyser->Sniffer1_OnPacket(text); });
    }

    void TearDown() override {
        if (m_helper) {
            m_helper->terminate();
            m_helper->waitForFinished(5000);
        }
        m_window.reset();
        if (m_oldRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    // Starts the helper for this process; false (and a skip reason) when it may not capture.
    bool startHelper(const QStringList& arguments, QString* skip) {
        m_helper = std::make_unique<QProcess>();
        m_helper->start(testsupport::binDir() + QStringLiteral("/vidmora-capture"),
                        QStringList{QStringLiteral("--receiver"),
                                    QString::number(QCoreApplication::applicationPid())} +
                            arguments);
        bool ready = waitFor(
            [&] { return m_helper->canReadLine() || m_helper->state() == QProcess::NotRunning; });
        if (ready && m_helper->readLine() == "ready\n")
            return true;
        m_helper->waitForFinished(2000);
        QString error = QString::fromLocal8Bit(m_helper->readAllStandardError());
        if (m_helper->exitCode() == 4 && ::getuid() != 0)
            *skip = error;
        ADD_FAILURE_IF_NOT_SKIPPED(skip, error);
        return false;
    }

    static void ADD_FAILURE_IF_NOT_SKIPPED(QString* skip, const QString& error) {
        if (skip->isEmpty())
            ADD_FAILURE() << "the capture helper did not start: " << error.toStdString();
    }

    int textsContaining(const QString& part) const {
        int n = 0;
        for (const QString& t : m_texts)
            n += t.contains(part) ? 1 : 0;
        return n;
    }

    testsupport::TempDir m_runtime;
    QByteArray m_oldRuntime;
    std::unique_ptr<frmMessage> m_window;
    std::unique_ptr<QProcess> m_helper;
    DetectionLists m_lists;
    std::unique_ptr<PacketAnalyser> m_analyser;
    QStringList m_texts;
    QList<Offer> m_offers;
};

#define START_HELPER(...)                                                                          \
    do {                                                                                           \
        QString skip;                                                                              \
        if (!startHelper(__VA_ARGS__, &skip)) {                                                    \
            if (!skip.isEmpty())                                                                   \
                GTEST_SKIP() << "cannot capture here: " << skip.toStdString();                     \
            return;                                                                                \
        }                                                                                          \
    } while (0)

} // namespace

TEST_F(Capture, HttpFromABrowserIsOfferedOnceAndTheProgramsOwnFetchesAreNotDelivered) {
    HttpServer server;
    ASSERT_TRUE(server.listen());
    HttpServer::Response clip;
    clip.body = QByteArray(20000, 'F');
    clip.contentType = "video/x-flv";
    for (const char* path : {"/v/clip.flv", "/v/own-child.flv", "/v/own-nam.flv", "/v/last.flv"})
        server.setResponse(QString::fromLatin1(path), clip);
    // A response naming the site, whose request does not look like a media file: found through
    // the address recorded for its socket.
    HttpServer::Response stream;
    stream.body = QByteArray(5000, 'M');
    stream.contentType = "video/mp4";
    stream.headers = {{"Access-Control-Allow-Origin", "http://www.korvala.com"}};
    server.setResponse(QStringLiteral("/v/stream"), stream);

    START_HELPER(QStringList{}); // the device "any", where loopback frames are seen twice

    const QString clipUrl = server.url(QStringLiteral("/v/clip.flv"));
    curlDetached(clipUrl);
    ASSERT_TRUE(waitFor(
        [&] {
            return m_offers.contains(Offer{clipUrl, QString()});
        },
        10000))
        << m_texts.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(waitFor([&] { return textsContaining(QStringLiteral("FFFFFFFFFF")) > 0; }));
    EXPECT_EQ(textsContaining(QStringLiteral("GET /v/clip.flv HTTP/1.1")), 1);
    const QString request = m_texts.filter(QStringLiteral("GET /v/clip.flv")).value(0);
    EXPECT_EQ(request.left(20),
              QStringLiteral("%1").arg(server.port(), -5) + QStringLiteral("127.0.0.1      "));
    EXPECT_EQ(request.mid(20, 14), QStringLiteral("socketHandle: "));

    const QString streamUrl = server.url(QStringLiteral("/v/stream?id=7"));
    curlDetached(streamUrl);
    ASSERT_TRUE(waitFor(
        [&] {
            return m_offers.contains(Offer{streamUrl, QString()});
        },
        10000))
        << m_texts.join(QLatin1Char('\n')).toStdString();

    // The program's own fetches: by a child process and by the process itself.
    QProcess child;
    child.start(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                 QStringLiteral("-H"), kReferer, server.url(QStringLiteral("/v/own-child.flv"))});
    ASSERT_TRUE(waitFor([&] { return child.state() == QProcess::NotRunning; }, 10000));
    QNetworkAccessManager manager;
    QNetworkRequest ownRequest(QUrl(server.url(QStringLiteral("/v/own-nam.flv"))));
    ownRequest.setRawHeader("Referer", "http://www.korvala.com/watch?v=1");
    QNetworkReply* reply = manager.get(ownRequest);
    ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }, 10000));
    reply->deleteLater();
    EXPECT_EQ(server.requests().size(), 4);

    // Texts arrive in the order of capture: once the next browser's request is in, anything of
    // the program's own fetches would be too.
    const QString lastUrl = server.url(QStringLiteral("/v/last.flv"));
    curlDetached(lastUrl);
    ASSERT_TRUE(waitFor([&] { return m_offers.contains(Offer{lastUrl, QString()}); }, 10000));
    EXPECT_EQ(textsContaining(QStringLiteral("own-")), 0)
        << m_texts.filter(QStringLiteral("own-")).join(QLatin1Char('\n')).toStdString();
    // Other tests may browse meanwhile; only this server's addresses count.
    int ours = 0;
    for (const Offer& o : m_offers)
        ours += o.url.startsWith(server.url(QString())) ? 1 : 0;
    EXPECT_EQ(ours, 3);
}

TEST_F(Capture, RtmpFromAPlayerIsOfferedWithItsPlayPath) {
    testsupport::RtmpServer server;
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    START_HELPER(QStringList{QStringLiteral("--device"), QStringLiteral("lo")});

    testsupport::TempDir out;
    browse(QStringLiteral("rtmpdump"),
           {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("rtmp://127.0.0.1/vod"),
            QStringLiteral("-y"), QStringLiteral("clip.flv"), QStringLiteral("-o"),
            out.file(QStringLiteral("clip.flv"))});
    const Offer expected{QStringLiteral("rtmp://127.0.0.1/vod/clip.flv"),
                         QStringLiteral("clip.flv")};
    ASSERT_TRUE(waitFor([&] { return m_offers.contains(expected); }, 15000))
        << m_texts.size() << " texts";
    EXPECT_EQ(m_offers.count(expected), 1);
}

TEST_F(Capture, CoreLibraryStartsTheHelperAndNothingArrivesAfterEndHook) {
    setAppPath(testsupport::binDir());
    qputenv("VIDMORA_CAPTURE_DEVICE", "lo");
    QStringList messages;
    auto previous = setUserMessageHandler([&](const UserMessage& m) {
        messages << m.text;
        return MessageAnswer::Ok;
    });
    HttpServer server;
    ASSERT_TRUE(server.listen());
    {
        // The control owns its own message window; the fixture's stays unused.
        m_window.reset();
        SnifferVC Sniffer1;
        QStringList packets;
        QObject::connect(&Sniffer1, &SnifferVC::OnPacket,
                         [&](const QString& cPacket) { packets << cPacket; });
        Sniffer1.setSniffing(true);
        if (!messages.isEmpty() && ::getuid() != 0) {
            setUserMessageHandler(previous);
            GTEST_SKIP() << "cannot capture here: " << messages[0].toStdString();
        }
        ASSERT_TRUE(messages.isEmpty()) << messages[0].toStdString();
        curlDetached(server.url(QStringLiteral("/gen/100?before")));
        ASSERT_TRUE(waitFor(
            [&] { return packets.filter(QStringLiteral("GET /gen/100?before")).size() == 1; },
            10000));

        Sniffer1.setSniffing(false);
        curlDetached(server.url(QStringLiteral("/gen/100?after")));
        ASSERT_TRUE(waitFor(
            [&] { return server.requests().size() == 2 && server.requests().last().complete; },
            10000));
        waitFor([] { return false; }, 300); // let anything still under way arrive
        EXPECT_TRUE(packets.filter(QStringLiteral("?after")).isEmpty());
        EXPECT_EQ(Sniffer1.mfrmMessage()->endpoint()->connectionCount(), 0);
    }
    qunsetenv("VIDMORA_CAPTURE_DEVICE");
    setUserMessageHandler(previous);
    setAppPath(QString());
}
