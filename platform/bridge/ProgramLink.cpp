#include "ProgramLink.h"

#include "RuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace bridge {
namespace {

bool isNumber(const char* text) {
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

bool running(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

// The process that holds the program's instance lock (its first line is the pid), or 0.
pid_t lockHolder(const std::string& folder) {
    std::ifstream lock(folder + "/instance.lock");
    long pid = 0;
    if (!(lock >> pid) || pid <= 0)
        return 0;
    return pid_t(pid);
}

bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

ProgramLink::~ProgramLink() {
    close();
}

void ProgramLink::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_pid = 0;
}

bool ProgramLink::connectTo(pid_t pid) {
    if (!running(pid))
        return false;
    std::string error;
    const std::string path = capture::packetEndpointPath(pid, error);
    if (path.empty())
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    // The listener must be that very process of this user, not whatever took its place.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid() ||
        peer.pid != pid) {
        ::close(fd);
        return false;
    }
    // A program that stops reading must not hold the browser up for long: after this a record is
    // dropped and the connection, its framing then broken, closed.
    timeval timeout{};
    timeout.tv_sec = 5;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    m_fd = fd;
    m_pid = pid;
    return true;
}

bool ProgramLink::connect() {
    std::string error;
    const std::string folder = capture::runtimeFolder(error);
    if (folder.empty())
        return false;
    if (connectTo(lockHolder(folder)))
        return true;
    // Without a lock (a program run without one, a test), any live receiver of this user; the
    // newest first.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    std::vector<std::pair<long, pid_t>> candidates;
    while (dirent* entry = ::readdir(dir)) {
        if (!isNumber(entry->d_name) || std::strlen(entry->d_name) > 9)
            continue;
        struct stat st {};
        const std::string path = folder + "/" + entry->d_name;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        candidates.emplace_back(st.st_mtim.tv_sec, pid_t(std::stol(entry->d_name)));
    }
    ::closedir(dir);
    std::sort(candidates.rbegin(), candidates.rend());
    for (const auto& candidate : candidates) {
        if (connectTo(candidate.second))
            return true;
    }
    return false;
}

bool ProgramLink::peerClosed() const {
    // The program never writes to us: anything readable, or a hang-up, means it has gone.
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

bool ProgramLink::send(const std::string& frame) {
    if (m_fd >= 0 && (peerClosed() || !running(m_pid)))
        close();
    if (m_fd < 0 && !connect())
        return false;
    if (sendAll(m_fd, frame))
        return true;
    close();
    // The program may have ended just now; a new one takes the record.
    if (!connect())
        return false;
    if (sendAll(m_fd, frame))
        return true;
    close();
    return false;
}

} // namespace bridge
