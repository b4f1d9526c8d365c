/*
 * Maps each captured TCP segment to one connection under a key that is the same for both
 * directions. Entries live in a list ordered by when they were last seen, indexed by a hash map,
 * so lookups, refreshes and evicting the oldest entry each touch one node. track runs first for
 * each segment: it expires idle entries, then reuses, replaces or creates an entry, and parks the
 * sides shown by a SYN-ACK in a fixed ring until the first payload arrives. afterSegment runs
 * after the segment is handled and drops connections that were reset or closed on both sides.
 */
#include "ConnectionTable.h"

#include <cstring>
#include <functional>
#include <netinet/in.h>

namespace capture {
namespace {

Endpoint sourceOf(const TcpSegment& s) {
    Endpoint e;
    e.family = s.family;
    std::memcpy(e.address, s.src, sizeof e.address);
    e.port = s.srcPort;
    return e;
}

Endpoint destinationOf(const TcpSegment& s) {
    Endpoint e;
    e.family = s.family;
    std::memcpy(e.address, s.dst, sizeof e.address);
    e.port = s.dstPort;
    return e;
}

bool sameEndpoint(const Endpoint& e, const uint8_t* address, uint16_t port) {
    return e.port == port && std::memcmp(e.address, address, sizeof e.address) == 0;
}

} // namespace

std::string ConnectionTable::keyOf(const TcpSegment& s) {
    // The same key for both directions: the smaller (address, port) first. Built in place: this
    // runs for every captured segment.
    const size_t n = s.family == AF_INET6 ? 16 : 4;
    uint8_t a[18];
    uint8_t b[18];
    std::memcpy(a, s.src, n);
    a[n] = static_cast<uint8_t>(s.srcPort >> 8);
    a[n + 1] = static_cast<uint8_t>(s.srcPort & 0xff);
    std::memcpy(b, s.dst, n);
    b[n] = static_cast<uint8_t>(s.dstPort >> 8);
    b[n + 1] = static_cast<uint8_t>(s.dstPort & 0xff);
    const bool sourceFirst = std::memcmp(a, b, n + 2) < 0;
    std::string key(1 + 2 * (n + 2), static_cast<char>(s.family == AF_INET6 ? 6 : 4));
    std::memcpy(&key[1], sourceFirst ? a : b, n + 2);
    std::memcpy(&key[1 + n + 2], sourceFirst ? b : a, n + 2);
    return key;
}

int32_t ConnectionTable::nextHandle() {
    // Wrapping to 1 keeps handles positive, so 0 can go on meaning that only the handshake has
    // been seen.
    m_lastHandle = m_lastHandle == INT32_MAX ? 1 : m_lastHandle + 1;
    return m_lastHandle;
}

void ConnectionTable::erase(
    std::unordered_map<std::string, std::list<Entry>::iterator>::iterator it) {
    // The list node must go first, because it->second can no longer be read once the map entry is
    // erased.
    m_byAge.erase(it->second);
    m_connections.erase(it);
}

void ConnectionTable::clear() {
    m_connections.clear();
    m_byAge.clear();
    // Raising the generation invalidates every ring slot at once, without rewriting all 4096 of
    // them.
    ++m_generation;
    m_lastHandle = 0;
}

Connection* ConnectionTable::track(const TcpSegment& s, uint64_t nowMs, bool& isNew) {
    isNew = false;
    // Expiring first means a pair that has been idle past the limit starts again as a new
    // connection.
    expire(nowMs);
    std::string key = keyOf(s);
    auto it = m_connections.find(key);
    const bool answer = s.syn && s.ack;
    // The answer to a SYN on a known pair is a new connection reusing the ports: the old one is
    // over.
    if (it != m_connections.end() && answer) {
        erase(it);
        it = m_connections.end();
    }
    if (it != m_connections.end()) {
        Entry& entry = *it->second;
        entry.connection.lastSeenMs = nowMs;
        // Moving the node to the front keeps m_byAge ordered by lastSeenMs, as long as nowMs never
        // decreases.
        m_byAge.splice(m_byAge.begin(), m_byAge, it->second);
        return &entry.connection;
    }
    const size_t hash = std::hash<std::string>{}(key);
    // Pairs whose hashes share a slot overwrite each other.
    RecentSyn& recent = m_recentSyns[hash % kRecentSyns];
    if (answer) {
        // Remember the sides, in a slot a later handshake may take over.
        recent = RecentSyn{m_generation, hash, Connection{}};
        recent.connection.server = sourceOf(s);
        recent.connection.client = destinationOf(s);
        recent.connection.toldByHandshake = true;
        recent.connection.lastSeenMs = nowMs;
        if (s.payloadLength == 0)
            return &recent.connection;
    }
    if (s.payloadLength == 0)
        return nullptr;

    // Because slots are shared, the slot must match the generation, the full hash and both
    // endpoints, in either orientation.
    const bool sawAnswer = recent.generation == m_generation && recent.hash == hash &&
                           ((sameEndpoint(recent.connection.client, s.src, s.srcPort) &&
                             sameEndpoint(recent.connection.server, s.dst, s.dstPort)) ||
                            (sameEndpoint(recent.connection.client, s.dst, s.dstPort) &&
                             sameEndpoint(recent.connection.server, s.src, s.srcPort)));
    Connection c;
    if (sawAnswer) {
        c = recent.connection;
        // m_generation starts at 1 and only grows, so setting 0 stops this slot from matching
        // again.
        recent.generation = 0;
    } else {
        // Example: 50000 to 443 gives 443 <= 50000, so the destination is the server. When both
        // ports are equal, the destination is also taken as the server.
        const bool serverIsDestination = s.dstPort <= s.srcPort;
        c.server = serverIsDestination ? destinationOf(s) : sourceOf(s);
        c.client = serverIsDestination ? sourceOf(s) : destinationOf(s);
    }
    c.handle = nextHandle();
    c.lastSeenMs = nowMs;
    // Full: the connection idle for longest makes room.
    if (m_connections.size() >= m_sizeLimit)
        erase(m_connections.find(m_byAge.back().key));
    m_byAge.push_front(Entry{key, c});
    isNew = true;
    return &m_connections.emplace(std::move(key), m_byAge.begin()).first->second->connection;
}

void ConnectionTable::afterSegment(const TcpSegment& s) {
    if (!s.rst && !s.fin)
        return;
    auto it = m_connections.find(keyOf(s));
    if (it == m_connections.end())
        return;
    Connection& c = it->second->connection;
    if (s.rst) {
        erase(it);
        return;
    }
    if (sameEndpoint(c.server, s.src, s.srcPort))
        c.serverFin = true;
    else
        c.clientFin = true;
    if (c.serverFin && c.clientFin)
        erase(it);
}

void ConnectionTable::expire(uint64_t nowMs) {
    // Checking nowMs > lastSeenMs first prevents unsigned underflow if the clock steps back.
    // Because the list is ordered, the loop stops at the first entry that is not idle.
    while (!m_byAge.empty() && nowMs > m_byAge.back().connection.lastSeenMs &&
           nowMs - m_byAge.back().connection.lastSeenMs > m_idleLimitMs)
        erase(m_connections.find(m_byAge.back().key));
}

} // namespace capture
