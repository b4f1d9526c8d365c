// Core.dll: the hook library the program loads at run time. StartHook starts the capture helper
// "vidmora-capture" from the folder this library lies in, for the given receiver; EndHook ends
// it. The helper's complaints are passed on to the program's standard error, and the reason of a
// failed start is kept for HookLastError.
//
// The helper holds no capabilities while it captures, so it cannot read this process's
// descriptor tables when the program runs as root; it asks this library instead, over a socket
// pair, whether a socket belongs to this process or one of its children.

#include "OwnerLookup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

#define VIDMORA_EXPORT extern "C" __attribute__((visibility("default")))

VIDMORA_EXPORT void StartHook(int32_t pid);
VIDMORA_EXPORT void EndHook();
VIDMORA_EXPORT const char* HookLastError();

namespace {

constexpr int kReadyTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 1000;

std::mutex g_mutex;
pid_t g_helper = -1;
std::string g_lastError;

std::string helperPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&StartHook), &info) == 0 || !info.dli_fname)
        return "vidmora-capture";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
           "vidmora-capture";
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string readAll(int fd) {
    std::string text;
    char buffer[1024];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the "ready" line; false when the helper ended or did not get ready in time.
bool waitReady(int fd) {
    std::string seen;
    int64_t deadline = monotonicMs() + kReadyTimeoutMs;
    for (;;) {
        int64_t left = deadline - monotonicMs();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buffer[64];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(n));
        if (seen.find("ready\n") != std::string::npos)
            return true;
    }
}

void stopHelper() {
    if (g_helper <= 0)
        return;
    kill(g_helper, SIGTERM);
    int64_t deadline = monotonicMs() + kStopTimeoutMs;
    for (;;) {
        pid_t r = waitpid(g_helper, nullptr, WNOHANG);
        if (r == g_helper || (r < 0 && errno != EINTR))
            break;
        if (monotonicMs() >= deadline) {
            kill(g_helper, SIGKILL);
            while (waitpid(g_helper, nullptr, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        usleep(2000);
    }
    g_helper = -1;
}

} // namespace

VIDMORA_EXPORT void StartHook(int32_t pid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    stopHelper();
    g_lastError.clear();

    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    int owners[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, owners) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        return;
    }
    constexpr int kOwnerFd = 3;
    std::string path = helperPath();
    std::string receiver = std::to_string(pid);
    std::string device;
    if (const char* d = std::getenv("VIDMORA_CAPTURE_DEVICE"))
        device = d;
    std::string ownerFd = std::to_string(kOwnerFd);
    char* argv[] = {path.data(),
                    const_cast<char*>("--receiver"),
                    receiver.data(),
                    const_cast<char*>("--owner-fd"),
                    ownerFd.data(),
                    const_cast<char*>(device.empty() ? nullptr : "--device"),
                    device.empty() ? nullptr : device.data(),
                    nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, owners[1], kOwnerFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    int spawned = posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    close(err[1]);
    close(owners[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        close(owners[0]);
        g_lastError = "cannot start " + path + ": " + std::strerror(spawned);
        writeAll(STDERR_FILENO, g_lastError + "\n");
        return;
    }

    bool ready = waitReady(out[0]);
    close(out[0]);
    if (!ready) {
        kill(child, SIGKILL);
        std::string reason = readAll(err[0]);
        close(err[0]);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        while (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        close(owners[0]);
        g_lastError = reason.empty() ? "the capture helper did not start" : reason;
        writeAll(STDERR_FILENO, g_lastError + "\n");
        return;
    }
    g_helper = child;
    // Ends, like the thread below, when the helper's end closes.
    int queryFd = owners[0];
    std::thread([queryFd, pid] { capture::serveOwnerQueries(queryFd, pid); }).detach();
    // Whatever the helper says later goes to the program's standard error; the thread ends with
    // the helper's end of the pipe.
    int errFd = err[0];
    std::thread([errFd] {
        char buffer[512];
        for (;;) {
            ssize_t n = read(errFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            writeAll(STDERR_FILENO, std::string(buffer, static_cast<size_t>(n)));
        }
        close(errFd);
    }).detach();
}

VIDMORA_EXPORT void EndHook() {
    std::lock_guard<std::mutex> lock(g_mutex);
    stopHelper();
}

// Why the last StartHook could not start the capture, or an empty text. Valid until the next
// StartHook.
VIDMORA_EXPORT const char* HookLastError() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastError.c_str();
}
