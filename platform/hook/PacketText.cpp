#include "PacketText.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace capture {
namespace {

void appendPadded(std::string& out, const std::string& field, size_t width) {
    out += field.substr(0, width);
    if (field.size() < width)
        out.append(width - field.size(), ' ');
}

} // namespace

std::string addressText(const Endpoint& endpoint) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(endpoint.family, endpoint.address, buffer, sizeof buffer))
        return {};
    std::string text(buffer);
    return text.size() <= 15 ? text : std::string();
}

std::string packetText(const Endpoint& remote, int32_t handle, const uint8_t* payload,
                       size_t length) {
    std::string text;
    text.reserve(44 + length);
    appendPadded(text, std::to_string(remote.port), 5);
    appendPadded(text, addressText(remote), 15);
    text += "socketHandle: ";
    appendPadded(text, std::to_string(handle), 10);
    const size_t start = text.size();
    text.append(reinterpret_cast<const char*>(payload), length);
    // Runs for every delivered segment: find the bytes to replace rather than test each one.
    char* const end = text.data() + text.size();
    for (char special : {'\0', '\4'})
        for (char* p = text.data() + start;
             (p = static_cast<char*>(std::memchr(p, special, static_cast<size_t>(end - p))));)
            *p++ = '.';
    return text;
}

void appendFrame(std::string& out, const std::string& text) {
    uint32_t n = htonl(static_cast<uint32_t>(text.size()));
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += text;
}

} // namespace capture
