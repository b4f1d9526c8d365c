// vidmora-capture: captures TCP traffic with libpcap and hands each segment with a payload, as a
// packet text, to the receiving program's packet endpoint. Started by Core.dll; runs with
// CAP_NET_RAW and CAP_NET_ADMIN only until the capture is open.
//
// Standard output carries one line, "ready", once the capture runs; standard error carries the
// reason of a failure. Exit status: 0 ended (signal, or the end of a replayed file), 2 bad
// arguments, 3 receiver gone or unreachable, 4 no permission to capture, 5 other capture failure.

#include "ConnectionTable.h"
#include "OwnerLookup.h"
#include "PacketDecode.h"
#include "PacketText.h"
#include "RuntimeFolder.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

enum Exit { Ended = 0, Usage = 2, ReceiverGone = 3, NoPermission = 4, CaptureFailed = 5 };

// In immediate mode libpcap uses a ring of fixed-size slots, one snapshot length each, so the
// snapshot length decides how many segments the buffer holds: 16 KiB keeps the headers of any
// request or answer (a longer segment is cut, the text carries its start) and gives about 3000
// slots, 150 ms at 20 000 segments/s, to ride out a busy moment of the program.
constexpr int kSnapLength = 16384;
constexpr int kBufferBytes = 48 * 1024 * 1024;
constexpr int kSendBufferBytes = 4 * 1024 * 1024;

volatile sig_atomic_t g_stop = 0;

[[noreturn]] void fail(int status, const std::string& reason) {
    std::fprintf(stderr, "vidmora-capture: %s\n", reason.c_str());
    std::exit(status);
}

struct Options {
    pid_t receiver = 0;
    std::string device = "any";
    std::string file;
    bool stats = false;
};

void usage() {
    std::fprintf(stderr, "usage: vidmora-capture --receiver PID [--device NAME | --file PCAP] "
                         "[--stats]\n");
}

Options parseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--receiver" && hasValue) {
            char* end = nullptr;
            errno = 0;
            long pid = std::strtol(argv[++i], &end, 10);
            if (errno != 0 || *end != '\0' || pid <= 0 || pid > 0x3fffffff) {
                usage();
                fail(Usage, "bad receiver process id");
            }
            o.receiver = static_cast<pid_t>(pid);
        } else if (arg == "--device" && hasValue) {
            o.device = argv[++i];
            bool valid = !o.device.empty() && o.device.size() < 16;
            for (char c : o.device)
                valid = valid && c > ' ' && c != '/' && c < 127;
            if (!valid) {
                usage();
                fail(Usage, "bad device name");
            }
        } else if (arg == "--file" && hasValue) {
            o.file = argv[++i];
        } else if (arg == "--stats") {
            o.stats = true;
        } else {
            usage();
            fail(Usage, "unknown or incomplete argument " + arg);
        }
    }
    if (o.receiver == 0) {
        usage();
        fail(Usage, "--receiver is required");
    }
    return o;
}

constexpr uint64_t kCaptureCapabilities = (1ULL << CAP_NET_RAW) | (1ULL << CAP_NET_ADMIN);

// Sets the effective and permitted capability sets (bit masks) within what the process has,
// and empties the inheritable and ambient sets.
void setCapabilities(uint64_t effective, uint64_t permitted) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        fail(CaptureFailed, std::string("cannot read capabilities: ") + std::strerror(errno));
    uint64_t had = data[0].permitted | (static_cast<uint64_t>(data[1].permitted) << 32);
    permitted &= had;
    effective &= permitted;
    for (int i = 0; i < 2; ++i) {
        data[i].effective = static_cast<uint32_t>(effective >> (32 * i));
        data[i].permitted = static_cast<uint32_t>(permitted >> (32 * i));
        data[i].inheritable = 0;
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (syscall(SYS_capset, &header, data) != 0)
        fail(CaptureFailed, std::string("cannot drop capabilities: ") + std::strerror(errno));
}

// The receiver's permitted capabilities. Reading another process's descriptor table needs
// effective capabilities that cover the target's permitted ones, so the helper keeps in its
// permitted set what the receiver itself holds (nothing for an ordinary user, everything when
// the program runs as root) and raises them only while it looks up an owner.
uint64_t receiverCapabilities(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return 0;
    char line[256];
    unsigned long long mask = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "CapPrm: %llx", &mask) == 1)
            break;
    std::fclose(f);
    return mask;
}

bool receiverIsOurs(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return false;
    char line[256];
    bool ours = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long realUid = 0;
        if (std::sscanf(line, "Uid: %lu", &realUid) == 1) {
            ours = realUid == getuid();
            break;
        }
    }
    std::fclose(f);
    return ours;
}

int connectReceiver(pid_t receiver) {
    if (!receiverIsOurs(receiver))
        fail(ReceiverGone,
             "receiver " + std::to_string(receiver) + " is not a running process of this user");
    std::string error;
    std::string path = capture::packetEndpointPath(receiver, error);
    if (path.empty())
        fail(ReceiverGone, "receiver has no packet endpoint: " + error);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        fail(ReceiverGone, "endpoint path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail(ReceiverGone, "cannot reach the receiver at " + path + ": " + std::strerror(errno));
    // A larger buffer rides out the moments when the program is busy; CAP_NET_ADMIN lifts the
    // system limit, without it the ordinary limit applies.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSendBufferBytes, sizeof kSendBufferBytes))
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    return fd;
}

pcap_t* openCapture(const Options& o) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = nullptr;
    if (!o.file.empty()) {
        handle = pcap_open_offline(o.file.c_str(), error);
        if (!handle)
            fail(CaptureFailed, "cannot read " + o.file + ": " + error);
    } else {
        handle = pcap_create(o.device.c_str(), error);
        if (!handle)
            fail(CaptureFailed, "cannot capture on \"" + o.device + "\": " + error);
        pcap_set_snaplen(handle, kSnapLength);
        pcap_set_promisc(handle, 0);
        pcap_set_immediate_mode(handle, 1);
        pcap_set_buffer_size(handle, kBufferBytes);
        int status = pcap_activate(handle);
        if (status == PCAP_ERROR_PERM_DENIED || status == PCAP_ERROR_PROMISC_PERM_DENIED)
            fail(NoPermission, "no permission to capture on \"" + o.device +
                                   "\": the helper needs CAP_NET_RAW and CAP_NET_ADMIN");
        if (status == PCAP_ERROR_NO_SUCH_DEVICE)
            fail(CaptureFailed, "no network device \"" + o.device + "\"");
        if (status < 0)
            fail(CaptureFailed, "cannot capture on \"" + o.device + "\": " + pcap_geterr(handle));
    }
    if (!capture::isSupportedLinkType(pcap_datalink(handle)))
        fail(CaptureFailed, std::string("unsupported link type ") +
                                pcap_datalink_val_to_name(pcap_datalink(handle)));
    bpf_program filter{};
    if (pcap_compile(handle, &filter, "tcp", 1, PCAP_NETMASK_UNKNOWN) != 0 ||
        pcap_setfilter(handle, &filter) != 0)
        fail(CaptureFailed, std::string("cannot set the capture filter: ") + pcap_geterr(handle));
    pcap_freecode(&filter);
    return handle;
}

uint64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

struct Session {
    int linkType = 0;
    int socket = -1;
    capture::ConnectionTable connections;
    capture::OwnerLookup* owners = nullptr; // null when replaying a file
    uint64_t lookupCapabilities = 0;
    std::string pending; // frames of the current batch, in capture order
    unsigned long delivered = 0;
};

void onFrame(u_char* user, const pcap_pkthdr* header, const u_char* frame) {
    auto* s = reinterpret_cast<Session*>(user);
    capture::TcpSegment segment;
    if (capture::decodeFrame(s->linkType, frame, header->caplen, segment) !=
        capture::DecodeResult::Segment)
        return;
    bool isNew = false;
    capture::Connection& c = s->connections.track(segment, nowMs(), isNew);
    // The owner is looked up once per connection: at its SYN, the earliest moment, while the
    // socket is most likely still open; for a connection caught later, when it first carries
    // data. Segments
    // without data are never delivered, so a flood of them (resets, scans) costs no lookups.
    const bool opening = segment.syn && !segment.ack;
    if (!c.ownerChecked && (opening || segment.payloadLength > 0) && s->owners) {
        c.ownerChecked = true;
        if (s->lookupCapabilities)
            setCapabilities(s->lookupCapabilities, s->lookupCapabilities);
        c.skip = s->owners->ownedByReceiver(c);
        if (s->lookupCapabilities)
            setCapabilities(0, s->lookupCapabilities);
    }
    if (!c.skip && segment.payloadLength > 0) {
        capture::appendFrame(s->pending, capture::packetText(c.server, c.handle, segment.payload,
                                                             segment.payloadLength));
        ++s->delivered;
    }
    s->connections.afterSegment(segment);
}

void flush(Session& s) {
    size_t done = 0;
    while (done < s.pending.size()) {
        ssize_t n = send(s.socket, s.pending.data() + done, s.pending.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(ReceiverGone, "receiver gone");
        done += static_cast<size_t>(n);
    }
    s.pending.clear();
}

void onSignal(int) {
    g_stop = 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options = parseArguments(argc, argv);
    const uint64_t kept = receiverCapabilities(options.receiver);
    setCapabilities(kCaptureCapabilities, kCaptureCapabilities | kept);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Session session;
    session.socket = connectReceiver(options.receiver);
    pcap_t* handle = openCapture(options);
    setCapabilities(0, kept);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);

    session.linkType = pcap_datalink(handle);
    capture::OwnerLookup owners(options.receiver);
    if (options.file.empty())
        session.owners = &owners;
    session.lookupCapabilities = kept;

    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        dup2(devNull, STDOUT_FILENO);
        close(devNull);
    }

    auto* user = reinterpret_cast<u_char*>(&session);
    int status = Ended;
    if (!options.file.empty()) {
        while (!g_stop) {
            int n = pcap_dispatch(handle, 256, onFrame, user);
            flush(session);
            if (n <= 0)
                break;
        }
    } else {
        if (pcap_setnonblock(handle, 1, nullptr) != 0)
            fail(CaptureFailed, std::string("cannot poll the capture: ") + pcap_geterr(handle));
        pollfd fds[2] = {{pcap_get_selectable_fd(handle), POLLIN, 0},
                         {session.socket, POLLIN | POLLRDHUP, 0}};
        while (!g_stop) {
            int ready = poll(fds, 2, 500);
            if (ready < 0 && errno != EINTR)
                fail(CaptureFailed, std::string("poll: ") + std::strerror(errno));
            // The receiver never writes: anything readable on its socket is its end.
            if (fds[1].revents != 0)
                fail(ReceiverGone, "receiver gone");
            int n = pcap_dispatch(handle, -1, onFrame, user);
            if (n == PCAP_ERROR)
                fail(CaptureFailed, std::string("capture failed: ") + pcap_geterr(handle));
            flush(session);
        }
    }
    if (options.stats) {
        pcap_stat stats{};
        if (options.file.empty() && pcap_stats(handle, &stats) == 0)
            std::fprintf(stderr, "vidmora-capture: %u received, %u dropped, %lu delivered\n",
                         stats.ps_recv, stats.ps_drop, session.delivered);
        else
            std::fprintf(stderr, "vidmora-capture: %lu delivered\n", session.delivered);
    }
    pcap_close(handle);
    close(session.socket);
    return status;
}
