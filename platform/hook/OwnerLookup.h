#pragma once

#include "ConnectionTable.h"

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace capture {

// The local socket of a connection as the kernel's socket diagnostics report it. Asking needs no
// privileges.
class SocketDiag {
public:
    SocketDiag();
    ~SocketDiag();
    SocketDiag(const SocketDiag&) = delete;
    SocketDiag& operator=(const SocketDiag&) = delete;

    struct Owner {
        unsigned long inode = 0;
        uint32_t uid = 0;
        uint8_t state = 0; // TCP_ESTABLISHED, TCP_SYN_SENT, ...
        // From INET_DIAG_SOCKOPT; a kernel that does not report it proves nothing.
        bool optionsKnown = false;
        bool freeBind = false;    // IP_FREEBIND / IPV6_FREEBIND: bound to any address at all
        bool transparent = false; // IP_TRANSPARENT: may stand in for another machine's address

        // Whether the socket has been through an accepted handshake: established, or closing
        // after it. A socket still in SYN-SENT may be anybody's try at the connection's ports.
        bool connected() const;
        // Whether nothing but a handshake of this machine put the socket at its addresses.
        bool boundPlainly() const { return optionsKnown && !freeBind && !transparent; }
    };
    // The open socket whose local end is `local` and remote end `remote` (or, for IPv4, the
    // dual-stack socket that has them as mapped addresses); false when there is none: never
    // opened here, closed, only a listener, or a connection in TIME-WAIT, which has no owner.
    bool find(const Endpoint& local, const Endpoint& remote, Owner& owner);

private:
    bool findExactly(const Endpoint& local, const Endpoint& remote, Owner& owner);

    int m_netlink = -1;
};

// A question from the helper to whoever may read the receiver's descriptor tables: is the socket
// with this inode held by the receiver or one of its descendants? Sent as one datagram on a
// SOCK_SEQPACKET pair; the answer is an OwnerAnswer with the same id.
struct OwnerQuery {
    uint32_t id = 0;
    uint64_t inode = 0;
    Endpoint local;
    Endpoint remote;
};
struct OwnerAnswer {
    uint32_t id = 0;
    uint8_t receivers = 0;
};

// Searches the receiver's and its descendants' file descriptor tables for a socket. Reading
// another process's table needs the right to inspect it: for the receiver itself (through the
// query channel, from the hook library in its process) or an ordinary user's helper that right is
// there; a helper without capabilities beside a root receiver lacks it.
class ReceiverTree {
public:
    explicit ReceiverTree(pid_t receiver) : m_receiver(receiver) {}
    bool holds(const OwnerQuery& query) { return search(query) == Found::Yes; }

    enum class Found { Yes, No, NotAllowed };
    // Like holds, but tells when a table could not be read for want of the right to.
    Found search(const OwnerQuery& query);

private:
    Found processHoldsSocket(pid_t pid, unsigned long inode) const;

    pid_t m_receiver;
    SocketDiag m_diag;
};

// Answers the helper's queries on fd until the helper closes its end; then closes fd.
void serveOwnerQueries(int fd, pid_t receiver);

// The addresses of this machine's network interfaces, and the whole prefix of a loopback
// interface's (127.0.0.0/8), as the kernel treats them as local. Read again when asked about an
// address it does not hold, at most once every `refreshMs` unless told to.
class LocalAddresses {
public:
    explicit LocalAddresses(uint64_t refreshMs = 1000) : m_refreshMs(refreshMs) {}
    bool contains(const Endpoint& endpoint, bool mayRefresh);

private:
    struct Address {
        int family = 0;
        uint8_t bytes[16] = {};
        unsigned prefix = 0; // bits that must match: the full length, or a loopback prefix
    };
    bool holds(const Endpoint& endpoint) const;
    void refresh();

    std::vector<Address> m_addresses;
    uint64_t m_refreshedMs = 0;
    bool m_read = false;
    uint64_t m_refreshMs;
};

// Decides, once per connection, whether the helper may deliver it: only when its client socket
// is provably the connection's local end and the caller's, and does not belong to the receiver's
// process tree. Provably the local end: established (or closing after that), bound to an address
// of this machine, neither free-bind nor transparent, and on the side the handshake showed to be
// the client; without a seen handshake, on the side of the lower port and not facing another
// user's socket of this machine. The tree is searched by this process where it may read the
// tables (the helper and the program run as the same ordinary user), else asked through queryFd
// when given (>= 0): a question to another process costs more, and a helper without capabilities
// beside a root receiver needs it.
class OwnerLookup {
public:
    OwnerLookup(pid_t receiver, uint32_t uid, int queryFd);
    ~OwnerLookup();
    OwnerLookup(const OwnerLookup&) = delete;
    OwnerLookup& operator=(const OwnerLookup&) = delete;

    enum class Verdict { Deliver, Refuse, NotYet };
    // At a connection's handshake (`atHandshake`) the answer may be NotYet: the client has not
    // taken the answer in yet, or is not of this machine; then it is asked again with the first
    // payload, when the answer is final.
    Verdict decide(const Connection& connection, bool atHandshake);
    bool mayDeliver(const Connection& connection) {
        return decide(connection, false) == Verdict::Deliver;
    }
    // Sets the connection's verdict unless it has one: the first time the table hands it over.
    void check(Connection& connection);

private:
    bool askReceiver(const OwnerQuery& query, bool& receivers);
    bool receiversOwn(const OwnerQuery& query);

    uint32_t m_uid;
    int m_queryFd;
    bool m_searchHere = true;
    uint32_t m_lastId = 0;
    SocketDiag m_diag;
    ReceiverTree m_tree;
    LocalAddresses m_local;
};

} // namespace capture
