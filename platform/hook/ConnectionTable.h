#pragma once

#include "PacketDecode.h"

#include <array>
#include <cstdint>
#include <list>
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
    int32_t handle = 0; // positive, new for each connection; 0 while only its handshake is seen
    Endpoint server;    // the remote side of the records
    Endpoint client;    // the side whose owner decides whether the connection is delivered
    bool toldByHandshake = false; // client and server as the answer to the SYN showed them
    bool ownerChecked = false;
    bool deliver = false; // the client end is the caller's and not the receiver's own
    bool clientFin = false;
    bool serverFin = false;
    uint64_t lastSeenMs = 0;
};

// Tracks the connections seen in the capture: gives each a handle, decides which side is the
// server (the side that answered the SYN with a SYN-ACK; without one, the side with the lower
// port) and forgets connections once they are closed, idle for long, or the oldest idle ones when
// the table is full. A connection enters the table with its first payload: segments without one
// (a SYN flood, scans, resets) cost a slot in a small fixed ring of recent handshakes at most.
//
// A bare SYN says nothing: any local user can send one with another connection's addresses and
// ports (a free-bind socket connecting to the other end), and it neither ends a connection nor
// tells its sides. Only the SYN-ACK does, which the kernel sends for a connection it accepted.
class ConnectionTable {
public:
    explicit ConnectionTable(uint64_t idleLimitMs = 600000, size_t sizeLimit = 65536)
        : m_idleLimitMs(idleLimitMs), m_sizeLimit(sizeLimit ? sizeLimit : 1) {}

    // The connection the segment belongs to, created when the segment carries the first payload
    // of a connection; for a SYN-ACK, the connection it opens as far as known (handle 0), whose
    // owner verdict the entry made with the first payload takes over; null for other segments
    // without payload of a connection not in the table. isNew is set when an entry was created.
    // The pointer stays valid until the next call.
    Connection* track(const TcpSegment& segment, uint64_t nowMs, bool& isNew);

    // Drops the connection once both sides have closed or one has reset; call after the
    // segment has been handled.
    void afterSegment(const TcpSegment& segment);

    size_t size() const { return m_connections.size(); }
    void clear();

private:
    struct Entry {
        std::string key;
        Connection connection;
    };
    // The handshake of a connection not yet in the table: its sides, and its owner's verdict
    // when one was reached then.
    struct RecentSyn {
        uint64_t generation = 0; // valid only when equal to the table's
        size_t hash = 0;
        Connection connection;
    };
    static constexpr size_t kRecentSyns = 4096;

    static std::string keyOf(const TcpSegment& segment);
    void expire(uint64_t nowMs);
    void erase(std::unordered_map<std::string, std::list<Entry>::iterator>::iterator it);
    int32_t nextHandle();

    std::list<Entry> m_byAge; // most recently seen first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_connections;
    std::array<RecentSyn, kRecentSyns> m_recentSyns;
    uint64_t m_idleLimitMs;
    size_t m_sizeLimit;
    uint64_t m_generation = 1;
    int32_t m_lastHandle = 0;
};

} // namespace capture
