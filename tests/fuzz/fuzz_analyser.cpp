// Fuzz target for the packet analyser and RTMP command detection.
//
// Links: vm_monitor and Qt6::Core (built with clang, -fsanitize=fuzzer,address,undefined).
// An input is a run of observations separated by the two bytes FF FE, fed in order to one
// analyser with fresh tables, so that sequences (connect then play, request then response) are
// reached too. Each observation is one byte choosing its source, server port and address
// (bits 0-1: port 80, 1935, 443 or 8080; bit 2: from the bridge; bits 3-7: the address
// 10.0.0.n), one byte for its handle, then the payload, shown as the program shows a record's.
// The record's own decoding is fuzzed by fuzz_endpoint.

#include "core/monitor/DetectionLists.h"
#include "core/monitor/MRtmp.h"
#include "core/monitor/MhSocketManager.h"
#include "core/monitor/Observation.h"
#include "core/monitor/PacketAnalyser.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

const QString kDefaultTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;"
    ".wav;");

const DetectionLists& lists() {
    static const DetectionLists built = [] {
        DetectionLists l;
        l.SetSites();
        l.SetFileTypes(kDefaultTypes);
        return l;
    }();
    return built;
}

Observation observationOf(QByteArrayView piece) {
    static const int kPorts[] = {80, 1935, 443, 8080};
    Observation observation;
    if (piece.size() < 2)
        return observation;
    const auto choice = static_cast<unsigned char>(piece[0]);
    observation.port = kPorts[choice & 3];
    observation.source = choice & 4 ? Observation::Source::Bridge : Observation::Source::Capture;
    observation.server = QStringLiteral("10.0.0.%1").arg(choice >> 3);
    observation.handle = static_cast<unsigned char>(piece[1]);
    observation.text = Observation::textOfPayload(piece.sliced(2));
    return observation;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    MhSocketManager sockets;
    MRtmp rtmp;
    PacketAnalyser analyser(lists(), sockets, rtmp);
    int popsThisPacket = 0;
    analyser.setMonitorSwitch([] { return true; });
    analyser.setPopDownloadWindow([&](const QString& url, const QString& playPath) {
        ++popsThisPacket;
        // A play path only ever comes with the stream address built from it.
        if (!playPath.isEmpty() && !url.endsWith(playPath))
            __builtin_trap();
    });

    qsizetype from = 0;
    while (from <= input.size()) {
        qsizetype end = input.indexOf("\xff\xfe", from);
        if (end < 0)
            end = input.size();
        const Observation text = observationOf(QByteArrayView(input).sliced(from, end - from));

        QString streamAddress = QStringLiteral("x");
        QString playPath;
        MRtmp probe;
        const MRtmp::Outcome outcome = probe.DetectRtmp(text, streamAddress, playPath);
        if (outcome != MRtmp::Outcome::Stream && !streamAddress.isEmpty())
            __builtin_trap();

        popsThisPacket = 0;
        analyser.Sniffer1_OnPacket(text);
        if (popsThisPacket > 1)
            __builtin_trap();
        from = end + 2;
    }
    return 0;
}
