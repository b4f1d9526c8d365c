// Capture -> socket -> analyser delivery. Live (as root, or with the helper's capability): a
// sender process of this user, started apart from this one as a browser would be, opens 500 TCP
// connections on loopback and sends requests over them at a fixed rate while vidmora-capture
// captures on "lo" for this process; every text must reach the analyser, in order. Optionally a
// SYN flood of connection attempts from addresses nobody listens on runs beside it. Without root,
// a generated capture file is replayed through the helper's --file mode at full speed instead.
// Reports the helper's pcap drop count.
//
// With --short N (live only) the sender instead makes N short connections, one every 10 ms, as a
// fetch of a small file does: connect, one request, a small answer, closed by the server and then
// the client. Each is a trial of its own: the helper has caught up with the one before. It counts
// how many of the N requests reach the analyser: a connection whose owner the helper could not
// learn before it was over is not delivered. --busy K runs K processes that keep a CPU busy beside
// it.
//
//   bench_capture [segments per second = 20000] [seconds = 10] [--file] [--syn-flood N]
//   bench_capture --short N [--busy K]

#include "OwnerLookup.h"
#include "core/monitor/DetectionLists.h"
#include "core/monitor/PacketAnalyser.h"
#include "core/monitor/channel/PacketEndpoint.h"
#include "core/monitor/channel/frmMessage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kConnections = 500;

bool deadlineHit(const QElapsedTimer& clock) {
    return clock.elapsed() > 600000;
}

uint16_t checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>((p[i] << 8) | p[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An Ethernet frame of loopback traffic: a client on 127.0.0.1 talking to a server on
// 127.0.0.2:8088, or with `source`, a client at that address and port.
std::vector<uint8_t> frame(int connection, uint8_t flags, const std::string& payload,
                           uint32_t source = 0x7f000001, uint16_t sourcePort = 0) {
    std::vector<uint8_t> f(14 + 20 + 20 + payload.size(), 0);
    f[12] = 0x08;
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x45;
    uint16_t total = static_cast<uint16_t>(40 + payload.size());
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    ip[8] = 64;
    ip[9] = 6;
    const uint8_t src[4] = {static_cast<uint8_t>(source >> 24), static_cast<uint8_t>(source >> 16),
                            static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source)};
    const uint8_t dst[4] = {127, 0, 0, 2};
    std::copy(src, src + 4, ip + 12);
    std::copy(dst, dst + 4, ip + 16);
    // A wrong header checksum: the kernel drops the datagram after the capture has seen it, so
    // nothing answers and the capture holds exactly the replayed frames.
    uint16_t c = static_cast<uint16_t>(checksum(ip, 20) ^ 0x5a5a);
    ip[10] = static_cast<uint8_t>(c >> 8);
    ip[11] = static_cast<uint8_t>(c);
    uint8_t* tcp = ip + 20;
    uint16_t sport = sourcePort ? sourcePort : static_cast<uint16_t>(40000 + connection);
    tcp[0] = static_cast<uint8_t>(sport >> 8);
    tcp[1] = static_cast<uint8_t>(sport);
    tcp[2] = 8088 >> 8;
    tcp[3] = 8088 & 0xff;
    tcp[12] = 5 << 4;
    tcp[13] = flags;
    std::copy(payload.begin(), payload.end(), tcp + 20);
    return f;
}

std::string request(int seq) {
    char line[128];
    bool media = seq % 50 == 0;
    std::snprintf(line, sizeof line, "GET /%s/%08d.%s HTTP/1.1\r\nHost: cdn.example\r\n", "v", seq,
                  media ? "flv" : "css");
    return std::string(line) +
           "Referer: http://www.korvala.com/watch?v=1\r\nUser-Agent: bench\r\n" +
           std::string(200, 'x') + "\r\n\r\n";
}

// Writes the capture: one SYN per connection, then requests spread over the connections; one in
// fifty names a media file of the site, the others are page traffic. Each payload carries its
// sequence number.
bool writeCapture(const QString& path, int packets) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.toLocal8Bit().constData());
    if (!dumper)
        return false;
    auto dump = [&](const std::vector<uint8_t>& f) {
        pcap_pkthdr header{};
        header.caplen = header.len = static_cast<bpf_u_int32>(f.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, f.data());
    };
    for (int c = 0; c < kConnections; ++c)
        dump(frame(c, 0x02, {}));
    for (int seq = 0; seq < packets - kConnections; ++seq)
        dump(frame(seq % kConnections, 0x18, request(seq)));
    pcap_dump_close(dumper);
    pcap_close(dead);
    return true;
}

// Sends SYNs from `count` different addresses and ports onto "lo", spread over `seconds`, to a
// port nobody listens on; a wrong checksum keeps the kernel from answering them.
bool synFlood(int count, int seconds) {
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (s < 0)
        return false;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    to.sll_halen = ETH_ALEN;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long interval = 1000000000L * seconds / count;
    for (int i = 0; i < count; ++i) {
        next.tv_nsec += interval;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        std::vector<uint8_t> f = frame(0, 0x02, {}, 0x7f010000u + static_cast<uint32_t>(i / 16),
                                       static_cast<uint16_t>(1024 + i % 16));
        while (sendto(s, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            QThread::usleep(50);
    }
    close(s);
    return true;
}

// The sender: a process of its own, holding both ends of kConnections loopback connections, that
// writes the requests one segment each at the given rate, then closes them.
int sendRequests(int rate, int seconds) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7f000002);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, kConnections) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    std::vector<int> clients;
    std::vector<pollfd> servers;
    const int one = 1;
    for (int c = 0; c < kConnections; ++c) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 1;
        clients.push_back(fd);
        servers.push_back({accept(listener, nullptr, nullptr), POLLIN, 0});
    }
    std::atomic<bool> sending{true};
    // The server ends are drained through epoll: a poll over all 500 for every segment cost the
    // sender more than its sending, and it fell behind the rate on a busy machine.
    const int events = epoll_create1(EPOLL_CLOEXEC);
    for (const pollfd& p : servers) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = p.fd;
        epoll_ctl(events, EPOLL_CTL_ADD, p.fd, &e);
    }
    std::thread reader([&] {
        char sink[65536];
        epoll_event ready[64];
        while (sending) {
            const int n = epoll_wait(events, ready, 64, 100);
            for (int i = 0; i < n; ++i)
                while (recv(ready[i].data.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
        }
    });
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const timespec start = next;
    double behind = 0; // the longest time behind the schedule, in seconds
    const long interval = 1000000000L / rate;
    const int texts = rate * seconds - kConnections;
    for (int seq = 0; seq < texts; ++seq) {
        next.tv_nsec += interval;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        behind = std::max(behind, double(now.tv_sec - next.tv_sec) +
                                      double(now.tv_nsec - next.tv_nsec) / 1e9);
        const std::string r = request(seq);
        if (send(clients[static_cast<size_t>(seq % kConnections)], r.data(), r.size(),
                 MSG_NOSIGNAL) != static_cast<ssize_t>(r.size()))
            return 1;
    }
    // On a busy machine the sender falls behind its schedule and then catches up: the rate that
    // was reached says whether the run tested the one asked for.
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double took =
        double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    std::printf("sent:            %d segments in %.2f s (%.0f/s), at most %.0f ms behind\n", texts,
                took, double(texts) / took, behind * 1000);
    std::fflush(stdout);
    QThread::msleep(500);
    sending = false;
    reader.join();
    return 0;
}

std::string shortRequest(int seq) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "GET /s/%08d.flv HTTP/1.1\r\nHost: cdn.example\r\n"
                  "Referer: http://www.korvala.com/watch?v=1\r\n\r\n",
                  seq);
    return line;
}

// The sender of --short: `count` fetches of a small file from a server in the same process, one
// after another.
int sendShort(int count) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7f000002);
    address.sin_port = htons(8089);
    socklen_t length = sizeof address;
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    std::thread server([&] {
        static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n"
                                     "Content-Type: video/x-flv\r\nConnection: close\r\n\r\n"
                                     "FLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVF"
                                     "LVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFLVFL";
        char sink[4096];
        for (int i = 0; i < count; ++i) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            recv(fd, sink, sizeof sink, 0);
            send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
            close(fd);
        }
    });
    int failed = 0;
    char sink[4096];
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int seq = 0; seq < count; ++seq) {
        next.tv_nsec += 10000000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        const std::string r = shortRequest(seq);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            send(fd, r.data(), r.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(r.size()))
            ++failed;
        while (recv(fd, sink, sizeof sink, 0) > 0) {
        }
        close(fd);
    }
    server.join();
    close(listener);
    return failed == 0 ? 0 : 1;
}

// A process that keeps one CPU busy until killed.
pid_t startBusy() {
    pid_t pid = fork();
    if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;)
            spin = spin + 1;
    }
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], "--send") == 0)
        return sendRequests(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 3 && qstrcmp(argv[1], "--send-short") == 0)
        return sendShort(std::atoi(argv[2]));
    QCoreApplication app(argc, argv);
    int rate = 20000;
    int seconds = 10;
    int flood = 0;
    int shortConnections = 0;
    int busy = 0;
    bool fileMode = false;
    int position = 0;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--file") == 0)
            fileMode = true;
        else if (qstrcmp(argv[i], "--syn-flood") == 0 && i + 1 < argc)
            flood = std::atoi(argv[++i]);
        else if (qstrcmp(argv[i], "--short") == 0 && i + 1 < argc)
            shortConnections = std::atoi(argv[++i]);
        else if (qstrcmp(argv[i], "--busy") == 0 && i + 1 < argc)
            busy = std::atoi(argv[++i]);
        else if (position++ == 0)
            rate = std::atoi(argv[i]);
        else
            seconds = std::atoi(argv[i]);
    }
    if (shortConnections > 0 && geteuid() != 0) {
        std::fprintf(stderr, "--short needs a live capture: run as root\n");
        return 2;
    }
    const int packets = rate * seconds;
    const int expectedTexts = shortConnections > 0 ? shortConnections : packets - kConnections;

    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const bool live = geteuid() == 0 && !fileMode;
    const QString capture = runtime.filePath(QStringLiteral("bench.pcap"));
    if (!live && !writeCapture(capture, packets)) {
        std::fprintf(stderr, "cannot write the capture file\n");
        return 1;
    }

    frmMessage window;
    DetectionLists lists;
    lists.SetSites();
    lists.SetFileTypes(QStringLiteral(".flv;.mp4;"));
    DetectionLists::SetContentTypeLeft();
    DetectionLists::SetContentType();
    PacketAnalyser analyser(lists);
    int offers = 0;
    analyser.setMonitorSwitch([] { return true; });
    analyser.setPopDownloadWindow([&](const QString&, const QString&) { ++offers; });
    int texts = 0;
    int requests = 0; // distinct ones
    int repeated = 0; // sent again by TCP, and so captured again
    int outOfOrder = 0;
    int lastSeq = -1;
    std::vector<bool> seen(static_cast<size_t>(expectedTexts), false);
    qint64 lastTextMs = 0;
    QElapsedTimer clock;
    // A segment normally carries one request; should TCP ever join two, both count.
    const QRegularExpression seqPattern(shortConnections > 0 ? QStringLiteral("/s/(\\d{8})\\.")
                                                             : QStringLiteral("/v/(\\d{8})\\."));
    QObject::connect(&window, &frmMessage::mOnPacket, [&](const Observation& observation) {
        for (auto it = seqPattern.globalMatch(observation.text); it.hasNext();) {
            int seq = it.next().captured(1).toInt();
            if (seq < 0 || seq >= expectedTexts)
                continue;
            if (seen[static_cast<size_t>(seq)]) {
                ++repeated;
                continue;
            }
            seen[static_cast<size_t>(seq)] = true;
            if (seq != lastSeq + 1)
                ++outOfOrder;
            lastSeq = seq;
            ++requests;
        }
        ++texts;
        lastTextMs = clock.elapsed();
        analyser.Sniffer1_OnPacket(observation);
    });

    // The helper asks this process which sockets are its own, as Core.dll answers it.
    int owners[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, owners) != 0)
        return 1;
    std::thread ownerQueries([fd = owners[0]] {
        capture::serveOwnerQueries(fd, static_cast<pid_t>(QCoreApplication::applicationPid()));
    });
    const QString helper = QStringLiteral(VIDMORA_CAPTURE_HELPER);
    QProcess capturer;
    capturer.setChildProcessModifier([fd = owners[1]] { dup2(fd, 3); });
    QStringList arguments{
        QStringLiteral("--receiver"), QString::number(QCoreApplication::applicationPid()),
        QStringLiteral("--owner-fd"), QStringLiteral("3"), QStringLiteral("--stats")};
    arguments += live ? QStringList{QStringLiteral("--device"), QStringLiteral("lo")}
                      : QStringList{QStringLiteral("--file"), capture};
    capturer.start(helper, arguments);
    close(owners[1]);
    QDeadlineTimer ready(5000);
    while (!capturer.canReadLine() && capturer.state() != QProcess::NotRunning &&
           !ready.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    clock.start();
    bool sent = true;
    bool flooded = true;
    std::thread flooder;
    std::vector<pid_t> busyProcesses;
    for (int i = 0; i < busy; ++i)
        busyProcesses.push_back(startBusy());
    if (live && shortConnections > 0) {
        // Apart from this process's tree as far as the helper looks: started detached.
        qint64 senderPid = 0;
        sent = QProcess::startDetached(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--send-short"), QString::number(shortConnections)}, QString(),
            &senderPid);
        // Done once every fetch is over: then whatever is still missing is lost.
        while (sent && kill(static_cast<pid_t>(senderPid), 0) == 0 && !deadlineHit(clock))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        seconds = static_cast<int>(clock.elapsed() / 1000);
    } else if (live) {
        // Apart from this process, as a browser is: its connections are not the receiver's own.
        sent = QProcess::startDetached(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--send"), QString::number(rate), QString::number(seconds)});
        if (flood > 0)
            flooder = std::thread([&] { flooded = synFlood(flood, seconds); });
    }
    // Until everything is in, or nothing more came for five seconds once the sender is done (on
    // a busy machine the analyser may take longer than the sending).
    QDeadlineTimer deadline(seconds * 1000 + 180000);
    while (requests < expectedTexts && !deadline.hasExpired() &&
           !(clock.elapsed() > seconds * 1000 + 5000 && clock.elapsed() - lastTextMs > 5000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 elapsed = lastTextMs;
    for (pid_t pid : busyProcesses) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (flooder.joinable())
        flooder.join();
    capturer.terminate();
    capturer.waitForFinished(5000);
    ownerQueries.join();
    QString stats = QString::fromLocal8Bit(capturer.readAllStandardError()).trimmed();

    std::printf("mode:            %s\n",
                live ? "live capture on lo, a sender of this user" : "replayed file (not root)");
    if (shortConnections > 0)
        std::printf("short fetches:   %d delivered of %d sent, %d CPU-bound processes beside\n",
                    requests, shortConnections, busy);
    std::printf("segments:        %d at %d/s (%s)\n", expectedTexts, live ? rate : 0,
                sent ? "ok" : "sender failed");
    if (live && flood > 0)
        std::printf("SYN flood:       %d connection attempts beside it (%s)\n", flood,
                    flooded ? "ok" : "not allowed");
    std::printf("texts delivered: %d of %d requests (%d lost) in %d texts, out of order: %d, "
                "sent again by TCP: %d\n",
                requests, expectedTexts, expectedTexts - requests, texts, outOfOrder, repeated);
    std::printf("offers:          %d\n", offers);
    std::printf("elapsed:         %.2f s (%.0f texts/s)\n", elapsed / 1000.0,
                texts * 1000.0 / qMax<qint64>(elapsed, 1));
    std::printf("helper:          %s\n", qPrintable(stats));
    return requests == expectedTexts && outOfOrder == 0 ? 0 : 1;
}
