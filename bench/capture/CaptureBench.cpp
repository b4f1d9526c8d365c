// Capture -> socket -> analyser delivery. Generates a capture file of TCP segments, replays it
// onto the loopback device at a fixed rate while vidmora-capture captures there for this
// process, and checks that every text reaches the analyser, in order. Reports the helper's pcap
// drop count. Needs root (or CAP_NET_RAW) for the replay; without it, replays the file through
// the helper's --file mode at full speed instead.
//
//   bench_capture [packets per second = 20000] [seconds = 10] [--file]

#include "monitor/DetectionLists.h"
#include "monitor/PacketAnalyser.h"
#include "monitor/channel/PacketEndpoint.h"
#include "monitor/channel/frmMessage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kConnections = 500;

uint16_t checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>((p[i] << 8) | p[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An Ethernet frame of loopback traffic: a client on 127.0.0.1 talking to a server on
// 127.0.0.2:8088.
std::vector<uint8_t> frame(int connection, uint8_t flags, const std::string& payload) {
    std::vector<uint8_t> f(14 + 20 + 20 + payload.size(), 0);
    f[12] = 0x08;
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x45;
    uint16_t total = static_cast<uint16_t>(40 + payload.size());
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    ip[8] = 64;
    ip[9] = 6;
    const uint8_t src[4] = {127, 0, 0, 1}, dst[4] = {127, 0, 0, 2};
    std::copy(src, src + 4, ip + 12);
    std::copy(dst, dst + 4, ip + 16);
    // A wrong header checksum: the kernel drops the datagram after the capture has seen it, so
    // nothing answers and the capture holds exactly the replayed frames.
    uint16_t c = static_cast<uint16_t>(checksum(ip, 20) ^ 0x5a5a);
    ip[10] = static_cast<uint8_t>(c >> 8);
    ip[11] = static_cast<uint8_t>(c);
    uint8_t* tcp = ip + 20;
    uint16_t sport = static_cast<uint16_t>(40000 + connection);
    tcp[0] = static_cast<uint8_t>(sport >> 8);
    tcp[1] = static_cast<uint8_t>(sport);
    tcp[2] = 8088 >> 8;
    tcp[3] = 8088 & 0xff;
    tcp[12] = 5 << 4;
    tcp[13] = flags;
    std::copy(payload.begin(), payload.end(), tcp + 20);
    return f;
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
    for (int seq = 0; seq < packets - kConnections; ++seq) {
        char line[128];
        bool media = seq % 50 == 0;
        std::snprintf(line, sizeof line, "GET /%s/%08d.%s HTTP/1.1\r\nHost: cdn.example\r\n", "v",
                      seq, media ? "flv" : "css");
        std::string payload = std::string(line) +
                              "Referer: http://www.korvala.com/watch?v=1\r\nUser-Agent: bench\r\n" +
                              std::string(200, 'x') + "\r\n\r\n";
        dump(frame(seq % kConnections, 0x18, payload));
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return true;
}

// Sends the file's frames onto "lo" at the given rate; false when not allowed.
bool replay(const QString& path, int rate) {
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (s < 0)
        return false;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    to.sll_halen = ETH_ALEN;
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(path.toLocal8Bit().constData(), error);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long interval = 1000000000L / rate;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(file, &header, &data) == 1) {
        next.tv_nsec += interval;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        while (sendto(s, data, header->caplen, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            QThread::usleep(50); // the device queue is full: try again
    }
    pcap_close(file);
    close(s);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rate = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int packets = rate * seconds;
    const int expectedTexts = packets - kConnections;

    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString capture = runtime.filePath(QStringLiteral("bench.pcap"));
    if (!writeCapture(capture, packets)) {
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
    analyser.setYield([] { QCoreApplication::processEvents(); });
    analyser.setPopDownloadWindow([&](const QString&, const QString&) { ++offers; });
    int texts = 0;
    int outOfOrder = 0;
    int lastSeq = -1;
    static const QRegularExpression seqPattern(QStringLiteral("/v/(\\d{8})\\."));
    QObject::connect(&window, &frmMessage::mOnPacket, [&](const QString& text) {
        int seq = seqPattern.match(text).captured(1).toInt();
        if (seq != lastSeq + 1)
            ++outOfOrder;
        lastSeq = seq;
        ++texts;
        analyser.Sniffer1_OnPacket(text);
    });

    const QString helper = QStringLiteral(VIDMORA_CAPTURE_HELPER);
    const bool live = geteuid() == 0 && !(argc > 3 && qstrcmp(argv[3], "--file") == 0);
    QProcess capturer;
    QStringList arguments{QStringLiteral("--receiver"),
                          QString::number(QCoreApplication::applicationPid()),
                          QStringLiteral("--stats")};
    arguments += live ? QStringList{QStringLiteral("--device"), QStringLiteral("lo")}
                      : QStringList{QStringLiteral("--file"), capture};
    capturer.start(helper, arguments);
    QDeadlineTimer ready(5000);
    while (!capturer.canReadLine() && capturer.state() != QProcess::NotRunning &&
           !ready.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    QElapsedTimer clock;
    clock.start();
    QThread sender;
    bool sent = true;
    if (live) {
        QObject::connect(&sender, &QThread::started, [&] { sent = replay(capture, rate); });
        sender.start();
    }
    QDeadlineTimer deadline(seconds * 1000 + 30000);
    while (texts < expectedTexts && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 elapsed = clock.elapsed();
    sender.quit();
    sender.wait();
    capturer.terminate();
    capturer.waitForFinished(5000);
    QString stats = QString::fromLocal8Bit(capturer.readAllStandardError()).trimmed();

    std::printf("mode:            %s\n", live ? "live capture on lo" : "replayed file (not root)");
    std::printf("frames replayed: %d at %d/s (%s)\n", packets, live ? rate : 0,
                sent ? "ok" : "replay failed");
    std::printf("texts delivered: %d of %d (%d lost), out of order: %d\n", texts, expectedTexts,
                expectedTexts - texts, outOfOrder);
    std::printf("offers:          %d\n", offers);
    std::printf("elapsed:         %.2f s (%.0f texts/s)\n", elapsed / 1000.0,
                texts * 1000.0 / qMax<qint64>(elapsed, 1));
    std::printf("helper:          %s\n", qPrintable(stats));
    return texts == expectedTexts && outOfOrder == 0 ? 0 : 1;
}
