// Feeds arbitrary bytes, cut into arbitrary pieces, to the endpoints' framing: it must never read
// out of bounds, never hand out a text longer than the limit, and account for every byte. Each
// text is then read as an observation record: one that is taken must write back to the very same
// bytes, so nothing of a record is read loosely or left unread.
#include "core/monitor/Observation.h"
#include "core/monitor/ObservationRecord.h"
#include "core/monitor/channel/FrameReader.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses how the stream is cut, as reads from a socket would cut it.
    const qsizetype piece = data[0] % 17 + 1;
    // The input's own bytes, not a copy: the reader copies what it keeps, as from a socket read.
    const QByteArray stream = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1),
                                                      static_cast<qsizetype>(size - 1));
    FrameReader reader;
    QList<QByteArray> texts;
    bool valid = true;
    for (qsizetype at = 0; at < stream.size() && valid; at += piece) {
        const qsizetype length = std::min(piece, stream.size() - at);
        valid = reader.feed(QByteArray::fromRawData(stream.constData() + at, length), texts);
    }

    qsizetype consumed = 0;
    for (const QByteArray& text : texts) {
        if (static_cast<quint32>(text.size()) > FrameReader::kMaxFrame)
            std::abort();
        consumed += 4 + text.size();
        const std::optional<observation::Record> record =
            observation::parse(text.constData(), size_t(text.size()));
        if (record.has_value() != Observation::fromRecord(text).has_value())
            std::abort();
        if (!record)
            continue;
        std::string again;
        if (!observation::appendFramed(again, *record) || again.size() != size_t(text.size()) + 4 ||
            again.compare(4, std::string::npos, text.constData(), size_t(text.size())) != 0)
            std::abort();
    }
    if (consumed > stream.size())
        std::abort();
    if (valid && consumed + reader.pending() != stream.size())
        std::abort();
    if (valid != !reader.isInvalid())
        std::abort();
    return 0;
}
