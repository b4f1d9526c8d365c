#pragma once

// The record in which the capture helper and the browser bridge hand one observation to the
// program: one frame on the packet endpoint. Plain C++ without Qt, so that both helpers and the
// program share this one definition.
//
// A frame is a 4-byte length in network byte order, then the record; every number in the record
// is in network byte order too:
//
//   version        1 byte, kVersion
//   source         1 byte, Source
//   remote port    2 bytes
//   connection     4 bytes, signed: the socket handle, one per TCP connection (capture) or per
//                  browser request with its redirects and response (bridge)
//   address        1 byte length (0, 4 or 16), then the remote IPv4 or IPv6 address
//   request id     1 byte length, then the browser's id of the request (bridge only)
//   payload        4 bytes length (at most kMaxPayload), then the bytes: a TCP segment's payload
//                  as captured, or the HTTP head the bridge writes for a browser's message
//
// A record whose version is not kVersion, whose source is unknown, whose lengths are out of
// bounds or do not add up to exactly the frame's size is refused whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace observation {

inline constexpr uint8_t kVersion = 1;

enum class Source : uint8_t { Capture = 1, Bridge = 2 };

// The fixed part and the three length fields.
inline constexpr size_t kRecordOverhead = 1 + 1 + 2 + 4 + 1 + 1 + 4;
inline constexpr size_t kMaxRequestId = 255;
// So that a whole record stays within the endpoint's 1 MiB frames.
inline constexpr size_t kMaxPayload = 1024 * 1024 - kRecordOverhead - 16 - kMaxRequestId;

struct Record {
    Source source = Source::Capture;
    uint16_t port = 0;
    int32_t connection = 0;
    uint8_t addressLength = 0; // 0, 4 or 16
    std::array<uint8_t, 16> address{};
    std::string_view requestId;
    std::string_view payload;

    // Sets the address from the bytes of an IPv4 (4) or IPv6 (16) address; other lengths
    // leave it unknown.
    void setAddress(const void* bytes, size_t length);
    // Dotted IPv4 or the shortest IPv6 text; empty when unknown.
    std::string addressText() const;
};

// Appends the record, framed, to out. False (out unchanged) when a field is out of bounds.
bool appendFramed(std::string& out, const Record& record);

// Reads one record (the bytes of one frame, without the length in front). The views point into
// data.
std::optional<Record> parse(const char* data, size_t size);

} // namespace observation
