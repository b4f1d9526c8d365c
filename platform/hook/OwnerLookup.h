#pragma once

#include "ConnectionTable.h"

#include <sys/types.h>

namespace capture {

// Decides whether the local end of a connection belongs to the receiving process or to one of
// its descendants: the socket's inode comes from sock_diag, then the receiver's and its
// descendants' file descriptor tables are searched for it. Runs once per new connection.
class OwnerLookup {
public:
    explicit OwnerLookup(pid_t receiver);
    ~OwnerLookup();
    OwnerLookup(const OwnerLookup&) = delete;
    OwnerLookup& operator=(const OwnerLookup&) = delete;

    // True when the connection's client end is a socket of the receiver or its descendants.
    // A socket that cannot be found (already closed, or not on this machine) is not theirs.
    bool ownedByReceiver(const Connection& connection);

    // The inode of the local socket with this local and remote end, or 0.
    unsigned long socketInode(const Endpoint& local, const Endpoint& remote);

private:
    bool processHoldsSocket(pid_t pid, unsigned long inode) const;

    pid_t m_receiver;
    int m_netlink = -1;
};

} // namespace capture
