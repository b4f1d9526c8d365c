// Memory of the way from the browser bridge to an offer, over many messages with addresses never
// seen before: the bridge host's text making, the packet analyser with the program's tables
// (socket table, RTMP applications, browser headers, stream tracker) and the offer centre (size
// probes, waiting addresses, repeat filter, addresses on offer). The probes ask a loopback port
// where nothing listens, so each ends at once as a failed probe would.
//
// Usage: bench_bridge_memory [messages]   (default 1000000)
// Prints the heap in use (mallinfo2) and the resident size after malloc_trim, after 10 000
// messages and then at 20 000, 50 000, 100 000 and so on.

#include "BridgeText.h"
#include "Json.h"

#include "core/monitor/DetectionLists.h"
#include "core/monitor/MRtmp.h"
#include "core/monitor/MhSocketManager.h"
#include "core/monitor/Observation.h"
#include "core/monitor/OfferCenter.h"
#include "core/monitor/OfferRegistry.h"
#include "core/monitor/PacketAnalyser.h"
#include "core/transfer/BrowserHeaders.h"
#include "core/transfer/StreamTracker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>

#include <malloc.h>

#include <cstdio>
#include <string>

namespace {

// A field of /proc/self/status in MiB ("VmRSS:", "VmHWM:").
double statusMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toDouble() /
                   1024.0;
    }
    return -1;
}

// What the program holds on the heap: blocks in use in the arenas and blocks mapped on their own.
// Unlike the resident size it does not hide growth in pages that were already touched.
double heapInUseMiB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// One page's worth of the extension's messages for visit i: the page, a resource, a video
// request and its response, a playlist now and then. Every address is new.
std::vector<std::string> messagesFor(long i, int port) {
    const std::string n = std::to_string(i);
    const std::string page = "https://www.korvala.test/watch/" + n;
    const std::string media = "http://127.0.0.1:" + std::to_string(port) + "/v/" + n + ".mp4";
    auto request = [&](const std::string& id, const std::string& url) {
        return R"({"kind":"request","requestId":")" + id + R"(","url":")" + url +
               R"(","tabUrl":")" + page + R"(","headers":[{"name":"Referer","value":")" + page +
               R"("},{"name":"Cookie","value":"session=)" + n + R"("}]})";
    };
    auto response = [&](const std::string& id, const std::string& url, const std::string& type) {
        return R"({"kind":"response","requestId":")" + id + R"(","url":")" + url +
               R"(","statusCode":200,"statusLine":"HTTP/1.1 200 OK","headers":[{"name":"Content-Type","value":")" +
               type + R"("}]})";
    };
    std::vector<std::string> out;
    out.push_back(request(n + "a", page));
    out.push_back(response(n + "a", page, "text/html"));
    out.push_back(request(n + "b", "https://www.korvala.test/img/" + n + ".jpg"));
    out.push_back(request(n + "c", media));
    out.push_back(response(n + "c", media, "video/mp4"));
    if (i % 50 == 0)
        out.push_back(request(n + "d", "https://live.korvala.test/s/" + n + "/master.m3u8"));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long total = argc > 1 ? std::atol(argv[1]) : 1000000;

    // A port where nothing listens: taken and given back.
    int port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }

    DetectionLists lists;
    lists.SetSites();
    lists.SetFileTypes(QStringLiteral(".flv;.mp4;.mp3;"));
    PacketAnalyser analyser(lists, MhSocketManager::shared(), MRtmp::shared(),
                            BrowserHeadersTable::shared());
    analyser.setMonitorSwitch([] { return true; });
    OfferRegistry popUrls;
    OfferCenter offers(popUrls);
    offers.filter = [](const QString& url) { return DetectionLists::Filter(url); };
    long offered = 0;
    QObject::connect(&offers, &OfferCenter::offerReady, [&] { ++offered; });
    analyser.setPopDownloadWindow([&](const QString& url, const QString& playPath) {
        offers.PopDownloadWindow(url, playPath);
    });

    bridge::HandleMap handles;
    long messages = 0;
    long next = 10000;
    double firstHeap = 0;
    double firstResident = 0;
    QElapsedTimer timer;
    timer.start();
    // Wall time per message since the previous row (the probes' events included), without the
    // waits for the probes to end before each row.
    QElapsedTimer stretch;
    stretch.start();
    long stretchMessages = 0;
    std::printf(
        "| Messages | Heap in use (MiB) | Change | Resident (MiB) | Change | VmHWM (MiB) | Waiting "
        "| Socket table | Headers table | µs per message |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n");
    for (long visit = 0; messages < total; ++visit) {
        for (const std::string& message : messagesFor(visit, port)) {
            const std::optional<bridge::JsonValue> value = bridge::parseJson(message);
            if (!value)
                continue;
            if (const std::optional<std::string> frame = bridge::observationFor(*value, handles)) {
                // The program reads the record without the frame's length in front.
                if (const std::optional<Observation> observation = Observation::fromRecord(
                        QByteArray(frame->data() + 4, qsizetype(frame->size() - 4))))
                    analyser.Sniffer1_OnPacket(*observation);
            }
            ++messages;
        }
        if (visit % 20 == 0)
            QCoreApplication::processEvents();
        if (messages >= next) {
            const double perMessageUs =
                double(stretch.nsecsElapsed()) / 1000.0 / double(messages - stretchMessages);
            // Let the probes end, and give freed memory back, so the figure is what is held.
            QElapsedTimer drain;
            drain.start();
            while (offers.waitingCount() > 0 && drain.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            malloc_trim(0);
            const double heap = heapInUseMiB();
            const double rss = statusMiB("VmRSS:");
            if (firstResident == 0) {
                firstHeap = heap;
                firstResident = rss;
            }
            std::printf("| %ld | %.2f | %+.2f | %.1f | %+.1f | %.1f | %lld | %lld | %d | %.1f |\n",
                        messages, heap, heap - firstHeap, rss, rss - firstResident,
                        statusMiB("VmHWM:"), qlonglong(offers.waitingCount()),
                        qlonglong(MhSocketManager::shared().size()),
                        BrowserHeadersTable::shared().size(), perMessageUs);
            std::fflush(stdout);
            stretchMessages = messages;
            stretch.restart();
            // 10 000, 20 000, 50 000, 100 000, …: the tables fill on the way and must then stay.
            const long step =
                QString::number(next).startsWith(QLatin1Char('2')) ? next / 2 * 5 : next * 2;
            next = step > total && next < total ? total : step;
        }
    }
    std::printf("\n%ld messages in %.1f s; %d probes started, %ld offers\n", messages,
                timer.elapsed() / 1000.0, offers.probesStarted(), offered);
    return 0;
}
