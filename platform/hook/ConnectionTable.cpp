#include "ConnectionTable.h"

#include <cstring>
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
    // The same key for both directions: the smaller (address, port) first.
    size_t n = s.family == AF_INET6 ? 16 : 4;
    std::string a(reinterpret_cast<const char*>(s.src), n);
    a.push_back(static_cast<char>(s.srcPort >> 8));
    a.push_back(static_cast<char>(s.srcPort & 0xff));
    std::string b(reinterpret_cast<const char*>(s.dst), n);
    b.push_back(static_cast<char>(s.dstPort >> 8));
    b.push_back(static_cast<char>(s.dstPort & 0xff));
    std::string key(1, static_cast<char>(s.family == AF_INET6 ? 6 : 4));
    if (a < b)
        key += a + b;
    else
        key += b + a;
    return key;
}

int32_t ConnectionTable::nextHandle() {
    m_lastHandle = m_lastHandle == INT32_MAX ? 1 : m_lastHandle + 1;
    return m_lastHandle;
}

Connection& ConnectionTable::track(const TcpSegment& s, uint64_t nowMs, bool& isNew) {
    expire(nowMs);
    std::string key = keyOf(s);
    auto it = m_connections.find(key);
    bool opening = s.syn && !s.ack;
    // A SYN on a known pair is a new connection reusing the ports and gets a new handle, unless
    // it is the retransmission of the SYN that opened it.
    if (it != m_connections.end() && opening &&
        !(it->second.onlySyn && sameEndpoint(it->second.client, s.src, s.srcPort))) {
        m_connections.erase(it);
        it = m_connections.end();
    }
    isNew = it == m_connections.end();
    if (!isNew) {
        it->second.lastSeenMs = nowMs;
        if (!s.syn)
            it->second.onlySyn = false;
        return it->second;
    }
    Connection c;
    c.handle = nextHandle();
    bool serverIsDestination;
    if (opening)
        serverIsDestination = true;
    else if (s.syn && s.ack)
        serverIsDestination = false;
    else
        serverIsDestination = s.dstPort <= s.srcPort;
    c.server = serverIsDestination ? destinationOf(s) : sourceOf(s);
    c.client = serverIsDestination ? sourceOf(s) : destinationOf(s);
    c.lastSeenMs = nowMs;
    c.onlySyn = opening;
    return m_connections.emplace(std::move(key), c).first->second;
}

void ConnectionTable::afterSegment(const TcpSegment& s) {
    auto it = m_connections.find(keyOf(s));
    if (it == m_connections.end())
        return;
    Connection& c = it->second;
    if (s.rst) {
        m_connections.erase(it);
        return;
    }
    if (s.fin) {
        if (sameEndpoint(c.server, s.src, s.srcPort))
            c.serverFin = true;
        else
            c.clientFin = true;
        if (c.serverFin && c.clientFin)
            m_connections.erase(it);
    }
}

void ConnectionTable::expire(uint64_t nowMs) {
    bool full = m_connections.size() >= m_sizeLimit;
    if (!full && nowMs - m_lastSweepMs < 10000)
        return;
    m_lastSweepMs = nowMs;
    uint64_t limit = full ? m_idleLimitMs / 10 : m_idleLimitMs;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (nowMs - it->second.lastSeenMs > limit)
            it = m_connections.erase(it);
        else
            ++it;
    }
    // Still full: forget everything rather than grow without bound.
    if (m_connections.size() >= m_sizeLimit)
        m_connections.clear();
}

} // namespace capture
