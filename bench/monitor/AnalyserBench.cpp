// Packet analyser throughput: texts per second on a mix like a browsing session's capture,
// where most texts are page traffic that is thrown out early, some are requests from pages of
// the site, and a few are media requests, responses, redirects and RTMP commands.

#include "core/monitor/DetectionLists.h"
#include "core/monitor/MRtmp.h"
#include "core/monitor/MhSocketManager.h"
#include "core/monitor/PacketAnalyser.h"

#include "tests/monitor/PacketTexts.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace packettexts;

namespace {

std::vector<Observation> mix() {
    const QByteArray body(900, 'x'); // a full-sized segment's worth of page data
    std::vector<Observation> texts;
    for (qint32 handle = 100; handle < 200; ++handle) {
        const QByteArray n = QByteArray::number(handle);
        // Page traffic of other sites: requests and responses with bodies.
        texts.push_back(httpText(handle, getRequest("cdn.other.example", "/static/app-" + n + ".js",
                                                    "http://news.other.example/")));
        texts.push_back(httpText(handle, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                         "Content-Length: 900\r\n\r\n" +
                                             body));
        texts.push_back(httpText(handle, body + body));
        // Pages of the site: resources, pages, and now and then a video.
        texts.push_back(
            httpText(handle, getRequest("img.korvala.example", "/thumb/" + n + ".jpg")));
        texts.push_back(httpText(handle, getRequest("www.korvala.example", "/watch?v=" + n)));
        if (handle % 10 == 0) {
            texts.push_back(httpText(handle, getRequest("media.cdn.example", "/v/" + n + ".flv")));
            texts.push_back(
                httpText(handle, "HTTP/1.1 302 Found\r\nLocation: http://media2.example/v/" + n +
                                     ".mp4\r\nSet-Cookie: d=.korvala.example\r\n\r\n"));
            texts.push_back(rtmpText(QStringLiteral("127.0.0.1"), rtmpConnect("127.0.0.1", "vod")));
            texts.push_back(rtmpText(QStringLiteral("127.0.0.1"), rtmpPlay("clip" + n + ".flv")));
        }
    }
    return texts;
}

void BM_Sniffer1_OnPacket(benchmark::State& state) {
    DetectionLists lists;
    lists.SetSites();
    lists.SetFileTypes(QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;"
                                      ".mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;"));
    MhSocketManager sockets;
    MRtmp rtmp;
    PacketAnalyser analyser(lists, sockets, rtmp);
    qint64 pops = 0;
    analyser.setMonitorSwitch([] { return true; });
    analyser.setPopDownloadWindow([&](const QString&, const QString&) { ++pops; });

    const std::vector<Observation> texts = mix();
    qint64 bytes = 0;
    for (const Observation& t : texts)
        bytes += t.text.size();
    for (auto _ : state) {
        for (const Observation& text : texts)
            analyser.Sniffer1_OnPacket(text);
    }
    benchmark::DoNotOptimize(pops);
    state.SetItemsProcessed(state.iterations() * qint64(texts.size()));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["texts_per_s"] = benchmark::Counter(
        double(state.iterations()) * double(texts.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sniffer1_OnPacket)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
