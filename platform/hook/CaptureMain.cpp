// vidmora-capture: captures TCP traffic with libpcap and hands each segment with a payload, as an
// observation record, to the receiving program's packet endpoint. Started by Core.dll.
//
// It may be installed with CAP_NET_RAW for every user of the machine, so it gives its caller no
// more than their own traffic: a connection is delivered only when its local socket belongs to
// the caller's real user id, and CAP_NET_RAW is held only until the capture is open; from then on
// the process has no capabilities at all and cannot regain any. Whether a socket belongs to the
// receiver or its children is asked over --owner-fd (Core.dll answers from inside the receiver)
// when the helper may not read the receiver's descriptor tables itself.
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

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/securebits.h>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

enum Exit { Ended = 0, Usage = 2, ReceiverGone = 3, NoPermission = 4, CaptureFailed = 5 };

// In immediate mode libpcap uses a ring of fixed-size slots, each the snapshot length plus about
// 330 bytes of headers, rounded up to a power of two: a snapshot length of 16 KiB made slots of
// 32 KiB, half of them empty. Somewhat less than 16 KiB keeps the headers of any request or answer
// (a longer segment is cut, the record carries its start) in slots of 16 KiB, so the ring's memory
// (the kernel's, not bounded by the socket buffer limits) holds about 6000 segments, 300 ms at
// 20 000 segments/s, to ride out a moment in which the helper is not scheduled.
constexpr int kSnapLength = 16384 - 512;
constexpr int kBufferBytes = 96 * 1024 * 1024;
constexpr int kSendBufferBytes = 4 * 1024 * 1024;
// Frames taken from the ring and not yet handled, at most. The ring is emptied into this queue
// between owner lookups: each asks the kernel and reads the receiver's descriptor tables, a few
// hundred microseconds, milliseconds on a busy machine, and a browser opening many connections
// at once costs many in a row, longer than the ring lasts.
constexpr size_t kMaxQueuedFrameBytes = 32 * 1024 * 1024;
// Texts the receiver has not taken yet, at most: about three seconds at 20 000 segments/s.
constexpr size_t kMaxPendingBytes = 24 * 1024 * 1024;

volatile sig_atomic_t g_stop = 0;

[[noreturn]] void fail(int status, const std::string& reason) {
    std::fprintf(stderr, "vidmora-capture: %s\n", reason.c_str());
    std::exit(status);
}

struct Options {
    pid_t receiver = 0;
    std::string device = "any";
    std::string file;
    int ownerFd = -1;
    bool stats = false;
};

void usage() {
    std::fprintf(stderr,
                 "usage: vidmora-capture --receiver PID [--device any|INTERFACE | --file PCAP] "
                 "[--owner-fd FD] [--stats]\n");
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
            // Only "any" or an existing network interface: libpcap also opens other kinds of
            // device (netfilter queues, USB and D-Bus monitors) that are none of this helper's
            // business, so nothing else reaches it.
            o.device = argv[++i];
            bool valid = !o.device.empty() && o.device.size() < IF_NAMESIZE;
            for (char c : o.device)
                valid = valid && c > ' ' && c != '/' && c != ':' && c < 127;
            if (!valid || (o.device != "any" && if_nametoindex(o.device.c_str()) == 0)) {
                usage();
                fail(Usage, "refused device \"" + o.device +
                                "\": only \"any\" or the name of a network interface");
            }
        } else if (arg == "--file" && hasValue) {
            o.file = argv[++i];
        } else if (arg == "--owner-fd" && hasValue) {
            char* end = nullptr;
            errno = 0;
            long fd = std::strtol(argv[++i], &end, 10);
            struct stat st {};
            if (errno != 0 || *end != '\0' || fd < 3 || fd > 1024 ||
                fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) {
                usage();
                fail(Usage, "bad --owner-fd: not an open socket");
            }
            o.ownerFd = static_cast<int>(fd);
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

constexpr uint64_t kCaptureCapability = 1ULL << CAP_NET_RAW;

void capabilities(uint64_t& effective, uint64_t& permitted) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        fail(CaptureFailed, std::string("cannot read capabilities: ") + std::strerror(errno));
    effective = data[0].effective | (static_cast<uint64_t>(data[1].effective) << 32);
    permitted = data[0].permitted | (static_cast<uint64_t>(data[1].permitted) << 32);
}

// Keeps at most `keep` as the effective and permitted sets, and empties the inheritable and
// ambient sets. What is dropped from the permitted set cannot come back.
void keepCapabilities(uint64_t keep) {
    uint64_t effective = 0;
    uint64_t permitted = 0;
    capabilities(effective, permitted);
    keep &= permitted;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    for (int i = 0; i < 2; ++i) {
        data[i].effective = static_cast<uint32_t>(keep >> (32 * i));
        data[i].permitted = static_cast<uint32_t>(keep >> (32 * i));
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (syscall(SYS_capset, &header, data) != 0)
        fail(CaptureFailed, std::string("cannot drop capabilities: ") + std::strerror(errno));
}

// Shuts every way back to privileges, as far as this process may: no gain through a later exec,
// and, when the process may change them (run as root), an empty bounding set and locked
// securebits, so that even a root helper without capabilities stays without them.
void lockDown() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail(CaptureFailed, std::string("cannot set no_new_privs: ") + std::strerror(errno));
    uint64_t effective = 0;
    uint64_t permitted = 0;
    capabilities(effective, permitted);
    if (!(effective & (1ULL << CAP_SETPCAP)))
        return;
    const unsigned long bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                               SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                               SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    if (prctl(PR_SET_SECUREBITS, bits, 0, 0, 0) != 0)
        fail(CaptureFailed, std::string("cannot lock the securebits: ") + std::strerror(errno));
    for (int cap = 0; cap <= 63; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
            fail(CaptureFailed,
                 std::string("cannot empty the bounding set: ") + std::strerror(errno));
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
    // A larger buffer rides out the moments when the program is busy, up to the system's limit.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    return fd;
}

pcap_t* openLive(const std::string& device) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(device.c_str(), error);
    if (!handle)
        fail(CaptureFailed, "cannot capture on \"" + device + "\": " + error);
    pcap_set_snaplen(handle, kSnapLength);
    pcap_set_promisc(handle, 0);
    pcap_set_immediate_mode(handle, 1);
    pcap_set_buffer_size(handle, kBufferBytes);
    int status = pcap_activate(handle);
    if (status == PCAP_ERROR_PERM_DENIED || status == PCAP_ERROR_PROMISC_PERM_DENIED)
        fail(NoPermission,
             "no permission to capture on \"" + device + "\": the helper needs CAP_NET_RAW");
    if (status == PCAP_ERROR_NO_SUCH_DEVICE)
        fail(CaptureFailed, "no network device \"" + device + "\"");
    if (status < 0)
        fail(CaptureFailed, "cannot capture on \"" + device + "\": " + pcap_geterr(handle));
    return handle;
}

pcap_t* openFile(const std::string& file) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline(file.c_str(), error);
    if (!handle)
        fail(CaptureFailed, "cannot read " + file + ": " + error);
    return handle;
}

bool isLoopback(const std::string& device) {
    if (device == "any")
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, device.c_str(), IFNAMSIZ - 1);
    const bool loopback = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                          (request.ifr_flags & IFF_LOOPBACK) != 0;
    if (fd >= 0)
        close(fd);
    return loopback;
}

// `inboundOnly`: a loopback device shows each segment twice, going out and coming in; the kernel
// then passes only the second, which halves what the capture buffer has to hold.
void setFilter(pcap_t* handle, bool inboundOnly) {
    if (!capture::isSupportedLinkType(pcap_datalink(handle)))
        fail(CaptureFailed, std::string("unsupported link type ") +
                                pcap_datalink_val_to_name(pcap_datalink(handle)));
    // Pure acknowledgements, the bulk of a download's segments, and bare SYNs, all of a SYN
    // flood, never reach the helper: the kernel drops IPv4 segments without payload unless they
    // accept (SYN-ACK) or close a connection. The SYN-ACK tells the server side as well.
    static const char kFilter[] =
        "(ip and tcp and ((tcp[tcpflags] & (tcp-fin|tcp-rst)) != 0 or "
        "(tcp[tcpflags] & (tcp-syn|tcp-ack)) == (tcp-syn|tcp-ack) or "
        "ip[2:2] - ((ip[0] & 0xf) << 2) - ((tcp[12] & 0xf0) >> 2) != 0)) or (ip6 and tcp)";
    const std::string expression =
        inboundOnly ? std::string("inbound and (") + kFilter + ")" : std::string(kFilter);
    bpf_program filter{};
    if (pcap_compile(handle, &filter, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
        fail(CaptureFailed, std::string("cannot set the capture filter: ") + pcap_geterr(handle));
    if (!inboundOnly) {
        if (pcap_setfilter(handle, &filter) != 0)
            fail(CaptureFailed,
                 std::string("cannot set the capture filter: ") + pcap_geterr(handle));
        pcap_freecode(&filter);
        return;
    }
    // libpcap runs a new filter in user space on the first frame that follows it, and there a
    // segment's direction is unknown, so "inbound" never holds: the first segment after the start,
    // the handshake of the first connection, would be lost. The kernel alone runs this one.
    sock_fprog program{};
    program.len = static_cast<unsigned short>(filter.bf_len);
    program.filter = reinterpret_cast<sock_filter*>(filter.bf_insns);
    const bool attached = setsockopt(pcap_fileno(handle), SOL_SOCKET, SO_ATTACH_FILTER, &program,
                                     sizeof program) == 0;
    const int error = errno;
    pcap_freecode(&filter);
    if (!attached)
        fail(CaptureFailed, std::string("cannot set the capture filter: ") + std::strerror(error));
    // What the capture held from before the filter (both directions, any protocol) is dropped:
    // one pass over what is there, which comes first. Nothing is promised before "ready".
    char message[PCAP_ERRBUF_SIZE] = {};
    if (pcap_setnonblock(handle, 1, message) != 0)
        fail(CaptureFailed, std::string("cannot poll the capture: ") + message);
    pcap_dispatch(
        handle, -1, [](u_char*, const pcap_pkthdr*, const u_char*) {}, nullptr);
}

uint64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

struct Session {
    pcap_t* handle = nullptr;
    int linkType = 0;
    int socket = -1;
    capture::ConnectionTable connections;
    capture::OwnerLookup* owners = nullptr; // null when replaying a file the caller could read
    std::deque<std::string> frames; // taken from the capture, not yet handled, in capture order
    size_t frameBytes = 0;          // in frames
    std::string pending;            // records not yet taken by the receiver, in capture order
    size_t sent = 0;                // of pending
    unsigned long delivered = 0;
    // For --stats: owner lookups, and the longest the capture waited to be read while the
    // helper had work (a frame it had to wait longer for than the ring lasts was lost).
    unsigned long lookups = 0;
    uint64_t readAtUs = 0;
    uint64_t longestAwayUs = 0;
};

uint64_t nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

void keepFrame(u_char* user, const pcap_pkthdr* header, const u_char* frame) {
    auto* s = reinterpret_cast<Session*>(user);
    s->frames.emplace_back(reinterpret_cast<const char*>(frame), header->caplen);
    s->frameBytes += header->caplen;
}

// Takes what the capture holds into the queue, unless the queue is full; pcap_dispatch's result.
int takeFrames(Session& s, int count) {
    if (s.frameBytes >= kMaxQueuedFrameBytes)
        return 0;
    const uint64_t now = nowUs();
    if (s.readAtUs != 0)
        s.longestAwayUs = std::max(s.longestAwayUs, now - s.readAtUs);
    s.readAtUs = now;
    return pcap_dispatch(s.handle, count, keepFrame, reinterpret_cast<u_char*>(&s));
}

// True when the connection's owner was asked for.
bool handleFrame(Session* s, const std::string& frame) {
    capture::TcpSegment segment;
    if (capture::decodeFrame(s->linkType, reinterpret_cast<const uint8_t*>(frame.data()),
                             frame.size(), segment) != capture::DecodeResult::Segment)
        return false;
    bool isNew = false;
    bool asked = false;
    capture::Connection* c = s->connections.track(segment, nowMs(), isNew);
    if (c) {
        // The owner is looked up when the handshake is seen, while even a short fetch still has
        // its socket, and kept for the connection; else once its first payload arrives. Other
        // segments without data are never delivered, so a flood of them (SYNs, resets, scans)
        // costs no lookup.
        if (!s->owners) {
            c->ownerChecked = true;
            c->deliver = true;
        } else {
            asked = !c->ownerChecked;
            s->owners->check(*c);
            s->lookups += asked ? 1 : 0;
        }
        if (c->deliver && segment.payloadLength > 0) {
            if (capture::appendSegment(s->pending, c->server, c->handle, segment.payload,
                                       segment.payloadLength))
                ++s->delivered;
        }
    }
    s->connections.afterSegment(segment);
    return asked;
}

// Handles the queued frames while the receiver's backlog allows; after every owner lookup, and
// every millisecond of a long queue, the capture is emptied into the queue again.
void handleFrames(Session& s) {
    while (!s.frames.empty() && s.pending.size() - s.sent < kMaxPendingBytes) {
        const std::string frame = std::move(s.frames.front());
        s.frames.pop_front();
        s.frameBytes -= frame.size();
        const bool asked = handleFrame(&s, frame);
        // A replayed file is read as it is handled: it has no ring to overflow.
        if (s.owners && (asked || nowUs() - s.readAtUs >= 1000))
            takeFrames(s, -1);
    }
}

// Sends what the receiver takes now; with `wait`, everything. Texts the receiver cannot take yet
// wait in `pending` meanwhile, so that a busy moment of the program does not stop the capture.
void flush(Session& s, bool wait) {
    while (s.sent < s.pending.size()) {
        ssize_t n = send(s.socket, s.pending.data() + s.sent, s.pending.size() - s.sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait)
                break;
            pollfd p{s.socket, POLLOUT, 0};
            poll(&p, 1, 500);
            continue;
        }
        if (n <= 0)
            fail(ReceiverGone, "receiver gone");
        s.sent += static_cast<size_t>(n);
    }
    if (s.sent == s.pending.size()) {
        s.pending.clear();
        s.sent = 0;
    } else if (s.sent > s.pending.size() / 2) {
        s.pending.erase(0, s.sent);
        s.sent = 0;
    }
}

void onSignal(int) {
    g_stop = 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options = parseArguments(argc, argv);
    const bool live = options.file.empty();
    lockDown();
    keepCapabilities(live ? kCaptureCapability : 0);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Session session;
    session.socket = connectReceiver(options.receiver);
    pcap_t* handle = live ? openLive(options.device) : nullptr;
    keepCapabilities(0);
    uint64_t effective = 0;
    uint64_t permitted = 0;
    capabilities(effective, permitted);
    if (effective != 0 || permitted != 0)
        fail(CaptureFailed, "capabilities still held after dropping them");
    // A file is read with the caller's own rights only.
    if (!live)
        handle = openFile(options.file);
    setFilter(handle, live && isLoopback(options.device));

    session.handle = handle;
    session.linkType = pcap_datalink(handle);
    capture::OwnerLookup owners(options.receiver, static_cast<uint32_t>(getuid()), options.ownerFd);
    if (live)
        session.owners = &owners;

    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        dup2(devNull, STDOUT_FILENO);
        close(devNull);
    }

    int status = Ended;
    if (!options.file.empty()) {
        while (!g_stop) {
            int n = takeFrames(session, 256);
            while (!session.frames.empty()) {
                handleFrames(session);
                flush(session, true);
            }
            if (n <= 0)
                break;
        }
    } else {
        if (pcap_setnonblock(handle, 1, nullptr) != 0)
            fail(CaptureFailed, std::string("cannot poll the capture: ") + pcap_geterr(handle));
        pollfd fds[2] = {{pcap_get_selectable_fd(handle), POLLIN, 0},
                         {session.socket, POLLIN | POLLRDHUP, 0}};
        while (!g_stop) {
            // With too much waiting for the receiver, the capture waits too: the kernel then
            // counts what is lost.
            const bool full = session.frameBytes >= kMaxQueuedFrameBytes;
            fds[0].events = full ? 0 : POLLIN;
            fds[1].events = static_cast<short>(
                POLLIN | POLLRDHUP | (session.sent < session.pending.size() ? POLLOUT : 0));
            // Frames left queued while the receiver's backlog was full are handled at once
            // when it has taken some.
            const bool queued =
                !session.frames.empty() && session.pending.size() - session.sent < kMaxPendingBytes;
            int ready = poll(fds, 2, queued ? 0 : 500);
            if (ready < 0 && errno != EINTR)
                fail(CaptureFailed, std::string("poll: ") + std::strerror(errno));
            // Waiting for traffic is not time away from it.
            if (!full)
                session.readAtUs = nowUs();
            // The receiver never writes: anything readable on its socket is its end.
            if ((fds[1].revents & ~POLLOUT) != 0)
                fail(ReceiverGone, "receiver gone");
            if (!full) {
                int n = takeFrames(session, -1);
                if (n == PCAP_ERROR)
                    fail(CaptureFailed, std::string("capture failed: ") + pcap_geterr(handle));
            }
            handleFrames(session);
            flush(session, false);
        }
    }
    if (options.stats) {
        pcap_stat stats{};
        if (options.file.empty() && pcap_stats(handle, &stats) == 0)
            std::fprintf(stderr,
                         "vidmora-capture: %u received, %u dropped, %lu delivered, %lu owner "
                         "lookups, the capture left unread for %.1f ms at most\n",
                         stats.ps_recv, stats.ps_drop, session.delivered, session.lookups,
                         static_cast<double>(session.longestAwayUs) / 1000.0);
        else
            std::fprintf(stderr, "vidmora-capture: %lu delivered\n", session.delivered);
    }
    pcap_close(handle);
    close(session.socket);
    return status;
}
