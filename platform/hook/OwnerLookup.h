#pragma once

#include "ConnectionTable.h"

#include <cstdint>
#include <sys/types.h>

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

// Decides, once per connection, whether the helper may deliver it: only when its local (client)
// socket is open and owned by `uid`, and does not belong to the receiver's process tree. The tree
// is searched by this process where it may read the tables (the helper and the program run as
// the same ordinary user), else asked through queryFd when given (>= 0): a question to another
// process costs more, and a helper without capabilities beside a root receiver needs it.
class OwnerLookup {
public:
    OwnerLookup(pid_t receiver, uint32_t uid, int queryFd);
    ~OwnerLookup();
    OwnerLookup(const OwnerLookup&) = delete;
    OwnerLookup& operator=(const OwnerLookup&) = delete;

    bool mayDeliver(const Connection& connection);

private:
    bool askReceiver(const OwnerQuery& query, bool& receivers);

    uint32_t m_uid;
    int m_queryFd;
    bool m_searchHere = true;
    uint32_t m_lastId = 0;
    SocketDiag m_diag;
    ReceiverTree m_tree;
};

} // namespace capture
