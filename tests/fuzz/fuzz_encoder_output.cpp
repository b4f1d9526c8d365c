// Feeds arbitrary encoder console output, cut into chunks as the console runner cuts it, to the
// parser of duration and position and to the tracker of the last message line. The encoder
// prints what the input file's metadata says, so nothing read from it may turn negative, grow
// without bound or leave the lengths the conversion window relies on.
#include "core/jobs/EncoderOutputParser.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype piece = data[0] % 256 + 1;
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                             static_cast<qsizetype>(size - 1));
    EncoderOutputParser parser;
    LastLineTracker tracker;
    for (qsizetype at = 0; at < output.size(); at += piece) {
        const QString chunk = output.mid(at, piece);
        const std::optional<qint32> position = parser.parseChunk(chunk);
        tracker.feed(chunk);
        if (position && (*position < 0 || parser.CurrentTimeText.isEmpty()))
            std::abort();
        if (parser.DurationSeconds < 0 || parser.DurationText.size() > 8)
            std::abort();
        const QString last = tracker.lastLine();
        if (last.contains(QLatin1Char('\n')) || last.contains(QLatin1Char('\r')) ||
            last.size() > 4096 + 256)
            std::abort();
    }
    if (TimeTextToSeconds(output) < 0 || readLeadingNumber(output) < 0)
        std::abort();
    return 0;
}
