// Real capture on the loopback device: the capture helper hands what a "browser" (a process that
// is not ours) sends to the packet endpoint, the analyser finds the media addresses in it, and
// the program's own traffic never arrives.
#include "OwnerLookup.h"
#include "core/monitor/DetectionLists.h"
#include "core/monitor/PacketAnalyser.h"
#include "core/monitor/channel/PacketEndpoint.h"
#include "core/monitor/channel/SnifferVC.h"
#include "core/monitor/channel/frmMessage.h"
#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/RtmpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

// The capability sets of a running process, from /proc/<pid>/status ("CapEff" -> "0000...").
QMap<QString, QString> capabilitySets(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QMap<QString, QString> sets;
    if (!status.open(QIODevice::ReadOnly))
        return sets;
    for (const QString& line : QString::fromLatin1(status.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Cap")))
            sets.insert(line.section(QLatin1Char(':'), 0, 0),
                        line.section(QLatin1Char(':'), 1).trimmed());
    return sets;
}

const QString kNoCapabilities = QStringLiteral("0000000000000000");

QString getcap(const QString& file) {
    QProcess p;
    p.start(QStringLiteral("getcap"), {file});
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).section(QLatin1Char(' '), 1).trimmed();
}

// An answer that takes half a second, long enough for the helper to see whose the connection is.
void serveSlowly(HttpServer& server) {
    HttpServer::Response slow;
    slow.body = QByteArray(2000, 'S');
    slow.trickleBytes = 200;
    server.setResponse(QStringLiteral("/slow"), slow);
}

// A server port below the system's range of client ports, as real servers' are. The helper tells a
// connection's client from its server by the opening handshake; where it has not seen that, by the
// lower port, which a random server port would make a coin toss here (and the server end is this
// process's own, which is never delivered).
// A video that lasts a while, as a real transfer does: the helper learns a connection's owner when
// its first payload passes, so a fetch that is over before then is never delivered.
HttpServer::Response trickledClip() {
    HttpServer::Response clip;
    clip.body = QByteArray(20000, 'F');
    clip.contentType = "video/x-flv";
    clip.trickleBytes = 4000;
    return clip;
}

bool listenLow(HttpServer& server) {
    return server.listen(8080) || server.listen();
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
        QObject::connect(m_window.get(), &frmMessage::mOnPacket, [this](const Observation& seen) {
            m_texts << seen.text;
            m_seen << seen;
        });

        m_lists.SetSites();
        m_lists.SetFileTypes(QStringLiteral(".flv;.f4v;.mp4;.mp3;"));
        DetectionLists::SetContentTypeLeft();
        DetectionLists::SetContentType();
        m_analyser = std::make_unique<PacketAnalyser>(m_lists);
        m_analyser->setMonitorSwitch([] { return true; });
        m_analyser->setPopDownloadWindow([this](const QString& url, const QString& playPath) {
            m_offers << Offer{url, playPath};
        });
        QObject::connect(m_window.get(), &frmMessage::mOnPacket,
                         [this](const Observation& seen) { m_analyser->Sniffer1_OnPacket(seen); });
    }

    void TearDown() override {
        if (m_helper) {
            m_helper->terminate();
            m_helper->waitForFinished(5000);
        }
        // Ends with the helper's end of the pair.
        if (m_owners.joinable())
            m_owners.join();
        m_window.reset();
        if (m_oldRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    // Starts the helper for this process; false (and a skip reason) when it may not capture.
    // The helper asks this process which sockets are its own, as Core.dll answers it.
    bool startHelper(const QStringList& arguments, QString* skip) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            ADD_FAILURE() << "socketpair";
            return false;
        }
        m_helper = std::make_unique<QProcess>();
        const int childEnd = pair[1];
        m_helper->setChildProcessModifier([childEnd] { dup2(childEnd, 3); });
        m_helper->start(testsupport::binDir() + QStringLiteral("/vidmora-capture"),
                        QStringList{QStringLiteral("--receiver"),
                                    QString::number(QCoreApplication::applicationPid()),
                                    QStringLiteral("--owner-fd"), QStringLiteral("3")} +
                            arguments);
        ::close(childEnd);
        const int ourEnd = pair[0];
        const pid_t self = static_cast<pid_t>(QCoreApplication::applicationPid());
        m_owners = std::thread([ourEnd, self] { capture::serveOwnerQueries(ourEnd, self); });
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
    std::thread m_owners;
    DetectionLists m_lists;
    std::unique_ptr<PacketAnalyser> m_analyser;
    QStringList m_texts; // the payloads of m_seen
    QList<Observation> m_seen;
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
    ASSERT_TRUE(listenLow(server));
    const HttpServer::Response clip = trickledClip();
    for (const char* path : {"/v/clip.flv", "/v/own-child.flv", "/v/own-nam.flv", "/v/last.flv"})
        server.setResponse(QString::fromLatin1(path), clip);
    // A response naming the site, whose request does not look like a media file: found through
    // the address recorded for its socket.
    HttpServer::Response stream;
    stream.body = QByteArray(5000, 'M');
    stream.contentType = "video/mp4";
    stream.trickleBytes = 1000;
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
    const Observation request =
        m_seen.value(m_texts.indexOf(m_texts.filter(QStringLiteral("GET /v/clip.flv")).value(0)));
    EXPECT_EQ(request.source, Observation::Source::Capture);
    EXPECT_EQ(request.port, server.port());
    EXPECT_EQ(request.server, QStringLiteral("127.0.0.1"));
    EXPECT_GT(request.handle, 0);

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

// On a loopback device the helper takes each segment once, by its direction, which only the
// kernel knows. The first connection after the start must be told from its handshake like any
// other: here the server's port lies above every client port, so a guess by the lower port would
// take this process's end of it for the browser's, and never deliver it.
TEST_F(Capture, TheFirstConnectionOnLoopbackIsToldByItsHandshake) {
    HttpServer server;
    if (!server.listen(62000))
        GTEST_SKIP() << "port 62000 is taken here";
    server.setResponse(QStringLiteral("/v/first.flv"), trickledClip());
    START_HELPER(QStringList{QStringLiteral("--device"), QStringLiteral("lo")});

    const QString url = server.url(QStringLiteral("/v/first.flv"));
    curlDetached(url);
    EXPECT_TRUE(waitFor(
        [&] {
            return m_offers.contains(Offer{url, QString()});
        },
        30000))
        << m_texts.join(QLatin1Char('\n')).toStdString();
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
    ASSERT_TRUE(listenLow(server));
    serveSlowly(server);
    {
        // The control owns its own message window; the fixture's stays unused.
        m_window.reset();
        SnifferVC Sniffer1;
        QStringList packets;
        QObject::connect(&Sniffer1, &SnifferVC::OnPacket,
                         [&](const Observation& cPacket) { packets << cPacket.text; });
        Sniffer1.setSniffing(true);
        if (!messages.isEmpty() && ::getuid() != 0) {
            setUserMessageHandler(previous);
            GTEST_SKIP() << "cannot capture here: " << messages[0].toStdString();
        }
        ASSERT_TRUE(messages.isEmpty()) << messages[0].toStdString();
        curlDetached(server.url(QStringLiteral("/slow?before")));
        ASSERT_TRUE(waitFor(
            [&] { return packets.filter(QStringLiteral("GET /slow?before")).size() == 1; }, 10000))
            << packets.size() << " packets, server saw " << server.requests().size()
            << " requests: " << packets.join(QLatin1Char('|')).left(2000).toStdString();

        Sniffer1.setSniffing(false);
        curlDetached(server.url(QStringLiteral("/slow?after")));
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

TEST_F(Capture, TheBuildGrantsOnlyCapNetRawAndTheReadyHelperHoldsNoCapabilities) {
    const QString granted = getcap(testsupport::binDir() + QStringLiteral("/vidmora-capture"));
    // A build run as root grants the capability itself; otherwise it may not be there at all.
    if (::getuid() == 0 || !granted.isEmpty()) {
        EXPECT_EQ(granted.toStdString(), "cap_net_raw=ep");
    }
    START_HELPER(QStringList{QStringLiteral("--device"), QStringLiteral("lo")});
    const QMap<QString, QString> sets = capabilitySets(m_helper->processId());
    ASSERT_FALSE(sets.isEmpty());
    for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
        EXPECT_EQ(sets.value(QLatin1String(set)), kNoCapabilities) << set;
    // Run as root, the helper may also shut the way back: nothing is left to regain.
    if (::getuid() == 0) {
        EXPECT_EQ(sets.value(QStringLiteral("CapBnd")), kNoCapabilities);
    }
}

// The helper as any user of the machine may run it, with the capabilities of the build: it hands
// its receiver that user's traffic and never root's.
class CaptureAsAnotherUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        m_caps = getcap(testsupport::binDir() + QStringLiteral("/vidmora-capture"));
        ASSERT_FALSE(m_caps.isEmpty()) << "the build did not grant the helper its capability";
        // A folder the user can reach, whatever the build folder's permissions.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ReadOther |
                                                QFile::ExeOther);
        m_helper = m_dir.file(QStringLiteral("vidmora-capture"));
        ASSERT_TRUE(
            QFile::copy(testsupport::binDir() + QStringLiteral("/vidmora-capture"), m_helper));
        QFile::setPermissions(m_helper, QFile::permissions(m_helper) | QFile::ExeOther);
        ASSERT_EQ(QProcess::execute(QStringLiteral("setcap"), {m_caps, m_helper}), 0);
        m_receiverProgram = m_dir.file(QStringLiteral("capture_receiver"));
        ASSERT_TRUE(
            QFile::copy(testsupport::binDir() + QStringLiteral("/../tests-bin/capture_receiver"),
                        m_receiverProgram));
        QFile::setPermissions(m_receiverProgram,
                              QFile::permissions(m_receiverProgram) | QFile::ExeOther);
        const QString runtime = m_dir.file(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkdir(runtime));
        ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody"), runtime}),
                  0);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

        m_receiver.setProcessEnvironment(m_environment);
        m_receiver.start(QStringLiteral("setpriv"), asNobody({m_receiverProgram}));
        ASSERT_TRUE(waitFor([&] { return m_receiver.canReadLine(); }, 10000))
            << m_receiver.readAllStandardError().toStdString();
        const QByteArray first = m_receiver.readLine().trimmed();
        ASSERT_TRUE(first.startsWith("listening ")) << first.toStdString();
        m_receiverPid = QString::fromLatin1(first.mid(10));
    }

    void TearDown() override {
        for (QProcess* p : {&m_capture, &m_receiver}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            p->closeWriteChannel();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
    }

    static QStringList asNobody(const QStringList& command) {
        return QStringList{QStringLiteral("--reuid"), QStringLiteral("nobody"),
                           QStringLiteral("--regid"), QStringLiteral("nogroup"),
                           QStringLiteral("--clear-groups")} +
               command;
    }

    QStringList helperArguments(const QString& device) const {
        return {m_helper, QStringLiteral("--receiver"), m_receiverPid, QStringLiteral("--device"),
                device};
    }

    QStringList received() {
        while (m_receiver.canReadLine())
            m_lines << QString::fromLatin1(m_receiver.readLine());
        return m_lines;
    }

    testsupport::TempDir m_dir;
    QString m_caps;
    QString m_helper;
    QString m_receiverProgram;
    QProcessEnvironment m_environment;
    QProcess m_receiver;
    QString m_receiverPid;
    QProcess m_capture;
    QStringList m_lines;
};

TEST_F(CaptureAsAnotherUser, OnlyTheUsersOwnTrafficIsDelivered) {
    HttpServer server;
    ASSERT_TRUE(listenLow(server));
    serveSlowly(server);
    m_capture.setProcessEnvironment(m_environment);
    m_capture.start(QStringLiteral("setpriv"), asNobody(helperArguments(QStringLiteral("lo"))));
    ASSERT_TRUE(waitFor([&] { return m_capture.canReadLine(); }, 10000))
        << m_capture.readAllStandardError().toStdString();
    ASSERT_EQ(m_capture.readLine(), "ready\n");
    const QMap<QString, QString> sets = capabilitySets(m_capture.processId());
    EXPECT_EQ(sets.value(QStringLiteral("CapEff")), kNoCapabilities);
    EXPECT_EQ(sets.value(QStringLiteral("CapPrm")), kNoCapabilities);

    // Root's fetch first, the user's after it: texts come in the order of capture, so once the
    // user's is in, root's would be too.
    curlDetached(server.url(QStringLiteral("/slow?made-by-root")));
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }, 10000));
    ASSERT_TRUE(QProcess::startDetached(
        QStringLiteral("setpriv"),
        asNobody({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"),
                  QStringLiteral("/dev/null"), server.url(QStringLiteral("/slow?made-by-user"))})));
    ASSERT_TRUE(waitFor(
        [&] { return !received().filter(QStringLiteral("?made-by-user")).isEmpty(); }, 10000))
        << m_capture.readAllStandardError().toStdString();
    EXPECT_EQ(received().filter(QStringLiteral("GET /slow?made-by-user")).size(), 1);
    EXPECT_TRUE(received().filter(QStringLiteral("made-by-root")).isEmpty())
        << received().join(QString()).toStdString();
}

TEST_F(CaptureAsAnotherUser, DevicesOtherThanNetworkInterfacesAreRefused) {
    for (const char* device : {"nfqueue:0", "dbus", "../x", "usbmon1", "nflog"}) {
        QProcess helper;
        helper.setProcessEnvironment(m_environment);
        helper.start(QStringLiteral("setpriv"), asNobody(helperArguments(QLatin1String(device))));
        ASSERT_TRUE(helper.waitForFinished(10000)) << device;
        EXPECT_EQ(helper.exitCode(), 2) << device;
        const QString error = QString::fromLocal8Bit(helper.readAllStandardError());
        EXPECT_TRUE(
            error.contains(QStringLiteral("refused device \"%1\"").arg(QLatin1String(device))))
            << device << ": " << error.toStdString();
        EXPECT_TRUE(helper.readAllStandardOutput().isEmpty()) << device;
    }
}

namespace {

QString namespaceOf(const QString& pid) {
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(pid));
}

// Runs a command given as words split at spaces.
bool run(const QString& command) {
    QStringList words = command.split(QLatin1Char(' '));
    const QString program = words.takeFirst();
    return QProcess::execute(program, words) == 0;
}

sockaddr_in6 ipv6(const char* address, uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, address, &a.sin6_addr);
    return a;
}

int listenOn(const char* address, uint16_t port) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 a = ipv6(address, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A connection of this process (root, the victim) to address:port; its local port, or 0.
uint16_t connectTo(const char* address, uint16_t port, std::vector<int>& sockets) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockets.push_back(fd);
    sockaddr_in6 a = ipv6(address, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return 0;
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin6_port);
}

} // namespace

// A second user of the machine runs the helper for themself and plants sockets in the victim's
// (root's) IPv6 connections, as anybody may: IPV6_FREEBIND, bound to the remote peer's address and
// port, connecting to the victim's local address and port. The socket stays in SYN-SENT and is
// theirs. The peer lies behind a veth pair in a network namespace of its own; the victim also
// talks over lo.
class CaptureAgainstAPlantedSocket : public CaptureAsAnotherUser {
protected:
    static constexpr const char* kHere = "fd00:24::1";
    static constexpr const char* kPeer = "fd00:24::2";
    static constexpr uint16_t kPeerPort = 65000; // above every client port: the lower port guess
    static constexpr uint16_t kLoopbackPort = 65001; // takes the victim's end for the server

    void SetUp() override {
        CaptureAsAnotherUser::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (namespaceOf(QStringLiteral("self")) == namespaceOf(QStringLiteral("1")))
            GTEST_SKIP() << "needs a network namespace of its own (tests/netns.sh)";
        m_attackerProgram = m_dir.file(QStringLiteral("capture_attacker"));
        ASSERT_TRUE(
            QFile::copy(testsupport::binDir() + QStringLiteral("/../tests-bin/capture_attacker"),
                        m_attackerProgram));
        QFile::setPermissions(m_attackerProgram,
                              QFile::permissions(m_attackerProgram) | QFile::ExeOther);

        // The peer's namespace, held by a process that sleeps in it.
        m_peer.start(QStringLiteral("unshare"),
                     {QStringLiteral("--net"), QStringLiteral("sleep"), QStringLiteral("120")});
        ASSERT_TRUE(m_peer.waitForStarted(10000));
        const QString peerPid = QString::number(m_peer.processId());
        ASSERT_TRUE(waitFor(
            [&] {
                const QString ns = namespaceOf(peerPid);
                return !ns.isEmpty() && ns != namespaceOf(QStringLiteral("self"));
            },
            10000));
        ASSERT_TRUE(run(
            QStringLiteral("ip link add vma24 type veth peer name vmb24 netns %1").arg(peerPid)));
        ASSERT_TRUE(
            run(QStringLiteral("ip -6 addr add %1/64 dev vma24 nodad").arg(QLatin1String(kHere))));
        ASSERT_TRUE(run(QStringLiteral("ip link set vma24 up")));
        const QString inPeer = QStringLiteral("nsenter --net=/proc/%1/ns/net ip ").arg(peerPid);
        ASSERT_TRUE(run(inPeer + QStringLiteral("link set lo up")));
        ASSERT_TRUE(
            run(inPeer +
                QStringLiteral("-6 addr add %1/64 dev vmb24 nodad").arg(QLatin1String(kPeer))));
        ASSERT_TRUE(run(inPeer + QStringLiteral("link set vmb24 up")));
        // The peer's server: a socket made in its namespace.
        std::thread([&] {
            const int ns = ::open(QStringLiteral("/proc/%1/ns/net").arg(peerPid).toLocal8Bit(),
                                  O_RDONLY | O_CLOEXEC);
            if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0)
                m_sockets.push_back(listenOn(kPeer, kPeerPort));
            if (ns >= 0)
                ::close(ns);
        }).join();
        ASSERT_EQ(m_sockets.size(), 1u);
        ASSERT_GE(m_sockets.back(), 0);
        m_sockets.push_back(listenOn("::1", kLoopbackPort));
        ASSERT_GE(m_sockets.back(), 0) << "no IPv6 on lo";

        m_attacker.start(QStringLiteral("setpriv"), asNobody({m_attackerProgram}));
        ASSERT_TRUE(m_attacker.waitForStarted(10000));
    }

    void TearDown() override {
        for (int fd : m_sockets)
            if (fd >= 0)
                ::close(fd);
        for (QProcess* p : {&m_attacker, &m_peer}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->closeWriteChannel();
            p->kill();
            p->waitForFinished(5000);
        }
        // Usually gone with the peer's namespace.
        if (QFile::exists(QStringLiteral("/sys/class/net/vma24")))
            run(QStringLiteral("ip link del vma24"));
        CaptureAsAnotherUser::TearDown();
    }

    // One command to the attacker; its answer.
    QString attacker(const QString& command) {
        m_attacker.write(command.toLatin1() + '\n');
        if (!waitFor([&] { return m_attacker.canReadLine(); }, 10000))
            return QStringLiteral("no answer: ") +
                   QString::fromLocal8Bit(m_attacker.readAllStandardError());
        return QString::fromLatin1(m_attacker.readLine()).trimmed();
    }

    QString m_attackerProgram;
    QProcess m_attacker;
    QProcess m_peer;
    std::vector<int> m_sockets;
};

TEST_F(CaptureAgainstAPlantedSocket, NothingOfAnotherUsersConnectionIsDeliveredOverIpv6) {
    // Established before the helper starts, so it sees no handshake: the lower port, the
    // victim's, is taken for the server.
    const uint16_t before = connectTo(kPeer, kPeerPort, m_sockets);
    ASSERT_NE(before, 0);
    EXPECT_EQ(attacker(QStringLiteral("plant %1 %2 %3 %4")
                           .arg(QLatin1String(kPeer))
                           .arg(kPeerPort)
                           .arg(QLatin1String(kHere))
                           .arg(before)),
              QStringLiteral("ok"));

    m_capture.setProcessEnvironment(m_environment);
    m_capture.start(QStringLiteral("setpriv"), asNobody(helperArguments(QStringLiteral("any"))));
    ASSERT_TRUE(waitFor([&] { return m_capture.canReadLine(); }, 10000))
        << m_capture.readAllStandardError().toStdString();
    ASSERT_EQ(m_capture.readLine(), "ready\n");

    // Opened while the helper runs: it sees the handshake, then the planted socket's SYN.
    const uint16_t after = connectTo(kPeer, kPeerPort, m_sockets);
    ASSERT_NE(after, 0);
    EXPECT_EQ(attacker(QStringLiteral("plant %1 %2 %3 %4")
                           .arg(QLatin1String(kPeer))
                           .arg(kPeerPort)
                           .arg(QLatin1String(kHere))
                           .arg(after)),
              QStringLiteral("ok"));
    // Over lo the server's end holds the ports: the kernel refuses the planted one, if it gets
    // that far. The victim's connection is tried all the same.
    const uint16_t local = connectTo("::1", kLoopbackPort, m_sockets);
    ASSERT_NE(local, 0);
    attacker(QStringLiteral("plant ::1 %1 ::1 %2").arg(kLoopbackPort).arg(local));

    const QByteArray request = "GET /account HTTP/1.1\r\nHost: mail.example\r\n"
                               "Cookie: session=victim-secret\r\n\r\n";
    for (size_t i = m_sockets.size() - 3; i < m_sockets.size(); ++i)
        ASSERT_EQ(::send(m_sockets[i], request.constData(), static_cast<size_t>(request.size()),
                         MSG_NOSIGNAL),
                  request.size());

    // The attacker's own connections, over the veth pair and over lo, come after the victim's
    // requests in the capture: once they are in, the victim's would be too.
    EXPECT_EQ(
        attacker(
            QStringLiteral("send %1 %2 own-over-veth").arg(QLatin1String(kPeer)).arg(kPeerPort)),
        QStringLiteral("ok"));
    EXPECT_EQ(attacker(QStringLiteral("send ::1 %1 own-over-lo").arg(kLoopbackPort)),
              QStringLiteral("ok"));
    EXPECT_TRUE(waitFor(
        [&] {
            return !received().filter(QStringLiteral("own-over-veth")).isEmpty() &&
                   !received().filter(QStringLiteral("own-over-lo")).isEmpty();
        },
        10000))
        << received().join(QString()).toStdString()
        << m_capture.readAllStandardError().toStdString();
    EXPECT_TRUE(received().filter(QStringLiteral("victim-secret")).isEmpty())
        << received().join(QString()).toStdString();
}
