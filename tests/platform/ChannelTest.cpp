// The packet channel: the endpoints, the message window, the monitor control with its hook, the
// start timer and the monitor switch.
#include "core/monitor/ObservationRecord.h"
#include "core/monitor/channel/ContentTypeReceiver.h"
#include "core/monitor/channel/FrameReader.h"
#include "core/monitor/channel/MonitorSwitch.h"
#include "core/monitor/channel/PacketEndpoint.h"
#include "core/monitor/channel/SnifferStart.h"
#include "core/monitor/channel/SnifferVC.h"
#include "core/monitor/channel/frmMessage.h"
#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QtEndian>

#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::waitFor;

namespace {

// Builds a frame as the reader expects it: a four-byte big-endian length, then the bytes. For
// "first" that is 00 00 00 05 followed by the five letters, nine bytes in all.
QByteArray frame(const QByteArray& text) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(text.size()), out.data());
    return out + text;
}

// A captured segment's record, framed, as the capture helper sends it.
QByteArray recordFrame(qint32 handle, const QByteArray& payload) {
    observation::Record record;
    record.port = 80;
    const uint8_t loopback[] = {127, 0, 0, 1};
    record.setAddress(loopback, sizeof loopback);
    record.connection = handle;
    // The payload is only a view into the caller's bytes, so the record is framed within this call
    // while those bytes still exist.
    record.payload = std::string_view(payload.constData(), size_t(payload.size()));
    std::string out;
    observation::appendFramed(out, record);
    return QByteArray(out.data(), qsizetype(out.size()));
}

// Wraps a text in an otherwise default Observation, so the message window can be fed directly
// without going through the endpoint.
Observation seen(const QString& text) {
    Observation observation;
    observation.text = text;
    return observation;
}

// The helper program must sit next to the test executable. The tests pass it the socket path, then
// options and texts.
QString clientTool() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/endpoint_client");
}

// Every test gets its own runtime folder, so endpoints never meet those of a running program.
class Channel : public ::testing::Test {
protected:
    // The previous value is kept so that TearDown can restore it. The endpoint path checked in the
    // first endpoint test shows that the endpoint builds its folder under this variable.
    void SetUp() override {
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    }
    // An empty saved value is treated as unset, so a variable that was set but empty ends up
    // removed rather than restored.
    void TearDown() override {
        if (m_oldRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    // The runtime folder each test points XDG_RUNTIME_DIR at.
    testsupport::TempDir m_runtime;
    QByteArray m_oldRuntime;
};

// Records the calls the monitor control makes of the hook library.
class RecordingHook : public HookLibrary {
public:
    // The calls live outside the hook, so the test can still read them after the SnifferVC that
    // owns the hook has destroyed it. The checks made after each sniffer's scope depend on this.
    struct Calls {
        QStringList list;
        QString error;
    };
    explicit RecordingHook(Calls& calls) : m_calls(calls) {}
    void StartHook(qint32 pid) override { m_calls.list << QStringLiteral("StartHook %1").arg(pid); }
    void EndHook() override { m_calls.list << QStringLiteral("EndHook"); }
    // Returns whatever the test put in calls.error, so a test sets a failure text first to make
    // the start report it.
    QString lastError() const override { return m_calls.error; }

private:
    // A reference, so the Calls object must outlive the hook.
    Calls& m_calls;
};

} // namespace

// Four frames are fed in pieces of 1, 3, 4096 bytes and all at once. With 1 or 3 bytes a length
// header is split across feeds, and with 4096 the 70000-byte body spans about eighteen feeds. The
// last frame holds a zero byte and 0xff to show that its content is not treated as text.
TEST(FrameReader, CutsTextsAcrossArbitraryPiecesAndStopsAtAnOversizeLength) {
    QByteArray stream = frame("first") + frame(QByteArray()) + frame(QByteArray(70000, 'x')) +
                        frame(QByteArray("\0\x04\xff", 3));
    for (int piece : {1, 3, 4096, int(stream.size())}) {
        SCOPED_TRACE(piece);
        FrameReader reader;
        QList<QByteArray> texts;
        for (qsizetype at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(reader.feed(stream.mid(at, piece), texts));
        ASSERT_EQ(texts.size(), 4);
        EXPECT_EQ(texts[0], "first");
        EXPECT_TRUE(texts[1].isEmpty());
        EXPECT_EQ(texts[2].size(), 70000);
        EXPECT_EQ(texts[3], QByteArray("\0\x04\xff", 3));
        // No bytes are left over after the last complete frame.
        EXPECT_EQ(reader.pending(), 0);
    }

    FrameReader reader;
    QList<QByteArray> texts;
    // A header announcing exactly kMaxFrame is accepted even though its body has not come yet.
    // This shows that the limit is inclusive.
    QByteArray atLimit(4, '\0');
    qToBigEndian<quint32>(FrameReader::kMaxFrame, atLimit.data());
    EXPECT_TRUE(reader.feed(atLimit, texts)); // exactly 1 MiB is allowed
    FrameReader over;
    QByteArray tooLong(4, '\0');
    qToBigEndian<quint32>(FrameReader::kMaxFrame + 1, tooLong.data());
    // Frames before the oversize header are still delivered ("kept"), and the frame after it
    // ("lost") is not, while feed reports false.
    EXPECT_FALSE(over.feed(frame("kept") + tooLong + frame("lost"), texts));
    EXPECT_EQ(texts, QList<QByteArray>{"kept"});
    // Once invalid, the reader stays invalid: even a well-formed frame fed later is refused.
    EXPECT_FALSE(over.feed(frame("later"), texts));
    EXPECT_TRUE(over.isInvalid());
}

TEST_F(Channel, EndpointDeliversTheTextsOfEachConnectionInOrder) {
    frmMessage window;
    ASSERT_TRUE(window.endpoint()->isOpen());
    QString path = window.endpoint()->path();
    // The expected path is runtime folder, then "vidmora", then this process id, then the window
    // caption.
    EXPECT_EQ(path, m_runtime.path() +
                        QStringLiteral("/vidmora/%1/").arg(QCoreApplication::applicationPid()) +
                        frmMessage::caption());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_runtime.path() + QStringLiteral("/vidmora")), &st), 0);
    // Masking with 0777 keeps only the permission bits. The shared "vidmora" folder must be
    // readable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    QStringList received;
    QList<qint32> handles;
    QList<qint64> senders;
    // deliveringPeer is read inside the handler, because the endpoint only reports a sender while
    // a text is being handled.
    QObject::connect(&window, &frmMessage::mOnPacket, [&](const Observation& observation) {
        received << observation.text;
        handles << observation.handle;
        senders << window.endpoint()->deliveringPeer();
    });

    // Many records written in awkward pieces by one client arrive whole and in order, bytes
    // above 127 one character each. A frame that is no record of this version is passed over
    // and the connection goes on.
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(client.waitForConnected(2000));
    QByteArray stream;
    QStringList expected;
    QList<qint32> expectedHandles;
    // There are 500 records with handles 0 to 499. Each payload ends in bytes 0xe9 and 0xff, and
    // the expected text uses fromLatin1, so each such byte becomes exactly one character.
    for (int i = 0; i < 500; ++i) {
        const QByteArray payload = "GET /" + QByteArray::number(i) + " \xe9\xff";
        stream += recordFrame(i, payload);
        expected << QString::fromLatin1(payload);
        expectedHandles << i;
        // After record 100 a plain text frame goes in. After record 200 a record goes in with its
        // length header removed, its first byte set to 2 and a new frame built around it. Neither
        // is delivered, so refused() ends at 2 while all 500 records arrive.
        if (i == 100)
            stream += frame("80   127.0.0.1      socketHandle: 7         GET /old");
        if (i == 200)
            stream += frame(recordFrame(7, "GET /v2").mid(4).replace(0, 1, "\x02"));
    }
    // The 777-byte writes do not line up with frame boundaries, so headers and bodies arrive
    // split.
    for (qsizetype at = 0; at < stream.size(); at += 777) {
        client.write(stream.mid(at, 777));
        client.flush();
    }
    ASSERT_TRUE(waitFor([&] { return received.size() == expected.size(); }));
    EXPECT_EQ(received, expected);
    EXPECT_EQ(handles, expectedHandles);
    // The window keeps the most recent delivered observation.
    EXPECT_EQ(window.txtMessage().text, expected.last());
    EXPECT_EQ(window.refused(), 2);
    EXPECT_EQ(client.state(), QLocalSocket::ConnectedState);

    // Another process, texts sent and the connection closed at once: all still arrive.
    received.clear();
    QProcess other;
    // With --no-wait the helper closes right after writing, so delivery must not depend on the
    // connection staying open.
    other.start(clientTool(), {path, QStringLiteral("--no-wait"), QStringLiteral("--records"),
                               QStringLiteral("one"), QStringLiteral("two")});
    ASSERT_TRUE(other.waitForStarted(10000));
    const qint64 otherPid = other.processId();
    ASSERT_TRUE(waitFor([&] { return other.state() == QProcess::NotRunning; }, 10000));
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    // Each text is known to come from the process that sent it, and only while it is handled.
    EXPECT_EQ(senders.first(), QCoreApplication::applicationPid());
    EXPECT_EQ(senders.mid(senders.size() - 2), (QList<qint64>{otherPid, otherPid}));
    EXPECT_EQ(window.endpoint()->deliveringPeer(), 0);
}

// A burst of texts is handed on in turns of the event loop, so other events run before its end;
// the order stays, and a connection closed right after its burst loses nothing.
TEST_F(Channel, ABurstLeavesRoomForOtherEvents) {
    // The first delivery schedules a zero-delay timer. The count it records shows how many texts
    // had been handed on before the event loop ran anything else. It must be above 0 and below
    // 1000, so the burst was split into turns.
    frmMessage window;
    QStringList received;
    int receivedWhenOthersRan = -1;
    QObject::connect(&window, &frmMessage::mOnPacket, [&](const Observation& observation) {
        if (received.isEmpty())
            QTimer::singleShot(0, [&] { receivedWhenOthersRan = int(received.size()); });
        received << observation.text;
    });
    QLocalSocket client;
    client.connectToServer(window.endpoint()->path());
    ASSERT_TRUE(client.waitForConnected(2000));
    QByteArray stream;
    QStringList expected;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray text = "GET /" + QByteArray::number(i);
        stream += recordFrame(i, text);
        expected << QString::fromLatin1(text);
    }
    // All 1000 records are written and the connection is closed at once. Every text still arrives,
    // and the connection count later drops to 0.
    client.write(stream);
    ASSERT_TRUE(client.waitForBytesWritten(2000));
    client.disconnectFromServer();
    ASSERT_TRUE(waitFor([&] { return received.size() == expected.size(); }));
    EXPECT_EQ(received, expected);
    EXPECT_GT(receivedWhenOthersRan, 0);
    EXPECT_LT(receivedWhenOthersRan, expected.size());
    EXPECT_TRUE(waitFor([&] { return window.endpoint()->connectionCount() == 0; }));
}

TEST_F(Channel, EndpointClosesOnlyAnOversizeConnection) {
    ContentTypeReceiver receiver;
    ASSERT_TRUE(receiver.endpoint()->isOpen());
    QString path = receiver.endpoint()->path();
    QStringList received;
    // Each text of this receiver is a URL, CRLF and a content type, delivered through Change.
    QObject::connect(&receiver, &ContentTypeReceiver::Change,
                     [&](const QString& text) { received << text; });

    QLocalSocket good;
    good.connectToServer(path);
    ASSERT_TRUE(good.waitForConnected(2000));
    good.write(frame("http://127.0.0.1/a.flv\r\nvideo/x-flv"));
    good.flush();
    ASSERT_TRUE(waitFor([&] { return received.size() == 1; }));

    // A frame over 1 MiB closes its own connection after what came before it.
    QProcess oversize;
    // The helper sends "before", then a header announcing kMaxFrame + 1, then "after". It prints
    // "closed" once the endpoint drops it, so only "before" reaches the receiver.
    oversize.start(clientTool(),
                   {path, QStringLiteral("before"), QStringLiteral("--length"),
                    QString::number(FrameReader::kMaxFrame + 1), QStringLiteral("after")});
    ASSERT_TRUE(waitFor([&] { return oversize.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(oversize.readAllStandardOutput().trimmed(), "closed");
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received.last(), QStringLiteral("before"));

    // The good connection is unharmed and still delivers, in UTF-8 for this entry.
    good.write(frame("http://127.0.0.1/\xc3\xa9.mp4\r\nvideo/mp4"));
    good.flush();
    ASSERT_TRUE(waitFor([&] { return received.size() == 3; }));
    EXPECT_EQ(received.last(), QStringLiteral("http://127.0.0.1/\u00e9.mp4\r\nvideo/mp4"));
    EXPECT_EQ(receiver.txtContentTypeReceiver(), received.last());
    EXPECT_EQ(good.state(), QLocalSocket::ConnectedState);
    // Only the good connection remains; the oversize one was removed.
    EXPECT_EQ(receiver.endpoint()->connectionCount(), 1);
}

// A peer running as another user is closed before anything is read, even when the folder lets
// it reach the socket.
TEST_F(Channel, EndpointRefusesAPeerOfAnotherUser) {
    // Running a peer as another user needs root; setpriv switches the helper to nobody.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    ContentTypeReceiver receiver;
    ASSERT_TRUE(receiver.endpoint()->isOpen());
    const QString path = receiver.endpoint()->path();
    QStringList received;
    QObject::connect(&receiver, &ContentTypeReceiver::Change,
                     [&](const QString& text) { received << text; });
    const QString folder = QFileInfo(path).path();
    // Folders at 0711 and the socket at 0777 let the other user reach the socket, so the refusal
    // must come from the endpoint's check of the peer's user, not from file permissions.
    for (const QString& f : {m_runtime.path(), QFileInfo(folder).path(), folder})
        ::chmod(QFile::encodeName(f).constData(), 0711);
    ::chmod(QFile::encodeName(path).constData(), 0777);
    QProcess stranger;
    stranger.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                    QStringLiteral("--clear-groups"), clientTool(), path,
                    QStringLiteral("http://evil/x.flv\r\nvideo/mp4")});
    ASSERT_TRUE(waitFor([&] { return stranger.state() == QProcess::NotRunning; }, 10000));
    // The helper's stderr is shown if the check fails.
    EXPECT_EQ(stranger.readAllStandardOutput().trimmed(), "closed")
        << stranger.readAllStandardError().constData();

    // The endpoint still serves its own user.
    QLocalSocket good;
    good.connectToServer(path);
    ASSERT_TRUE(good.waitForConnected(2000));
    good.write(frame("http://127.0.0.1/a.flv\r\nvideo/x-flv"));
    good.flush();
    ASSERT_TRUE(waitFor([&] { return received.size() == 1; }));
    EXPECT_EQ(received.last(), QStringLiteral("http://127.0.0.1/a.flv\r\nvideo/x-flv"));
}

TEST_F(Channel, RuntimeFolderOpenToOthersIsRefused) {
    QString folder = m_runtime.path() + QStringLiteral("/vidmora");
    // mkdir's mode is reduced by the umask, so chmod sets 0777 explicitly. An existing shared
    // folder open to others must make open fail with that reason.
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0777), 0);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    PacketEndpoint endpoint(frmMessage::caption());
    QString error;
    EXPECT_FALSE(endpoint.open(&error));
    EXPECT_TRUE(error.contains(QLatin1String("not a private folder"))) << error.toStdString();
}

TEST_F(Channel, SnifferCallsTheHookAsTheStartButtonAndExitAsk) {
    RecordingHook::Calls calls;
    QString pid = QString::number(QCoreApplication::applicationPid());
    QStringList messages;
    // Every user message is collected and answered Ok; the previous handler is put back at the
    // end.
    auto previous = setUserMessageHandler([&](const UserMessage& m) {
        messages << m.text;
        return MessageAnswer::Ok;
    });
    {
        // The hook is handed to the sniffer, while its record of calls stays with the test.
        SnifferVC Sniffer1(nullptr, std::make_unique<RecordingHook>(calls));
        EXPECT_FALSE(Sniffer1.Sniffing());
        QStringList packets;
        QObject::connect(&Sniffer1, &SnifferVC::OnPacket,
                         [&](const Observation& cPacket) { packets << cPacket.text; });
        // Before the start nothing is analysed: the detection lists may not exist yet.
        Sniffer1.mfrmMessage()->setTxtMessage(seen(QStringLiteral("early")));
        EXPECT_TRUE(packets.isEmpty());

        SnifferStart start(&Sniffer1);
        // The start waits 2000 ms once. The wait below allows 4000 ms, twice that interval.
        EXPECT_EQ(start.tmrStart.interval(), 2000);
        EXPECT_TRUE(start.tmrStart.isSingleShot());
        start.arm();
        EXPECT_TRUE(start.tmrStart.isActive());
        EXPECT_TRUE(calls.list.isEmpty()); // nothing before the timer fires
        ASSERT_TRUE(waitFor([&] { return !calls.list.isEmpty(); }, 4000));
        EXPECT_FALSE(start.tmrStart.isActive());
        EXPECT_FALSE(start.cmdStartEnabled());
        EXPECT_TRUE(Sniffer1.Sniffing());
        // The same text twice is forwarded twice; no duplicates are dropped at this stage.
        Sniffer1.mfrmMessage()->setTxtMessage(seen(QStringLiteral("same")));
        Sniffer1.mfrmMessage()->setTxtMessage(seen(QStringLiteral("same")));
        EXPECT_EQ(packets, (QStringList{QStringLiteral("same"), QStringLiteral("same")}));
        // The button checks first; the property itself starts again.
        start.cmdStart_Click();
        EXPECT_EQ(calls.list, QStringList{QStringLiteral("StartHook ") + pid});
        Sniffer1.setSniffing(true);
        EXPECT_EQ(calls.list.size(), 2);

        // After the stop, texts reaching the window are no longer forwarded, so packets stays at
        // 2.
        start.stopAtExit();
        EXPECT_FALSE(Sniffer1.Sniffing());
        EXPECT_EQ(calls.list.last(), QStringLiteral("EndHook"));
        Sniffer1.mfrmMessage()->setTxtMessage(seen(QStringLiteral("late")));
        EXPECT_EQ(packets.size(), 2);
    }
    // Destroyed after the stop: no second EndHook.
    EXPECT_EQ(calls.list.count(QStringLiteral("EndHook")), 1);

    // Destroyed while sniffing: EndHook once. A start that fails is told once.
    calls.list.clear();
    // With an error text set, each of the two starts below calls StartHook. The user is told only
    // once, and destroying the sniffer calls EndHook once.
    calls.error = QStringLiteral("vidmora-capture: no permission to capture on \"any\"");
    {
        SnifferVC sniffer(nullptr, std::make_unique<RecordingHook>(calls));
        sniffer.setSniffing(true);
        sniffer.setSniffing(true);
    }
    EXPECT_EQ(calls.list,
              (QStringList{QStringLiteral("StartHook ") + pid, QStringLiteral("StartHook ") + pid,
                           QStringLiteral("EndHook")}));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QLatin1String("no permission")));
    // The message includes a setcap command for granting capture rights.
    EXPECT_TRUE(messages[0].contains(QLatin1String("sudo setcap cap_net_raw+ep \"")));
    setUserMessageHandler(previous);
}

// The endpoint opens with the message window, seconds before the monitor starts: a peer that
// writes meanwhile must not reach the analyser.
TEST_F(Channel, TextsArrivingBeforeTheStartOrAfterTheStopAreDropped) {
    RecordingHook::Calls calls;
    SnifferVC sniffer(nullptr, std::make_unique<RecordingHook>(calls));
    QStringList packets;
    QObject::connect(&sniffer, &SnifferVC::OnPacket,
                     [&](const Observation& cPacket) { packets << cPacket.text; });
    QLocalSocket client;
    client.connectToServer(sniffer.mfrmMessage()->endpoint()->path());
    ASSERT_TRUE(client.waitForConnected(2000));
    // send waits until the window shows the text, so the window receives every text even when the
    // sniffer does not forward it. Only "during", sent while sniffing, reaches OnPacket.
    auto send = [&](const QByteArray& text) {
        client.write(recordFrame(1, text));
        client.flush();
        return waitFor(
            [&] { return sniffer.mfrmMessage()->txtMessage().text == QString::fromLatin1(text); });
    };
    ASSERT_TRUE(send("before"));
    sniffer.setSniffing(true);
    ASSERT_TRUE(send("during"));
    sniffer.setSniffing(false);
    ASSERT_TRUE(send("after"));
    EXPECT_EQ(packets, QStringList{QStringLiteral("during")});
}

TEST_F(Channel, RealHookReportsACaptureThatCannotStart) {
    // The real hook is used from the test binaries' folder with a capture device that does not
    // exist. Start, stop and start again must still tell the user only once. The environment,
    // handler and path are restored afterward.
    setAppPath(testsupport::binDir());
    qputenv("VIDMORA_CAPTURE_DEVICE", "nosuchdev0");
    QStringList messages;
    auto previous = setUserMessageHandler([&](const UserMessage& m) {
        messages << m.text;
        return MessageAnswer::Ok;
    });
    {
        SnifferVC sniffer;
        sniffer.setSniffing(true);
        sniffer.setSniffing(false);
        sniffer.setSniffing(true);
    }
    qunsetenv("VIDMORA_CAPTURE_DEVICE");
    setUserMessageHandler(previous);
    setAppPath(QString());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QLatin1String("nosuchdev0"))) << messages[0].toStdString();
    // Only the captured half is lost: the user is not told that nothing at all will be found.
    EXPECT_TRUE(messages[0].contains(QLatin1String("no video of plain HTTP pages")))
        << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(
        QLatin1String("videos of HTTPS pages are still detected through the browser extension")))
        << messages[0].toStdString();
}

TEST(MonitorSwitch, MenuAndSettingsTurnTheSwitchInTheirOrder) {
    // The switch starts enabled. A menu click turns it off and signals menu, tray and box in that
    // order. applySetting(true) signals tray, then menu, and sends no box signal.
    MonitorSwitch monitor;
    QStringList events;
    QObject::connect(&monitor, &MonitorSwitch::menuCheckChanged,
                     [&](bool on) { events << QStringLiteral("menu %1").arg(on); });
    QObject::connect(&monitor, &MonitorSwitch::trayPictureChanged,
                     [&](bool on) { events << QStringLiteral("tray %1").arg(on); });
    QObject::connect(&monitor, &MonitorSwitch::engineBoxChanged,
                     [&](bool on) { events << QStringLiteral("box %1").arg(on); });
    EXPECT_TRUE(monitor.bEnableVideoMonitor);
    EXPECT_TRUE(monitor.menuChecked());
    monitor.mnuEnableSniffer_Click();
    EXPECT_FALSE(monitor.bEnableVideoMonitor);
    EXPECT_EQ(events, (QStringList{QStringLiteral("menu 0"), QStringLiteral("tray 0"),
                                   QStringLiteral("box 0")}));
    events.clear();
    monitor.applySetting(true);
    EXPECT_TRUE(monitor.bEnableVideoMonitor);
    EXPECT_TRUE(monitor.menuChecked());
    EXPECT_EQ(events, (QStringList{QStringLiteral("tray 1"), QStringLiteral("menu 1")}));
}
