// Frame decoding, connection tracking and the packet text layout of the capture helper.
#include "ConnectionTable.h"
#include "PacketDecode.h"
#include "PacketText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pcap/dlt.h>

#include <cstdio>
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

TEST(CapturePacketText, LayoutAsTheAnalyserReadsIt) {
    Endpoint server;
    server.family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", server.address);
    server.port = 8080;
    const uint8_t payload[] = {'G', 0, 'E', 4, 'T', 0xff, '\r', '\n'};
    std::string text = packetText(server, 42, payload, sizeof payload);
    EXPECT_EQ(text, std::string("8080 127.0.0.1      socketHandle: 42        G.E.T\xff\r\n"));
    EXPECT_EQ(text.find("socketHandle:"), 20u);

    struct Case {
        const char* address;
        std::string shown;
    } cases[] = {
        {"::1", "::1"},
        {"fe80::1:2", "fe80::1:2"},
        {"2001:db8:85a3::8a2e:370:7334", ""}, // too long: blanks
    };
    for (const Case& c : cases) {
        Endpoint e;
        e.family = AF_INET6;
        inet_pton(AF_INET6, c.address, e.address);
        e.port = 443;
        std::string t = packetText(e, 7, nullptr, 0);
        EXPECT_EQ(t.substr(0, 20), "443  " + c.shown + std::string(15 - c.shown.size(), ' '));
    }
}

TEST(CaptureConnections, ServerSideAndHandlesFollowTheConnection) {
    ConnectionTable table;
    bool isNew = false;
    // The handshake makes no entry; the client's SYN still decides the server side, even when
    // the server has the higher port.
    EXPECT_EQ(table.track(segment("127.0.0.1", 80, "127.0.0.1", 5000, kSyn), 1, isNew), nullptr);
    EXPECT_EQ(table.track(segment("127.0.0.1", 5000, "127.0.0.1", 80, kSyn | kAck), 2, isNew),
              nullptr);
    EXPECT_EQ(table.track(segment("127.0.0.1", 80, "127.0.0.1", 5000, kSyn), 3, isNew), nullptr);
    EXPECT_EQ(table.size(), 0u);
    Connection* answer =
        table.track(segment("127.0.0.1", 5000, "127.0.0.1", 80, kAck | kPsh, "HTTP/1.1"), 4, isNew);
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(answer->server.port, 5000);
    EXPECT_EQ(answer->client.port, 80);
    const int32_t first = answer->handle;
    EXPECT_GT(first, 0);
    Connection* request =
        table.track(segment("127.0.0.1", 80, "127.0.0.1", 5000, kAck, "GET"), 5, isNew);
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(request->handle, first);

    // Only the answer to the SYN seen (the helper's filter drops bare SYNs): its sender is the
    // server, here with the higher port.
    table.track(segment("127.0.0.1", 6000, "127.0.0.1", 81, kSyn | kAck), 5, isNew);
    Connection* answered =
        table.track(segment("127.0.0.1", 81, "127.0.0.1", 6000, kAck, "GET"), 5, isNew);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->server.port, 6000);

    // Caught in the middle: the lower port is the server.
    Connection* middle =
        table.track(segment("10.0.0.9", 80, "10.0.0.1", 51000, kAck, "HTTP/1.1"), 6, isNew);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->server.port, 80);
    const int32_t second = middle->handle;
    EXPECT_NE(second, first);

    // Closed from both sides, the ports may be reused by a new connection with a new handle.
    table.afterSegment(segment("10.0.0.9", 80, "10.0.0.1", 51000, kFin | kAck));
    table.afterSegment(segment("10.0.0.1", 51000, "10.0.0.9", 80, kFin | kAck));
    EXPECT_EQ(table.size(), 2u);
    table.track(segment("10.0.0.1", 51000, "10.0.0.9", 80, kSyn), 7, isNew);
    const int32_t third =
        table.track(segment("10.0.0.1", 51000, "10.0.0.9", 80, kAck, "GET"), 8, isNew)->handle;
    EXPECT_NE(third, second);

    // A SYN on a pair still open (the reset was not seen) also starts anew.
    table.track(segment("10.0.0.1", 51000, "10.0.0.9", 80, kSyn), 9, isNew);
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
