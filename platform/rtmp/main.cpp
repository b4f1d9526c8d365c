// "rtmp.dll": the RTMP download tool as the RTMP delegate knows it. Fetches one RTMP stream into
// a file with the distribution's librtmp and reports as the delegate reads it:
//   "\r<kB> kB / <sec> sec (<percent>%)" while the stream comes in (no percentage when the stream
//   announces no duration), "Live stream" once when it announces none, and "Download complete"
//   after the whole stream is in the file and the file is closed.
//
// Its parameters come on standard input, never on the command line, which every local user can
// read (/proc/<pid>/cmdline): the stream address and the play path may carry a token. Standard
// input holds the options of the classic command line, each word ended by a NUL byte:
//   -r <address> -y <play path> -o <output file> [-S <socks host:port>]
//
// SIGINT or SIGTERM ends a recording the way the user's Stop does: what came in is written out,
// the file is closed, and the exit status is 0 without "Download complete". A stream that ends
// without the server saying so (a server that dies, a cut connection, a timeout) is not complete:
// exit status 2. Nothing could be fetched: exit status 1. Bad parameters: 3.

#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFailed = 1;
constexpr int kIncomplete = 2;
constexpr int kUsage = 3;
// More than any address, play path and file name together; what is longer is not ours.
constexpr size_t kMaxInput = 1 << 20;
constexpr int kTimeoutSeconds = 30;
// Ask the server for as much as it will send at once: a stored stream then comes as fast as the
// link allows.
constexpr int kBufferMs = 10 * 60 * 60 * 1000;
constexpr long kReportEveryMs = 200;
// The FLV file header that the first read of a stream begins with, and the kinds of tags.
constexpr size_t kFlvHeaderBytes = 13;
constexpr int kFlvAudio = 8;
constexpr int kFlvVideo = 9;

volatile sig_atomic_t g_interrupted = 0;

void onEndSignal(int) {
    g_interrupted = 1;
    RTMP_UserInterrupt(); // a blocked read returns instead of trying again
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

long nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The options on standard input, as option → value. False when they cannot be read.
bool readOptions(std::map<std::string, std::string>& options) {
    std::string input;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR && !g_interrupted)
            continue;
        if (n < 0 || g_interrupted)
            return false;
        if (n == 0)
            break;
        input.append(buffer, size_t(n));
        if (input.size() > kMaxInput)
            return false;
    }
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t end; (end = input.find('\0', start)) != std::string::npos; start = end + 1)
        words.push_back(input.substr(start, end - start));
    if (start != input.size() || words.size() % 2 != 0)
        return false; // an unended word, or an option without its value
    for (size_t i = 0; i < words.size(); i += 2) {
        if (words[i] != "-r" && words[i] != "-y" && words[i] != "-o" && words[i] != "-S")
            return false;
        options[words[i]] = words[i + 1];
    }
    return options.count("-r") && options.count("-o");
}

AVal aval(std::string& text) {
    return AVal{text.data(), int(text.size())};
}

struct Progress {
    double kiloBytes = 0;
    double seconds = 0;
    double percent = -1; // none without a duration
    void print(const char* end) const {
        if (percent >= 0)
            say("\r%.3f kB / %.2f sec (%.1f%%)%s", kiloBytes, seconds, percent, end);
        else
            say("\r%.3f kB / %.2f sec%s", kiloBytes, seconds, end);
    }
};

} // namespace

int main() {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM); // ends with the program that runs it
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a blocked receive must return
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::map<std::string, std::string> options;
    if (!readOptions(options)) {
        say("ERROR: rtmp.dll reads -r <address> -y <play path> -o <file> [-S <host:port>] from "
            "its standard input, each word ended by a NUL byte\n");
        return kUsage;
    }
    std::string address = options["-r"];
    std::string playPath = options["-y"];
    std::string socks = options["-S"];
    const std::string output = options["-o"];

    RTMP_LogSetOutput(stderr);
    RTMP_LogSetLevel(RTMP_LOGERROR);

    int protocol = RTMP_PROTOCOL_UNDEFINED;
    AVal host{}, parsedPlayPath{}, app{};
    unsigned int port = 0;
    if (!RTMP_ParseURL(address.c_str(), &protocol, &host, &port, &parsedPlayPath, &app)) {
        say("ERROR: the stream address cannot be read\n");
        return kUsage;
    }
    if (port == 0)
        port = (protocol & RTMP_FEATURE_SSL) ? 443 : (protocol & RTMP_FEATURE_HTTP) ? 80 : 1935;
    // The play path given apart from the address is the one played, as it was sent by the player.
    AVal path = playPath.empty() ? parsedPlayPath : aval(playPath);
    std::string tcUrl = std::string(RTMPProtocolStringsLower[protocol]) + "://" +
                        std::string(host.av_val, size_t(host.av_len)) + ":" + std::to_string(port) +
                        "/" + std::string(app.av_val, size_t(app.av_len));
    AVal tc = aval(tcUrl);
    AVal socksHost = aval(socks);
    AVal none{nullptr, 0};

    RTMP rtmp;
    RTMP_Init(&rtmp);
    RTMP_SetupStream(&rtmp, protocol, &host, port, &socksHost, &path, &tc, &none, &none, &app,
                     &none, &none, 0, &none, &none, &none, 0, 0, 0, kTimeoutSeconds);
    RTMP_SetBufferMS(&rtmp, kBufferMs);
    const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) {
        say("ERROR: cannot write the output file: %s\n", std::strerror(errno));
        return kFailed;
    }
    if (!RTMP_Connect(&rtmp, nullptr) || !RTMP_ConnectStream(&rtmp, 0)) {
        ::close(file);
        RTMP_Close(&rtmp);
        say(g_interrupted ? "\n" : "ERROR: Failed to connect to the stream\n");
        return g_interrupted ? 0 : kFailed;
    }

    static char buffer[64 * 1024];
    Progress progress;
    long total = 0;
    long lastReport = 0;
    bool kindKnown = false; // whether the stream announces its duration is decided
    bool headerSeen = false;
    bool writeFailed = false;
    int got = 0;
    do {
        got = RTMP_Read(&rtmp, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        if (!writeAll(file, buffer, size_t(got))) {
            writeFailed = true;
            break;
        }
        total += got;
        const double duration = RTMP_GetDuration(&rtmp);
        progress.kiloBytes = double(total) / 1024.0;
        progress.seconds = double(rtmp.m_read.timestamp) / 1000.0;
        progress.percent =
            duration > 0 ? double(int(progress.seconds / duration * 1000.0)) / 10.0 : -1;
        // A stream's metadata, which announces its duration, comes before its first audio or
        // video: once that arrives, a stream that announced none is a live broadcast.
        const size_t tag = headerSeen ? 0 : kFlvHeaderBytes;
        headerSeen = true;
        if (!kindKnown && size_t(got) > tag &&
            ((buffer[tag] & 0x1f) == kFlvAudio || (buffer[tag] & 0x1f) == kFlvVideo)) {
            kindKnown = true;
            if (duration <= 0)
                say("\nLive stream\n");
        }
        const long now = nowMs();
        if (now - lastReport >= kReportEveryMs) {
            progress.print("");
            lastReport = now;
        }
    } while (!g_interrupted && got > -1 && RTMP_IsConnected(&rtmp) && !RTMP_IsTimedout(&rtmp));

    const int closeError = ::close(file) == 0 ? 0 : errno;
    const int writeError = writeFailed ? errno : 0;
    const bool timedOut = RTMP_IsTimedout(&rtmp);
    // The server says so when its stream has ended; a stored stream may also just stop at its
    // announced end.
    const bool ended = rtmp.m_read.status == RTMP_READ_COMPLETE ||
                       (progress.percent >= 99.9 && !timedOut && !g_interrupted);
    RTMP_Close(&rtmp);
    progress.print("\n");

    if (writeFailed || closeError != 0) {
        say("ERROR: cannot write the output file: %s\n",
            std::strerror(writeFailed ? writeError : closeError));
        return kFailed;
    }
    if (g_interrupted && !ended)
        return 0; // stopped: the file holds what came, closed
    if (!ended) {
        if (timedOut)
            say("ERROR: the server sent nothing for %d seconds\n", kTimeoutSeconds);
        else
            say("ERROR: the connection ended before the stream did\n");
        return total > 0 ? kIncomplete : kFailed;
    }
    say("Download complete\n");
    return 0;
}
