#pragma once

#include "ConnectionTable.h"

#include <cstdint>
#include <string>

namespace capture {

// The text the program reads for one captured segment: the remote port left-aligned in 5
// characters, the remote address in 15, "socketHandle: ", the handle in 10, then the payload
// one character per byte with the bytes 0 and 4 written as ".".
std::string packetText(const Endpoint& remote, int32_t handle, const uint8_t* payload,
                       size_t length);

// The address as the text shows it: dotted IPv4, or IPv6 in its shortest form when that fits in
// 15 characters, otherwise empty.
std::string addressText(const Endpoint& endpoint);

// Appends one frame (4-byte length, network byte order, then the bytes) to out.
void appendFrame(std::string& out, const std::string& text);

} // namespace capture
