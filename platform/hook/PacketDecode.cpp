/*
 * Cuts one TCP segment out of a captured frame. decodeFrame skips the link header for the given
 * pcap link type, decodeNetwork picks the IPv4 or IPv6 decoder by EtherType, and each of those
 * narrows the length to the datagram itself before handing the transport bytes to decodeTcp. Every
 * step checks its header against the bytes left before reading them, so a short or malformed frame
 * ends as NotTcp and never reads past caplen. The IP layer fills the addresses and decodeTcp fills
 * the ports, flags and payload, so after NotTcp `out` may hold some fields filled in.
 */
#include "PacketDecode.h"

#include <pcap/dlt.h>

#include <cstring>
#include <netinet/in.h>

namespace capture {
namespace {

constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherIpv6 = 0x86dd;
constexpr uint16_t kEtherVlan = 0x8100;
constexpr uint16_t kEtherQinQ = 0x88a8;
constexpr uint16_t kArphrdLoopback = 772;
constexpr uint8_t kPacketOutgoing = 4;

// Big-endian read of two bytes; every caller has already checked that both bytes lie within the
// length.
uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

DecodeResult decodeTcp(const uint8_t* p, size_t len, TcpSegment& out) {
    if (len < 20)
        return DecodeResult::NotTcp;
    // The data offset is the upper nibble of byte 12, in 32-bit words: 0x50 gives 5 * 4 = 20
    // bytes, and 0x80 gives 32 bytes with options. Below 20 is malformed; above len means the
    // options were cut off.
    size_t headerLength = static_cast<size_t>(p[12] >> 4) * 4;
    if (headerLength < 20 || headerLength > len)
        return DecodeResult::NotTcp;
    out.srcPort = be16(p);
    out.dstPort = be16(p + 2);
    // Standard TCP flag bits: FIN 0x01, SYN 0x02, RST 0x04, ACK 0x10; the other flags are not
    // kept.
    uint8_t flags = p[13];
    out.fin = (flags & 0x01) != 0;
    out.syn = (flags & 0x02) != 0;
    out.rst = (flags & 0x04) != 0;
    out.ack = (flags & 0x10) != 0;
    out.payload = p + headerLength;
    // A pure SYN or ACK yields a payload length of 0, with the pointer just past the header.
    out.payloadLength = len - headerLength;
    return DecodeResult::Segment;
}

DecodeResult decodeIpv4(const uint8_t* p, size_t len, TcpSegment& out) {
    if (len < 20 || (p[0] >> 4) != 4)
        return DecodeResult::NotTcp;
    // IHL counts 32-bit words, so 5 means the plain 20-byte header.
    size_t headerLength = static_cast<size_t>(p[0] & 0x0f) * 4;
    size_t totalLength = be16(p + 2);
    if (headerLength < 20 || totalLength < headerLength)
        return DecodeResult::NotTcp;
    // A segment cut short by the snapshot length still yields what was captured; padding after
    // the datagram (short Ethernet frames) is not payload.
    if (totalLength < len)
        len = totalLength;
    // This check comes after the clamp because a capture cut short inside the options leaves len
    // below headerLength even when totalLength is fine.
    if (headerLength > len)
        return DecodeResult::NotTcp;
    uint16_t fragment = be16(p + 6);
    // The mask covers the more-fragments bit (0x2000) and the 13-bit offset, but not
    // don't-fragment: 0x4000 passes, while 0x2000 (a first fragment with more to come) and any
    // nonzero offset are refused.
    if ((fragment & 0x3fff) != 0) // more fragments, or not the first one
        return DecodeResult::NotTcp;
    if (p[9] != IPPROTO_TCP)
        return DecodeResult::NotTcp;
    out.family = AF_INET;
    std::memcpy(out.src, p + 12, 4);
    std::memcpy(out.dst, p + 16, 4);
    return decodeTcp(p + headerLength, len - headerLength, out);
}

DecodeResult decodeIpv6(const uint8_t* p, size_t len, TcpSegment& out) {
    if (len < 40 || (p[0] >> 4) != 6)
        return DecodeResult::NotTcp;
    // The payload length excludes the 40-byte fixed header, so the datagram ends at 40 +
    // payloadLength; the clamp drops link padding.
    size_t payloadLength = be16(p + 4);
    if (40 + payloadLength < len)
        len = 40 + payloadLength;
    uint8_t next = p[6];
    out.family = AF_INET6;
    std::memcpy(out.src, p + 8, 16);
    std::memcpy(out.dst, p + 24, 16);
    size_t offset = 40;
    // At most eight extension headers are followed; a longer chain ends as NotTcp.
    for (int hops = 0; hops < 8; ++hops) {
        if (next == IPPROTO_TCP)
            return decodeTcp(p + offset, len - offset, out);
        if (next != IPPROTO_HOPOPTS && next != IPPROTO_ROUTING && next != IPPROTO_DSTOPTS)
            return DecodeResult::NotTcp; // fragments and everything else
        // The next-header and length bytes must be readable; 8 is the smallest extension header.
        if (offset + 8 > len)
            return DecodeResult::NotTcp;
        // Hdr Ext Len counts 8-octet units beyond the first: 0 gives 8 bytes, 1 gives 16.
        size_t extLength = (static_cast<size_t>(p[offset + 1]) + 1) * 8;
        next = p[offset];
        if (offset + extLength > len)
            return DecodeResult::NotTcp;
        offset += extLength;
    }
    return DecodeResult::NotTcp;
}

DecodeResult decodeNetwork(uint16_t etherType, const uint8_t* p, size_t len, TcpSegment& out) {
    if (etherType == kEtherIpv4)
        return decodeIpv4(p, len, out);
    if (etherType == kEtherIpv6)
        return decodeIpv6(p, len, out);
    return DecodeResult::NotTcp;
}

} // namespace

bool isSupportedLinkType(int linkType) {
    switch (linkType) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        return true;
    default:
        return false;
    }
}

DecodeResult decodeFrame(int linkType, const uint8_t* frame, size_t caplen, TcpSegment& out) {
    // Cleared first so that no field of an earlier frame survives into this one.
    out = TcpSegment{};
    switch (linkType) {
    case DLT_EN10MB: {
        // The EtherType follows the two 6-byte MAC addresses.
        size_t offset = 12;
        if (caplen < offset + 2)
            return DecodeResult::NotTcp;
        uint16_t type = be16(frame + offset);
        // Each 802.1Q or 802.1ad tag is 4 bytes. The loop moves on only while the next type field
        // (offset + 4, two bytes) is captured: with one VLAN tag the type is read at 16 and the IP
        // header starts at 18. If the capture stops inside the tags, type stays a tag value and
        // decodeNetwork answers NotTcp.
        while ((type == kEtherVlan || type == kEtherQinQ) && caplen >= offset + 6) {
            offset += 4;
            type = be16(frame + offset);
        }
        offset += 2;
        if (caplen < offset)
            return DecodeResult::NotTcp;
        return decodeNetwork(type, frame + offset, caplen - offset, out);
    }
    case DLT_LINUX_SLL: {
        // The cooked header is 16 bytes: the packet type at 0, the ARPHRD type at 2 and the
        // protocol at 14.
        if (caplen < 16)
            return DecodeResult::NotTcp;
        // On the "any" device a loopback frame is seen going out and coming in.
        if (be16(frame) == kPacketOutgoing && be16(frame + 2) == kArphrdLoopback)
            return DecodeResult::LoopbackEcho;
        return decodeNetwork(be16(frame + 14), frame + 16, caplen - 16, out);
    }
    case DLT_LINUX_SLL2: {
        if (caplen < 20)
            return DecodeResult::NotTcp;
        // SLL2 puts the protocol first, the ARPHRD type at 8 and the one-byte packet type at 10,
        // in a 20-byte header.
        if (frame[10] == kPacketOutgoing && be16(frame + 8) == kArphrdLoopback)
            return DecodeResult::LoopbackEcho;
        return decodeNetwork(be16(frame), frame + 20, caplen - 20, out);
    }
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        if (caplen < 1)
            return DecodeResult::NotTcp;
        // Raw IP has no link header, so the version nibble chooses the decoder; anything but 6
        // goes to decodeIpv4, which refuses versions other than 4.
        return decodeNetwork((frame[0] >> 4) == 6 ? kEtherIpv6 : kEtherIpv4, frame, caplen, out);
    default:
        return DecodeResult::UnsupportedLink;
    }
}

} // namespace capture
