// Fuzz target for the packet analyser and RTMP command detection.
//
// Links: vm_monitor and Qt6::Core (built with clang, -fsanitize=fuzzer,address,undefined).
// An input is a run of packet texts separated by the two bytes FF FE, fed in order to one
// analyser with fresh tables, so that sequences (connect then play, request then response) are
// reached too. Bytes become characters one to one, as the capture helper writes them.

#include "monitor/DetectionLists.h"
#include "monitor/MRtmp.h"
#include "monitor/MhSocketManager.h"
#include "monitor/PacketAnalyser.h"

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
        const QString text = QString::fromLatin1(input.mid(from, end - from));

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
