#include "OwnerLookup.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace capture {
namespace {

constexpr int kAnswerTimeoutMs = 2000;

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (!dir)
        return children;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string path = taskDir + "/" + entry->d_name + "/children";
        FILE* f = std::fopen(path.c_str(), "re");
        if (!f)
            continue;
        long child = 0;
        while (std::fscanf(f, "%ld", &child) == 1)
            children.push_back(static_cast<pid_t>(child));
        std::fclose(f);
    }
    closedir(dir);
    return children;
}

uint64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

bool prefixMatches(const uint8_t* a, const uint8_t* b, unsigned bits) {
    const unsigned whole = bits / 8;
    if (std::memcmp(a, b, whole) != 0)
        return false;
    const unsigned rest = bits % 8;
    if (rest == 0)
        return true;
    const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

unsigned prefixLength(const sockaddr* netmask, size_t bytes) {
    if (!netmask)
        return static_cast<unsigned>(bytes * 8);
    const uint8_t* m = netmask->sa_family == AF_INET6
                           ? reinterpret_cast<const sockaddr_in6*>(netmask)->sin6_addr.s6_addr
                           : reinterpret_cast<const uint8_t*>(
                                 &reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr);
    unsigned bits = 0;
    for (size_t i = 0; i < bytes; ++i)
        for (int b = 7; b >= 0 && (m[i] >> b) & 1; --b)
            ++bits;
    return bits;
}

Endpoint mapped(const Endpoint& e) {
    Endpoint m = e;
    std::memset(m.address, 0, sizeof m.address);
    m.address[10] = 0xff;
    m.address[11] = 0xff;
    std::memcpy(m.address + 12, e.address, 4);
    m.family = AF_INET6;
    return m;
}

} // namespace

SocketDiag::SocketDiag() {
    m_netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

SocketDiag::~SocketDiag() {
    if (m_netlink >= 0)
        close(m_netlink);
}

bool SocketDiag::Owner::connected() const {
    switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
        return true;
    default:
        return false;
    }
}

bool SocketDiag::findExactly(const Endpoint& local, const Endpoint& remote, Owner& owner) {
    if (m_netlink < 0)
        return false;
    // INET_DIAG_SOCKOPT has no bit of its own in idiag_ext (eight bits, for the first eight
    // extensions): a kernel that knows it attaches it to every answer, and it is read below.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<uint8_t>(local.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    size_t n = local.family == AF_INET6 ? 16 : 4;
    std::memcpy(message.request.id.idiag_src, local.address, n);
    std::memcpy(message.request.id.idiag_dst, remote.address, n);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(m_netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0)
        return false;
    alignas(nlmsghdr) char buffer[8192];
    ssize_t got = recv(m_netlink, buffer, sizeof buffer, 0);
    if (got <= 0)
        return false;
    auto* reply = reinterpret_cast<nlmsghdr*>(buffer);
    if (!NLMSG_OK(reply, static_cast<unsigned>(got)) || reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return false;
    auto* diag = reinterpret_cast<inet_diag_msg*>(buffer + NLMSG_ALIGN(sizeof(nlmsghdr)));
    // The lookup falls back to a listener on the local port; a socket in TIME-WAIT reports no
    // inode and the user id 0. Neither is the connection's owner.
    if (diag->idiag_inode == 0 || diag->idiag_state == TCP_LISTEN ||
        diag->id.idiag_sport != htons(local.port) || diag->id.idiag_dport != htons(remote.port))
        return false;
    owner = Owner{};
    owner.inode = diag->idiag_inode;
    owner.uid = diag->idiag_uid;
    owner.state = diag->idiag_state;
    const char* at = reinterpret_cast<const char*>(diag) + NLMSG_ALIGN(sizeof(inet_diag_msg));
    const char* end = reinterpret_cast<const char*>(reply) + reply->nlmsg_len;
    while (end - at >= static_cast<ptrdiff_t>(sizeof(rtattr))) {
        rtattr attribute{};
        std::memcpy(&attribute, at, sizeof attribute);
        if (attribute.rta_len < sizeof attribute || attribute.rta_len > end - at)
            break;
        if (attribute.rta_type == INET_DIAG_SOCKOPT &&
            attribute.rta_len >= RTA_LENGTH(sizeof(inet_diag_sockopt))) {
            inet_diag_sockopt options{};
            std::memcpy(&options, at + RTA_LENGTH(0), sizeof options);
            owner.optionsKnown = true;
            owner.freeBind = options.freebind != 0;
            owner.transparent = options.transparent != 0;
        }
        at += RTA_ALIGN(attribute.rta_len);
    }
    return true;
}

bool SocketDiag::find(const Endpoint& local, const Endpoint& remote, Owner& owner) {
    if (findExactly(local, remote, owner))
        return true;
    // A dual-stack IPv6 socket talking IPv4 is known under its mapped addresses.
    return local.family == AF_INET && findExactly(mapped(local), mapped(remote), owner);
}

ReceiverTree::Found ReceiverTree::processHoldsSocket(pid_t pid, unsigned long inode) const {
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fdDir.c_str());
    if (!dir)
        return errno == EACCES || errno == EPERM ? Found::NotAllowed : Found::No;
    std::string wanted = "socket:[" + std::to_string(inode) + "]";
    Found found = Found::No;
    char target[64];
    while (found == Found::No) {
        dirent* entry = readdir(dir);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;
        ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
        if (n < 0 && (errno == EACCES || errno == EPERM))
            found = Found::NotAllowed;
        if (n <= 0)
            continue;
        if (wanted.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0)
            found = Found::Yes;
    }
    closedir(dir);
    return found;
}

ReceiverTree::Found ReceiverTree::search(const OwnerQuery& query) {
    if (query.inode == 0)
        return Found::No;
    // The receiver's tree first, then its descendants' tables before its own: they are the
    // short-lived ones (a fetch by a child tool may be over in a few milliseconds).
    std::vector<pid_t> tree{m_receiver};
    for (size_t i = 0; i < tree.size() && tree.size() < 4096; ++i)
        for (pid_t child : childrenOf(tree[i]))
            tree.push_back(child);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        Found found = processHoldsSocket(*it, query.inode);
        if (found != Found::No)
            return found;
    }
    // Not found, and meanwhile the socket has lost its owner while one of the tree ended: the
    // socket went with it.
    SocketDiag::Owner now;
    if (!m_diag.find(query.local, query.remote, now) || now.inode != query.inode)
        for (pid_t pid : tree)
            if (kill(pid, 0) != 0 && errno == ESRCH)
                return Found::Yes;
    return Found::No;
}

void serveOwnerQueries(int fd, pid_t receiver) {
    ReceiverTree tree(receiver);
    for (;;) {
        OwnerQuery query;
        ssize_t n = recv(fd, &query, sizeof query, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (static_cast<size_t>(n) != sizeof query)
            continue;
        OwnerAnswer answer;
        answer.id = query.id;
        answer.receivers = tree.holds(query) ? 1 : 0;
        if (send(fd, &answer, sizeof answer, MSG_NOSIGNAL) < 0 && errno != EINTR)
            break;
    }
    close(fd);
}

OwnerLookup::OwnerLookup(pid_t receiver, uint32_t uid, int queryFd)
    : m_uid(uid), m_queryFd(queryFd), m_tree(receiver) {}

OwnerLookup::~OwnerLookup() {
    if (m_queryFd >= 0)
        close(m_queryFd);
}

bool OwnerLookup::askReceiver(const OwnerQuery& query, bool& receivers) {
    if (send(m_queryFd, &query, sizeof query, MSG_NOSIGNAL) != sizeof query)
        return false;
    for (;;) {
        pollfd p{m_queryFd, POLLIN, 0};
        int r = poll(&p, 1, kAnswerTimeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        OwnerAnswer answer;
        ssize_t n = recv(m_queryFd, &answer, sizeof answer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != sizeof answer)
            return false;
        if (answer.id == query.id) {
            receivers = answer.receivers != 0;
            return true;
        }
        // A late answer to an earlier question that timed out.
    }
}

bool LocalAddresses::holds(const Endpoint& e) const {
    for (const Address& a : m_addresses)
        if (a.family == e.family && prefixMatches(a.bytes, e.address, a.prefix))
            return true;
    return false;
}

void LocalAddresses::refresh() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    m_addresses.clear();
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr ||
            (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        Address a;
        a.family = i->ifa_addr->sa_family;
        const size_t bytes = a.family == AF_INET6 ? 16 : 4;
        if (a.family == AF_INET6)
            std::memcpy(a.bytes, reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr.s6_addr,
                        16);
        else
            std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
        // The kernel makes a loopback address's whole prefix local (127.0.0.0/8); elsewhere only
        // the address itself is.
        a.prefix = (i->ifa_flags & IFF_LOOPBACK) ? prefixLength(i->ifa_netmask, bytes)
                                                 : static_cast<unsigned>(bytes * 8);
        m_addresses.push_back(a);
    }
    freeifaddrs(list);
    m_read = true;
}

bool LocalAddresses::contains(const Endpoint& endpoint, bool mayRefresh) {
    if (m_read && holds(endpoint))
        return true;
    const uint64_t now = monotonicMs();
    if (!m_read || mayRefresh || now - m_refreshedMs >= m_refreshMs) {
        refresh();
        m_refreshedMs = now;
        return holds(endpoint);
    }
    return false;
}

bool OwnerLookup::receiversOwn(const OwnerQuery& query) {
    bool receivers = false;
    bool answered = false;
    if (m_searchHere || m_queryFd < 0) {
        ReceiverTree::Found found = m_tree.search(query);
        answered = found != ReceiverTree::Found::NotAllowed || m_queryFd < 0;
        receivers = found == ReceiverTree::Found::Yes;
        // Not allowed once, not allowed ever: the receiver runs with more rights.
        m_searchHere = answered;
    }
    if (!answered && !askReceiver(query, receivers)) {
        // The receiver stopped answering: search its tree here from now on, as far as allowed.
        close(m_queryFd);
        m_queryFd = -1;
        receivers = m_tree.holds(query);
    }
    return receivers;
}

OwnerLookup::Verdict OwnerLookup::decide(const Connection& connection, bool atHandshake) {
    const Verdict notNow = atHandshake ? Verdict::NotYet : Verdict::Refuse;
    // At the handshake the client is asked about only when it is of this machine, as far as the
    // addresses read within the last second tell: a flood of handshakes of other machines costs
    // no question to the kernel.
    if (atHandshake && !m_local.contains(connection.client, false))
        return notNow;
    SocketDiag::Owner owner;
    if (!m_diag.find(connection.client, connection.server, owner))
        return notNow;
    if (owner.uid != m_uid)
        return Verdict::Refuse;
    // SYN-SENT at the handshake: the answer has not reached the client yet.
    if (!owner.connected())
        return owner.state == TCP_SYN_SENT ? notNow : Verdict::Refuse;
    if (!owner.boundPlainly() || !m_local.contains(connection.client, true))
        return Verdict::Refuse;
    if (!connection.toldByHandshake) {
        // The sides are a guess by the ports, which either end chooses. Between two sockets of
        // this machine the guessed server end may be the real client: then both must be the
        // caller's.
        SocketDiag::Owner other;
        if (m_diag.find(connection.server, connection.client, other) && other.uid != m_uid &&
            other.connected() && other.boundPlainly())
            return Verdict::Refuse;
    }
    OwnerQuery query;
    query.id = ++m_lastId;
    query.inode = owner.inode;
    query.local = connection.client;
    query.remote = connection.server;
    // The owner was known while the socket was open; a quick fetch may be over by now, and is
    // delivered all the same unless the search found it the receiver's.
    return receiversOwn(query) ? Verdict::Refuse : Verdict::Deliver;
}

void OwnerLookup::check(Connection& connection) {
    if (connection.ownerChecked)
        return;
    // Handle 0: only the handshake is seen so far.
    const Verdict verdict = decide(connection, connection.handle == 0);
    if (verdict == Verdict::NotYet)
        return;
    connection.ownerChecked = true;
    connection.deliver = verdict == Verdict::Deliver;
}

} // namespace capture
