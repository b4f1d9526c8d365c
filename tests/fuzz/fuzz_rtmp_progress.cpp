// Feeds arbitrary output of the RTMP tool, cut into chunks as the console runner cuts it, to the
// progress reader of a run, and each chunk alone to the chunk parser. Part of that output comes
// from the server (stream metadata is printed), so no figure may overflow a byte count, none may
// be negative, and the completion must only ever come from the words themselves.
#include "core/transfer/CDOSOutputs.h"
#include "core/transfer/RtmpOutput.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const RtmpChunk& chunk, QStringView seen) {
    const qint64 raw = chunk.kiloBytes.raw();
    if (raw < 0 || raw > kMaxRtmpKiloBytesRaw)
        std::abort();
    if (rtmpKiloBytesToBytes(chunk.kiloBytes).raw() != raw * 1024)
        std::abort();
    if (chunk.complete && !seen.contains(QLatin1String("download complete"), Qt::CaseInsensitive))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two and a half chunks of output carry messages across cuts and let an unfinished line
    // outgrow what the reader keeps; longer inputs only make each run slower.
    if (size == 0 || size > 1 + 640)
        return 0;
    // The first byte chooses where the runner cuts; the rest is the tool's output, decoded as
    // the runner decodes it.
    const qsizetype piece = data[0] % CDOSOutputs::ChunkBytes + 1;
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                             static_cast<qsizetype>(size - 1));
    // The whole output as one chunk read alone, then cut as the runner cuts it.
    check(parseRtmpChunk(output), output);
    RtmpOutputReader reader;
    qsizetype at = 0;
    for (;;) {
        // Every run ends with one empty chunk.
        // A view of the output, not a copy: each input is cut into many chunks.
        const QString chunk =
            QString::fromRawData(output.constData() + at, std::min(piece, output.size() - at));
        const qsizetype keptBefore = reader.carried();
        const qsizetype seenFrom = std::max<qsizetype>(0, at - keptBefore);
        check(reader.read(chunk),
              QStringView(output.constData() + seenFrom, at + chunk.size() - seenFrom));
        if (reader.carried() > CDOSOutputs::ChunkBytes)
            std::abort();
        if (chunk.isEmpty())
            break;
        at += chunk.size();
    }
    return 0;
}
