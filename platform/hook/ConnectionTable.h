#pragma once

#include "PacketDecode.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace capture {

// One end of a TCP connection. Addresses in network byte order (IPv4 in the first 4 bytes).
struct Endpoint {
    int family = 0;
    uint8_t address[16] = {};
    uint16_t port = 0;
};

// What the helper knows of one connection, the same for both directions.
struct Connection {
    int32_t handle = 0; // positive, new for each connection
    Endpoint server;    // the remote side of the packet texts
    Endpoint client;    // the side whose owner decides whether the connection is delivered
    bool ownerChecked = false;
    bool skip = false; // owned by the receiver or one of its children
    bool clientFin = false;
    bool serverFin = false;
    bool onlySyn = false; // nothing but the handshake seen yet
    uint64_t lastSeenMs = 0;
};

// Tracks the connections seen in the capture: gives each a handle, decides which side is the
// server (the side that received the SYN; without a SYN, the side with the lower port) and
// forgets connections once they are closed or idle for long.
class ConnectionTable {
public:
    explicit ConnectionTable(uint64_t idleLimitMs = 600000, size_t sizeLimit = 65536)
        : m_idleLimitMs(idleLimitMs), m_sizeLimit(sizeLimit) {}

    // The connection the segment belongs to, created when new. isNew is set when the caller
    // has to decide the owner. The reference stays valid until the next call.
    Connection& track(const TcpSegment& segment, uint64_t nowMs, bool& isNew);

    // Drops the connection once both sides have closed or one has reset; call after the
    // segment has been handled.
    void afterSegment(const TcpSegment& segment);

    size_t size() const { return m_connections.size(); }

private:
    static std::string keyOf(const TcpSegment& segment);
    void expire(uint64_t nowMs);
    int32_t nextHandle();

    std::unordered_map<std::string, Connection> m_connections;
    uint64_t m_idleLimitMs;
    size_t m_sizeLimit;
    uint64_t m_lastSweepMs = 0;
    int32_t m_lastHandle = 0;
};

} // namespace capture
