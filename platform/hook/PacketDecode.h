#pragma once

#include <cstddef>
#include <cstdint>

namespace capture {

// One TCP segment cut out of a captured frame. Addresses are in network byte order; for IPv4
// only the first 4 bytes of each address are used. The payload points into the frame.
struct TcpSegment {
    int family = 0; // AF_INET or AF_INET6
    uint8_t src[16] = {};
    uint8_t dst[16] = {};
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    bool syn = false;
    bool ack = false;
    bool fin = false;
    bool rst = false;
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
};

enum class DecodeResult {
    Segment,        // a TCP segment, filled in
    NotTcp,         // another protocol, a fragment, or a frame too short to read
    LoopbackEcho,   // the outgoing copy of a loopback frame: the incoming copy follows
    UnsupportedLink // a link type this decoder does not know
};

// Decodes one frame of the given pcap link type (DLT_*). Reads only within caplen.
DecodeResult decodeFrame(int linkType, const uint8_t* frame, size_t caplen, TcpSegment& out);

// Whether the link type can be decoded; the helper refuses devices of other types.
bool isSupportedLinkType(int linkType);

} // namespace capture
