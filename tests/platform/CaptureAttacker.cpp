// What a second local user can do to the connections of others, for tests run as that user:
//   capture_attacker
// Reads commands from its standard input, one a line, and answers each with one line, "ok" or
// "error <reason>"; keeps every socket it made until its standard input closes.
//   plant ADDRESS PORT PEER PEERPORT  an IPv6 socket with IPV6_FREEBIND bound to ADDRESS PORT
//                                     (another connection's remote end), connecting to PEER
//                                     PEERPORT (that connection's local end) without waiting
//   send ADDRESS PORT TEXT            a connection of its own to ADDRESS PORT that sends TEXT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool address(const std::string& text, const std::string& port, sockaddr_in6& out) {
    out = sockaddr_in6{};
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(static_cast<uint16_t>(std::stoi(port)));
    return inet_pton(AF_INET6, text.c_str(), &out.sin6_addr) == 1;
}

std::string plant(const std::string& a, const std::string& p, const std::string& peer,
                  const std::string& peerPort, std::vector<int>& kept) {
    sockaddr_in6 local{};
    sockaddr_in6 remote{};
    if (!address(a, p, local) || !address(peer, peerPort, remote))
        return "error bad address";
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return std::string("error setsockopt: ") + std::strerror(errno);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return std::string("error bind: ") + std::strerror(errno);
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 &&
        errno != EINPROGRESS)
        return std::string("error connect: ") + std::strerror(errno);
    kept.push_back(fd);
    return "ok";
}

std::string send(const std::string& a, const std::string& p, const std::string& text,
                 std::vector<int>& kept) {
    sockaddr_in6 to{};
    if (!address(a, p, to))
        return "error bad address";
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return std::string("error connect: ") + std::strerror(errno);
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return std::string("error send: ") + std::strerror(errno);
    kept.push_back(fd);
    return "ok";
}

} // namespace

int main() {
    std::vector<int> kept;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, a, p, b, q;
        words >> command >> a >> p >> b;
        std::string answer = "error unknown command";
        if (command == "plant" && (words >> q))
            answer = plant(a, p, b, q, kept);
        else if (command == "send" && !b.empty())
            answer = send(a, p, b, kept);
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    for (int fd : kept)
        close(fd);
    return 0;
}
