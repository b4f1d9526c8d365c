// Frame decoding, connection tracking and the records of the capture helper.
#include "ConnectionTable.h"
#include "OwnerLookup.h"
#include "PacketDecode.h"
#include "PacketText.h"
#include "core/monitor/ObservationRecord.h"
#include "tests/fixtures/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/dlt.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace capture;

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v & 0xff));
}

// A TCP header (no options) with the given flags, then the payload.
Bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags, const std::string& payload) {
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    b.insert(b.end(), 8, 0); // sequence and acknowledgement numbers
    b.push_back(5 << 4);
    b.push_back(flags);
    b.insert(b.end(), 6, 0); // window, checksum, urgent pointer
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes ipv4(const char* src, const char* dst, const Bytes& tcpSegment, uint16_t fragment = 0) {
    Bytes b = {0x45, 0};
    put16(b, static_cast<uint16_t>(20 + tcpSegment.size()));
    put16(b, 0);
    put16(b, fragment);
    b.push_back(64);
    b.push_back(6);
    put16(b, 0);
    in_addr a{};
    inet_pton(AF_INET, src, &a);
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&a), reinterpret_cast<uint8_t*>(&a) + 4);
    inet_pton(AF_INET, dst, &a);
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&a), reinterpret_cast<uint8_t*>(&a) + 4);
    b.insert(b.end(), tcpSegment.begin(), tcpSegment.end());
    return b;
}

Bytes ipv6(const char* src, const char* dst, const Bytes& tcpSegment) {
    Bytes b = {0x60, 0, 0, 0};
    put16(b, static_cast<uint16_t>(tcpSegment.size()));
    b.push_back(6);
    b.push_back(64);
    in6_addr a{};
    inet_pton(AF_INET6, src, &a);
    b.insert(b.end(), a.s6_addr, a.s6_addr + 16);
    inet_pton(AF_INET6, dst, &a);
    b.insert(b.end(), a.s6_addr, a.s6_addr + 16);
    b.insert(b.end(), tcpSegment.begin(), tcpSegment.end());
    return b;
}

Bytes ethernet(uint16_t type, const Bytes& payload, bool vlan = false) {
    Bytes b(12, 0);
    if (vlan) {
        put16(b, 0x8100);
        put16(b, 7);
    }
    put16(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    b.insert(b.end(), 6, 0xee); // trailer padding, not payload
    return b;
}

Bytes sll(uint16_t packetType, uint16_t hardwareType, uint16_t protocol, const Bytes& payload) {
    Bytes b;
    put16(b, packetType);
    put16(b, hardwareType);
    put16(b, 6);
    b.insert(b.end(), 8, 0);
    put16(b, protocol);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes sll2(uint8_t packetType, uint16_t hardwareType, uint16_t protocol, const Bytes& payload) {
    Bytes b;
    put16(b, protocol);
    put16(b, 0);
    b.insert(b.end(), {0, 0, 0, 1}); // interface index
    put16(b, hardwareType);
    b.push_back(packetType);
    b.push_back(6);
    b.insert(b.end(), 8, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

constexpr uint8_t kSyn = 0x02, kAck = 0x10, kPsh = 0x08, kFin = 0x01, kRst = 0x04;

TcpSegment segment(const char* src, uint16_t sport, const char* dst, uint16_t dport, uint8_t flags,
                   const std::string& payload = {}) {
    static std::vector<Bytes> keep; // the segment points into its frame
    keep.push_back(ipv4(src, dst, tcp(sport, dport, flags, payload)));
    TcpSegment s;
    EXPECT_EQ(decodeFrame(DLT_RAW, keep.back().data(), keep.back().size(), s),
              DecodeResult::Segment);
    return s;
}

} // namespace

TEST(CaptureDecode, EveryLinkTypeOfAnyAndLoYieldsTheSegment) {
    Bytes v4 = ipv4("10.0.0.1", "10.0.0.2", tcp(40000, 80, kAck | kPsh, "GET / HTTP/1.1\r\n"));
    Bytes v6 = ipv6("2001:db8::1", "::1", tcp(40000, 8080, kAck | kPsh, "GET / HTTP/1.1\r\n"));
    struct Case {
        const char* name;
        int link;
        Bytes frame;
    } cases[] = {
        {"ethernet", DLT_EN10MB, ethernet(0x0800, v4)},
        {"ethernet vlan", DLT_EN10MB, ethernet(0x0800, v4, true)},
        {"ethernet ipv6", DLT_EN10MB, ethernet(0x86dd, v6)},
        {"sll incoming", DLT_LINUX_SLL, sll(0, 1, 0x0800, v4)},
        {"sll outgoing ethernet", DLT_LINUX_SLL, sll(4, 1, 0x0800, v4)},
        {"sll loopback incoming", DLT_LINUX_SLL, sll(0, 772, 0x86dd, v6)},
        {"sll2 incoming", DLT_LINUX_SLL2, sll2(0, 1, 0x0800, v4)},
        {"sll2 loopback incoming", DLT_LINUX_SLL2, sll2(0, 772, 0x86dd, v6)},
        {"raw", DLT_RAW, v4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpSegment s;
        ASSERT_EQ(decodeFrame(c.link, c.frame.data(), c.frame.size(), s), DecodeResult::Segment);
        EXPECT_EQ(s.srcPort, 40000);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.payload), s.payloadLength),
                  "GET / HTTP/1.1\r\n");
    }
}

TEST(CaptureDecode, LoopbackEchoesShortFramesAndOtherProtocolsAreNotDelivered) {
    Bytes v4 = ipv4("127.0.0.1", "127.0.0.1", tcp(40000, 80, kAck | kPsh, "x"));
    Bytes udp = v4;
    udp[9] = 17;
    Bytes laterFragment = ipv4("10.0.0.1", "10.0.0.2", tcp(1, 2, kAck, "x"), 0x0010);
    Bytes cut = ethernet(0x0800, v4);
    cut.resize(14 + 20 + 10); // TCP header cut off
    struct Case {
        const char* name;
        int link;
        Bytes frame;
        DecodeResult expected;
    } cases[] = {
        {"sll loopback outgoing", DLT_LINUX_SLL, sll(4, 772, 0x0800, v4),
         DecodeResult::LoopbackEcho},
        {"sll2 loopback outgoing", DLT_LINUX_SLL2, sll2(4, 772, 0x0800, v4),
         DecodeResult::LoopbackEcho},
        {"udp", DLT_RAW, udp, DecodeResult::NotTcp},
        {"later fragment", DLT_RAW, laterFragment, DecodeResult::NotTcp},
        {"cut tcp header", DLT_EN10MB, cut, DecodeResult::NotTcp},
        {"empty", DLT_EN10MB, {}, DecodeResult::NotTcp},
        {"arp", DLT_EN10MB, ethernet(0x0806, Bytes(28, 0)), DecodeResult::NotTcp},
        {"unknown link", 9999, v4, DecodeResult::UnsupportedLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpSegment s;
        EXPECT_EQ(decodeFrame(c.link, c.frame.data(), c.frame.size(), s), c.expected);
    }
}

TEST(CaptureRecord, CarriesTheServerTheHandleAndThePayloadAsCaptured) {
    Endpoint server;
    server.family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", server.address);
    server.port = 8080;
    const uint8_t payload[] = {'G', 0, 'E', 4, 'T', 0xff, '\r', '\n'};
    std::string frames;
    ASSERT_TRUE(appendSegment(frames, server, 42, payload, sizeof payload));
    ASSERT_TRUE(appendSegment(frames, server, 43, nullptr, 0));
    uint32_t length = 0;
    std::memcpy(&length, frames.data(), 4);
    length = ntohl(length);
    ASSERT_LT(4 + length, frames.size());
    const std::optional<observation::Record> record = observation::parse(frames.data() + 4, length);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->source, observation::Source::Capture);
    EXPECT_EQ(record->port, 8080);
    EXPECT_EQ(record->addressText(), "127.0.0.1");
    EXPECT_EQ(record->connection, 42);
    EXPECT_TRUE(record->requestId.empty());
    EXPECT_EQ(record->payload,
              std::string_view(reinterpret_cast<const char*>(payload), sizeof payload));

    // IPv6 addresses are carried whole, however long their text.
    for (const char* address : {"::1", "fe80::1:2", "2001:db8:85a3::8a2e:370:7334"}) {
        Endpoint e;
        e.family = AF_INET6;
        inet_pton(AF_INET6, address, e.address);
        e.port = 443;
        std::string frame;
        ASSERT_TRUE(appendSegment(frame, e, 7, nullptr, 0));
        const std::optional<observation::Record> r =
            observation::parse(frame.data() + 4, frame.size() - 4);
        ASSERT_TRUE(r) << address;
        EXPECT_EQ(r->addressText(), address);
        EXPECT_EQ(r->port, 443);
    }
}

TEST(CaptureConnections, ServerSideAndHandlesFollowTheConnection) {
    ConnectionTable table;
    bool isNew = false;
    // The handshake makes no entry; the answer to the SYN decides the server side, even when the
    // server has the higher port. A bare SYN says nothing: any local user may send one with the
    // connection's addresses.
    EXPECT_EQ(table.track(segment("127.0.0.1", 80, "127.0.0.1", 5000, kSyn), 1, isNew), nullptr);
    Connection* handshake =
        table.track(segment("127.0.0.1", 5000, "127.0.0.1", 80, kSyn | kAck), 2, isNew);
    ASSERT_NE(handshake, nullptr);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(handshake->handle, 0);
    EXPECT_EQ(handshake->client.port, 80);
    EXPECT_EQ(table.track(segment("127.0.0.1", 80, "127.0.0.1", 5000, kSyn), 3, isNew), nullptr);
    EXPECT_EQ(table.size(), 0u);
    Connection* answer =
        table.track(segment("127.0.0.1", 5000, "127.0.0.1", 80, kAck | kPsh, "HTTP/1.1"), 4, isNew);
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(answer->server.port, 5000);
    EXPECT_EQ(answer->client.port, 80);
    EXPECT_TRUE(answer->toldByHandshake);
    const int32_t first = answer->handle;
    EXPECT_GT(first, 0);
    Connection* request =
        table.track(segment("127.0.0.1", 80, "127.0.0.1", 5000, kAck, "GET"), 5, isNew);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(request->handle, first);

    // A SYN from the server's address and port to the client's, as a socket planted there sends:
    // the connection goes on as it was.
    EXPECT_EQ(table.track(segment("127.0.0.1", 5000, "127.0.0.1", 80, kSyn), 5, isNew), request);
    table.afterSegment(segment("127.0.0.1", 5000, "127.0.0.1", 80, kSyn));
    Connection* after =
        table.track(segment("127.0.0.1", 80, "127.0.0.1", 5000, kAck, "GET"), 5, isNew);
    EXPECT_EQ(after->handle, first);
    EXPECT_EQ(after->client.port, 80);

    // A planted SYN before a connection's first payload leaves the sides to its handshake.
    table.track(segment("127.0.0.1", 6000, "127.0.0.1", 81, kSyn | kAck), 5, isNew);
    table.track(segment("127.0.0.1", 6000, "127.0.0.1", 81, kSyn), 5, isNew);
    Connection* answered =
        table.track(segment("127.0.0.1", 81, "127.0.0.1", 6000, kAck, "GET"), 5, isNew);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->server.port, 6000);

    // Caught in the middle: the lower port is the server, a guess the verdict must not trust.
    Connection* middle =
        table.track(segment("10.0.0.9", 80, "10.0.0.1", 51000, kAck, "HTTP/1.1"), 6, isNew);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->server.port, 80);
    EXPECT_FALSE(middle->toldByHandshake);
    const int32_t second = middle->handle;
    EXPECT_NE(second, first);

    // Closed from both sides, the ports may be reused by a new connection with a new handle.
    table.afterSegment(segment("10.0.0.9", 80, "10.0.0.1", 51000, kFin | kAck));
    table.afterSegment(segment("10.0.0.1", 51000, "10.0.0.9", 80, kFin | kAck));
    EXPECT_EQ(table.size(), 2u);
    table.track(segment("10.0.0.9", 80, "10.0.0.1", 51000, kSyn | kAck), 7, isNew);
    const int32_t third =
        table.track(segment("10.0.0.1", 51000, "10.0.0.9", 80, kAck, "GET"), 8, isNew)->handle;
    EXPECT_NE(third, second);

    // An answer to a SYN on a pair still open (the reset was not seen) also starts anew.
    table.track(segment("10.0.0.9", 80, "10.0.0.1", 51000, kSyn | kAck), 9, isNew);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_NE(
        table.track(segment("10.0.0.1", 51000, "10.0.0.9", 80, kAck, "GET"), 10, isNew)->handle,
        third);
    table.afterSegment(segment("10.0.0.9", 80, "10.0.0.1", 51000, kRst));
    EXPECT_EQ(table.size(), 2u);
}

TEST(CaptureConnections, AFloodWithoutPayloadTakesNoEntry) {
    ConnectionTable table;
    bool isNew = false;
    char address[32];
    for (int i = 0; i < 5000; ++i) {
        std::snprintf(address, sizeof address, "10.%d.%d.%d", i >> 16, (i >> 8) & 0xff, i & 0xff);
        const uint16_t port = static_cast<uint16_t>(1024 + i % 60000);
        EXPECT_EQ(table.track(segment(address, port, "10.0.0.2", 80, kSyn), 1, isNew), nullptr);
        EXPECT_EQ(table.track(segment(address, port, "10.0.0.2", 80, kRst), 1, isNew), nullptr);
    }
    EXPECT_EQ(table.size(), 0u);
}

TEST(CaptureConnections, IdleAndExcessConnectionsAreForgottenOldestIdleFirst) {
    ConnectionTable table(1000, 4);
    bool isNew = false;
    const int32_t kept =
        table.track(segment("10.0.0.1", 999, "10.0.0.2", 80, kAck, "x"), 1, isNew)->handle;
    for (uint16_t port = 1000; port < 1010; ++port) {
        ASSERT_NE(table.track(segment("10.0.0.1", port, "10.0.0.2", 80, kAck, "x"), port, isNew),
                  nullptr);
        EXPECT_TRUE(isNew);
        EXPECT_LE(table.size(), 4u);
        // The first connection stays active, so it is never the one to go.
        Connection* active =
            table.track(segment("10.0.0.2", 80, "10.0.0.1", 999, kAck, "y"), port, isNew);
        EXPECT_FALSE(isNew);
        EXPECT_EQ(active->handle, kept);
    }
    EXPECT_EQ(table.size(), 4u);
    // Long idle: all but the connection seen now are gone.
    table.track(segment("10.0.0.1", 2000, "10.0.0.2", 80, kAck, "x"), 100000, isNew);
    EXPECT_EQ(table.size(), 1u);
}

namespace {

Endpoint endpointOf(const sockaddr_in& a) {
    Endpoint e;
    e.family = AF_INET;
    std::memcpy(e.address, &a.sin_addr, 4);
    e.port = ntohs(a.sin_port);
    return e;
}

// A TCP connection on 127.0.0.1 made by this process, its server on `serverPort` (0: any). The
// listener and the accepted end are created as `serverUid` when that is not ours (needs root).
struct LoopbackConnection {
    int listener = -1;
    int client = -1;
    int server = -1;
    Endpoint clientEnd;
    Endpoint serverEnd;

    bool open(uint16_t serverPort = 0, uid_t serverUid = getuid(), int clientOption = 0) {
        const uid_t own = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
        if (serverUid != own)
            setfsuid(serverUid);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(serverPort);
        socklen_t length = sizeof address;
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  listen(listener, 4) == 0 &&
                  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        if (serverUid != own)
            setfsuid(own);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (clientOption != 0 && setsockopt(client, SOL_IP, clientOption, &one, sizeof one) != 0)
            return false;
        ok = ok && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (serverUid != own)
            setfsuid(serverUid);
        server = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        if (serverUid != own)
            setfsuid(own);
        serverEnd = endpointOf(address);
        length = sizeof address;
        ok = ok && server >= 0 &&
             getsockname(client, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        clientEnd = endpointOf(address);
        return ok;
    }
    void close() {
        for (int* fd : {&client, &server, &listener})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
    ~LoopbackConnection() { close(); }
};

// A process that holds nothing, to stand for the receiving program: this test's own sockets are
// not its.
class CaptureOwners : public ::testing::Test {
protected:
    void SetUp() override {
        m_receiver = fork();
        if (m_receiver == 0) {
            pause();
            _exit(0);
        }
        ASSERT_GT(m_receiver, 0);
    }
    void TearDown() override {
        if (m_receiver > 0) {
            kill(m_receiver, SIGKILL);
            waitpid(m_receiver, nullptr, 0);
        }
    }
    pid_t m_receiver = 0;
};

// A port above the system's range of client ports, free on 127.0.0.1.
uint16_t highPort() {
    for (uint16_t port = 64000; port < 65500; ++port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (free)
            return port;
    }
    return 0;
}

} // namespace

// A fetch over loopback can be over before the helper reads its first payload. Its owner is asked
// for when the answer to its SYN passes, and the verdict is kept for the connection.
TEST_F(CaptureOwners, AConnectionClosedBeforeItsFirstPayloadIsReadKeepsItsHandshakeVerdict) {
    OwnerLookup owners(m_receiver, static_cast<uint32_t>(getuid()), -1);
    ConnectionTable table;
    bool isNew = false;
    char client[INET_ADDRSTRLEN] = "127.0.0.1";
    LoopbackConnection seen;
    LoopbackConnection missed;
    ASSERT_TRUE(seen.open());
    ASSERT_TRUE(missed.open());

    // The helper has read the handshake of the first only.
    Connection* handshake = table.track(
        segment(client, seen.serverEnd.port, client, seen.clientEnd.port, kSyn | kAck), 1, isNew);
    ASSERT_NE(handshake, nullptr);
    owners.check(*handshake);
    EXPECT_TRUE(handshake->ownerChecked);
    EXPECT_TRUE(handshake->deliver);

    // Both fetches end: their client sockets lose their owner (TIME-WAIT has none).
    seen.close();
    missed.close();
    SocketDiag diag;
    SocketDiag::Owner gone;
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            return !diag.find(seen.clientEnd, seen.serverEnd, gone) &&
                   !diag.find(missed.clientEnd, missed.serverEnd, gone);
        },
        10000));

    for (LoopbackConnection* c : {&seen, &missed}) {
        SCOPED_TRACE(c == &seen ? "handshake seen" : "handshake missed");
        Connection* request = table.track(
            segment(client, c->clientEnd.port, client, c->serverEnd.port, kAck | kPsh, "GET /"), 2,
            isNew);
        ASSERT_NE(request, nullptr);
        EXPECT_TRUE(isNew);
        owners.check(*request);
        EXPECT_TRUE(request->ownerChecked);
        EXPECT_EQ(request->deliver, c == &seen);
    }
}

// Whose socket is provably the connection's local end: the verdict for the caller's client end,
// for sockets a local attacker can make.
TEST_F(CaptureOwners, OnlyAPlainlyBoundEstablishedClientOfTheCallerIsDelivered) {
    const uint32_t own = static_cast<uint32_t>(getuid());
    OwnerLookup owners(m_receiver, own, -1);
    using Verdict = OwnerLookup::Verdict;
    struct Case {
        const char* name;
        int clientOption;
        bool handshakeSeen;
        Verdict expected;
    } cases[] = {
        {"plain client", 0, true, Verdict::Deliver},
        {"plain client, handshake not seen", 0, false, Verdict::Deliver},
        {"free-bind client", IP_FREEBIND, true, Verdict::Refuse},
        {"transparent client", IP_TRANSPARENT, true, Verdict::Refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackConnection connection;
        const bool opened = connection.open(0, getuid(), c.clientOption);
        if (!opened && c.clientOption == IP_TRANSPARENT && errno == EPERM)
            continue; // needs CAP_NET_ADMIN
        ASSERT_TRUE(opened) << std::strerror(errno);
        Connection seen;
        seen.client = connection.clientEnd;
        seen.server = connection.serverEnd;
        seen.toldByHandshake = c.handshakeSeen;
        seen.handle = 1;
        EXPECT_EQ(owners.decide(seen, false), c.expected);
        EXPECT_EQ(owners.decide(seen, true), c.expected);
    }

    // The user's server on a port above every client port, another user's client: without the
    // handshake the lower port takes the client's end for the server, and the user's server end
    // for the client. Its owner is the caller, but nothing proves it the client.
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to make another user's socket";
    const uint16_t port = highPort();
    ASSERT_NE(port, 0);
    LoopbackConnection other;
    {
        const uid_t self = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
        setfsuid(65534); // the client's sockets are made as that user, the server's as this one
        const bool opened = other.open(port, self);
        setfsuid(self);
        ASSERT_TRUE(opened);
    }
    SocketDiag diag;
    SocketDiag::Owner clientOwner;
    ASSERT_TRUE(diag.find(other.clientEnd, other.serverEnd, clientOwner));
    ASSERT_EQ(clientOwner.uid, 65534u);
    ASSERT_LT(other.clientEnd.port, other.serverEnd.port);
    Connection guessed;
    guessed.handle = 1;
    guessed.client = other.serverEnd; // the lower port's side taken for the server
    guessed.server = other.clientEnd;
    EXPECT_EQ(owners.decide(guessed, false), Verdict::Refuse);
    Connection told = guessed;
    told.client = other.clientEnd;
    told.server = other.serverEnd;
    told.toldByHandshake = true;
    EXPECT_EQ(owners.decide(told, false), Verdict::Refuse);
}
