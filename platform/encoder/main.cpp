// "avformat.dll": the encoder as the conversion engine knows it. Takes the engine's command line
// (-i SOURCE [options] DESTINATION, the options of the old encoder generation), runs the
// distribution's ffmpeg with the options brought up to date, passes ffmpeg's console text on
// with every progress position written in seconds, and exits with ffmpeg's exit status.
//
// ffmpeg never outlives the adapter: it runs in its own process group, which the adapter kills
// when it is asked to end, and it asks the kernel to kill it when the adapter dies by SIGKILL.

#include "platform/encoder/EncoderArguments.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kUsageError = 2;
constexpr int kNotFound = 127;

volatile sig_atomic_t g_childGroup = 0;
volatile sig_atomic_t g_endSignal = 0;

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

int fail(int status, const std::string& message) {
    writeAll(STDERR_FILENO, "avformat.dll: " + message + "\n");
    return status;
}

std::string findFfmpeg() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (true) {
        const size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/ffmpeg";
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return {};
        dirs.remove_prefix(colon + 1);
    }
}

std::string g_ffmpeg;

std::vector<char*> argvOf(const std::string& program, std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

// Starts ffmpeg with its standard output and error on outFd and no standard input.
pid_t startFfmpeg(std::vector<std::string> arguments, int outFd, pid_t parent) {
    std::vector<char*> argv = argvOf(g_ffmpeg, arguments);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) // the adapter died before the request took effect
        ::_exit(kNotFound);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0)
        ::dup2(null, STDIN_FILENO);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(outFd, STDERR_FILENO);
    ::execv(g_ffmpeg.c_str(), argv.data());
    writeAll(STDERR_FILENO,
             "avformat.dll: cannot run " + g_ffmpeg + ": " + std::strerror(errno) + "\n");
    ::_exit(kNotFound);
}

int exitStatusOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// Asked only for encoders that a distribution's build may lack.
bool hasEncoder(std::string_view name) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = startFfmpeg({"-hide_banner", "-encoders"}, fds[1], ::getpid());
    ::close(fds[1]);
    std::string listing;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        listing.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    return listing.find(" " + std::string(name) + " ") != std::string::npos;
}

void onEndSignal(int signal) {
    g_endSignal = signal;
    if (g_childGroup > 0)
        ::kill(-g_childGroup, SIGKILL);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    g_ffmpeg = findFfmpeg();
    if (g_ffmpeg.empty())
        return fail(kNotFound, "ffmpeg not found in PATH");
    encoder::Translation translation = encoder::translateArguments(arguments, hasEncoder);
    if (!translation.error.empty())
        return fail(kUsageError, translation.error);

    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        ::sigaction(signal, &action, nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(1, std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = startFfmpeg(std::move(translation.ffmpegArguments), fds[1], ::getpid());
    ::close(fds[1]);
    if (pid < 0)
        return fail(1, std::string("fork: ") + std::strerror(errno));
    ::setpgid(pid, pid); // also here, so the group exists before any signal arrives
    g_childGroup = pid;
    if (g_endSignal != 0)
        ::kill(-pid, SIGKILL);

    encoder::TimeRewriter rewriter;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        writeAll(STDERR_FILENO, rewriter.feed(std::string_view(buffer, static_cast<size_t>(n))));
    }
    writeAll(STDERR_FILENO, rewriter.finish());
    ::close(fds[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (g_endSignal != 0)
        return 128 + g_endSignal;
    return exitStatusOf(status);
}
