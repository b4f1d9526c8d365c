// The capture helper's path from a captured frame to an observation record: frame decoding
// (Ethernet with VLAN tags, Linux cooked v1 and v2, raw IPv4 and IPv6 with options and extension
// headers), the connection table and the record. The helper runs this on whatever the network
// brings, with the rights to capture, so it must never read outside a frame nor hand out a record
// the program would not read back as captured.
//
// Input: one byte choosing the link type, then frames, each a 2-byte length and that many bytes.
#include "ConnectionTable.h"
#include "PacketDecode.h"
#include "PacketText.h"

#include "core/monitor/ObservationRecord.h"

#include <pcap/dlt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kLinkTypes[] = {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2,
                              DLT_RAW,    DLT_IPV4,      DLT_IPV6};

// A small table, so that evicting the oldest idle connection is reached too; kept across inputs
// and emptied after each, which costs far less than building it anew.
capture::ConnectionTable& table() {
    static capture::ConnectionTable t(1000, 8);
    return t;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int linkType = kLinkTypes[data[0] % (sizeof kLinkTypes / sizeof kLinkTypes[0])];
    capture::ConnectionTable& connections = table();
    std::string batch;
    uint64_t nowMs = 1;
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>((data[at] << 8) | data[at + 1], size - at - 2);
        at += 2;
        // Each frame in a buffer of its own size, so that the sanitizer sees any read past it.
        std::unique_ptr<uint8_t[]> frame(new uint8_t[length ? length : 1]);
        std::memcpy(frame.get(), data + at, length);
        at += length;
        nowMs += length * 10; // time moves on, and sometimes far enough to expire connections

        capture::TcpSegment segment;
        if (capture::decodeFrame(linkType, frame.get(), length, segment) !=
            capture::DecodeResult::Segment)
            continue;
        check(segment.family == 2 || segment.family == 10);
        check(segment.payload >= frame.get() &&
              segment.payload + segment.payloadLength <= frame.get() + length);
        bool isNew = false;
        capture::Connection* c = connections.track(segment, nowMs, isNew);
        check(c != nullptr || segment.payloadLength == 0);
        check(!isNew || c != nullptr);
        // A handshake alone gives the connection as far as known, without a handle yet.
        if (c && c->handle == 0)
            check(segment.syn && segment.ack && segment.payloadLength == 0);
        else if (c) {
            const size_t before = batch.size();
            check(capture::appendSegment(batch, c->server, c->handle, segment.payload,
                                         segment.payloadLength));
            const std::optional<observation::Record> record =
                observation::parse(batch.data() + before + 4, batch.size() - before - 4);
            check(record.has_value());
            check(record->source == observation::Source::Capture);
            check(record->connection == c->handle && record->port == c->server.port);
            check(record->addressLength == (c->server.family == 2 ? 4 : 16));
            check(record->payload ==
                  std::string_view(reinterpret_cast<const char*>(segment.payload),
                                   segment.payloadLength));
        }
        connections.afterSegment(segment);
        check(connections.size() <= 8);
    }
    connections.clear();
    return 0;
}
