#include "OwnerLookup.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace capture {
namespace {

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

} // namespace

OwnerLookup::OwnerLookup(pid_t receiver) : m_receiver(receiver) {
    m_netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

OwnerLookup::~OwnerLookup() {
    if (m_netlink >= 0)
        close(m_netlink);
}

unsigned long OwnerLookup::socketInode(const Endpoint& local, const Endpoint& remote) {
    if (m_netlink < 0)
        return 0;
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
        return 0;
    alignas(nlmsghdr) char buffer[8192];
    ssize_t got = recv(m_netlink, buffer, sizeof buffer, 0);
    if (got <= 0)
        return 0;
    auto* reply = reinterpret_cast<nlmsghdr*>(buffer);
    if (!NLMSG_OK(reply, static_cast<unsigned>(got)) || reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return 0;
    auto* diag = reinterpret_cast<inet_diag_msg*>(buffer + NLMSG_ALIGN(sizeof(nlmsghdr)));
    return diag->idiag_inode;
}

bool OwnerLookup::processHoldsSocket(pid_t pid, unsigned long inode) const {
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fdDir.c_str());
    if (!dir)
        return false;
    std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool found = false;
    char target[64];
    while (!found) {
        dirent* entry = readdir(dir);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;
        ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
        if (n <= 0)
            continue;
        found = wanted.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0;
    }
    closedir(dir);
    return found;
}

bool OwnerLookup::ownedByReceiver(const Connection& connection) {
    unsigned long inode = socketInode(connection.client, connection.server);
    if (inode == 0 && connection.client.family == AF_INET) {
        // A dual-stack IPv6 socket talking IPv4 is known under its mapped addresses.
        Endpoint local = connection.client;
        Endpoint remote = connection.server;
        for (Endpoint* e : {&local, &remote}) {
            uint8_t v4[4];
            std::memcpy(v4, e->address, 4);
            std::memset(e->address, 0, sizeof e->address);
            e->address[10] = 0xff;
            e->address[11] = 0xff;
            std::memcpy(e->address + 12, v4, 4);
            e->family = AF_INET6;
        }
        inode = socketInode(local, remote);
    }
    if (inode == 0)
        return false;
    // The receiver's tree first, then its descendants' tables before its own: they are the
    // short-lived ones (a fetch by a child tool may be over in a few milliseconds).
    std::vector<pid_t> tree{m_receiver};
    for (size_t i = 0; i < tree.size() && tree.size() < 4096; ++i)
        for (pid_t child : childrenOf(tree[i]))
            tree.push_back(child);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it)
        if (processHoldsSocket(*it, inode))
            return true;
    // Not found, and meanwhile the socket has lost its owner while one of the tree ended: the
    // socket went with it.
    if (socketInode(connection.client, connection.server) != inode)
        for (pid_t pid : tree)
            if (kill(pid, 0) != 0 && errno == ESRCH)
                return true;
    return false;
}

} // namespace capture
