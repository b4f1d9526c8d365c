#include "core/transfer/RtmpOutput.h"

#include "core/transfer/CDOSOutputs.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QLatin1String kUnit(" kb");
const QLatin1String kComplete("download complete");
const QLatin1String kLive("live stream");

// Reads a plain decimal such as "1534.250" exactly, rounded to four decimals with halves to even.
// Going through a double would round 0.00015 down, as its binary value lies just below it.
// Nothing is returned for a figure that is negative or too large to count.
std::optional<ByteCount> readDecimal(QStringView text) {
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        if (text[i++] == QLatin1Char('-'))
            return std::nullopt;
    }
    constexpr qint64 kMaxWhole = kMaxRtmpKiloBytesRaw / ByteCount::Scale;
    qint64 whole = 0;
    int digits = 0;
    for (; i < text.size() && text[i].isDigit(); ++i, ++digits) {
        const int d = text[i].digitValue();
        if (d < 0 || whole > (kMaxWhole - d) / 10)
            return std::nullopt;
        whole = whole * 10 + d;
    }
    qint64 fraction = 0;
    int places = 0;
    bool halfOrMore = false, aboveHalf = false;
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        for (++i; i < text.size() && text[i].isDigit(); ++i, ++digits) {
            const int d = text[i].digitValue();
            if (d < 0)
                return std::nullopt;
            if (places < 4) {
                fraction = fraction * 10 + d;
                ++places;
            } else if (places == 4) {
                halfOrMore = d >= 5;
                aboveHalf = d > 5;
                ++places;
            } else if (d != 0) {
                aboveHalf = aboveHalf || halfOrMore;
            }
        }
    }
    if (digits == 0 || i != text.size())
        return std::nullopt;
    for (; places < 4; ++places)
        fraction *= 10;
    qint64 raw = whole * ByteCount::Scale + fraction;
    if (aboveHalf || (halfOrMore && (raw % 2) == 1))
        ++raw;
    if (raw > kMaxRtmpKiloBytesRaw)
        return std::nullopt;
    return ByteCount::fromRaw(raw);
}

bool startsLine(QStringView text, qsizetype at, bool zeroStartsLine) {
    if (at == 0)
        return zeroStartsLine;
    const QChar before = text.at(at - 1);
    return before == QLatin1Char('\r') || before == QLatin1Char('\n');
}

// Whether a message that starts a line ends at or after `from`.
bool messageEndsFrom(QStringView lower, QLatin1String message, qsizetype from,
                     bool zeroStartsLine) {
    const qsizetype first = std::max<qsizetype>(0, from - message.size() + 1);
    for (qsizetype at = lower.indexOf(message, first); at >= 0;
         at = lower.indexOf(message, at + 1)) {
        if (startsLine(lower, at, zeroStartsLine))
            return true;
    }
    return false;
}

ByteCount figureBefore(QStringView lower, qsizetype unit) {
    if (unit <= 0)
        return {};
    const qsizetype lineStart = lower.lastIndexOf(QLatin1Char('\r'), unit - 1);
    if (lineStart < 0)
        return {};
    const QStringView figure = lower.sliced(lineStart + 1, unit - lineStart - 1).trimmed();
    if (const auto exact = readDecimal(figure))
        return *exact;
    // Other spellings of a number ("1e3") still count; anything else reads as 0.
    bool ok = false;
    const double value = QLocale::c().toDouble(figure, &ok);
    if (ok && std::isfinite(value) && value >= 0 &&
        value * double(ByteCount::Scale) < double(kMaxRtmpKiloBytesRaw))
        return ByteCount::fromDouble(value);
    return {};
}

} // namespace

RtmpChunk parseRtmpChunk(const QString& chunk) {
    const QString lower = chunk.toLower();
    RtmpChunk result;
    result.complete = messageEndsFrom(lower, kComplete, 0, true);
    result.live = messageEndsFrom(lower, kLive, 0, true);
    result.kiloBytes = figureBefore(lower, lower.lastIndexOf(kUnit));
    return result;
}

ByteCount rtmpKiloBytesToBytes(ByteCount kiloBytes) {
    const qint64 raw = std::clamp(kiloBytes.raw(), -kMaxRtmpKiloBytesRaw, kMaxRtmpKiloBytesRaw);
    return ByteCount::fromRaw(raw * 1024);
}

RtmpChunk RtmpOutputReader::read(const QString& chunk) {
    // Only the lowered text is kept: figures and line breaks read the same in it. Lowering may
    // change a text's length (U+0130), so every position counts in the lowered text.
    const qsizetype carried = m_unfinishedLine.size();
    appendLowered(chunk);
    const QStringView lower = m_unfinishedLine;

    // Only a unit that ends inside the new chunk counts, so the carried line is not searched
    // again for each chunk: when the last unit is not in this tail, none ends in the chunk.
    RtmpChunk parsed;
    const qsizetype tail = std::max<qsizetype>(0, carried - kUnit.size() + 1);
    const qsizetype unit = lower.sliced(tail).lastIndexOf(kUnit);
    if (unit >= 0)
        parsed.kiloBytes = figureBefore(lower, tail + unit);
    parsed.complete = messageEndsFrom(lower, kComplete, carried, m_carriedStartsLine);
    parsed.live = messageEndsFrom(lower, kLive, carried, m_carriedStartsLine);

    // What was carried holds no line break after its first character.
    const QStringView fresh = lower.sliced(carried);
    qsizetype lineBreak =
        std::max(fresh.lastIndexOf(QLatin1Char('\r')), fresh.lastIndexOf(QLatin1Char('\n')));
    if (lineBreak >= 0)
        lineBreak += carried;
    else if (carried > 0 &&
             (lower.front() == QLatin1Char('\r') || lower.front() == QLatin1Char('\n')))
        lineBreak = 0;
    // Kept with its line break: a progress line starts with its carriage return.
    const qsizetype keep = m_unfinishedLine.size() - std::max<qsizetype>(lineBreak, 0);
    if (keep > CDOSOutputs::ChunkBytes) {
        m_unfinishedLine.remove(0, m_unfinishedLine.size() - CDOSOutputs::ChunkBytes);
        m_carriedStartsLine = false; // cut inside a line
    } else {
        m_unfinishedLine.remove(0, m_unfinishedLine.size() - keep);
        m_carriedStartsLine = lineBreak >= 0 || m_carriedStartsLine;
    }
    return parsed;
}

void RtmpOutputReader::appendLowered(const QString& chunk) {
    // The tool writes ASCII, and the runner hands over chunks a byte or a few at a time: lowering
    // those in place spares a lowered copy of every chunk.
    const QChar* const in = chunk.constData();
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        if (in[i].unicode() >= 0x80) {
            m_unfinishedLine += chunk.toLower();
            return;
        }
    }
    const qsizetype from = m_unfinishedLine.size();
    m_unfinishedLine += chunk;
    QChar* const out = m_unfinishedLine.data();
    for (qsizetype i = from; i < m_unfinishedLine.size(); ++i) {
        const char16_t c = out[i].unicode();
        if (c >= u'A' && c <= u'Z')
            out[i] = QChar(c + (u'a' - u'A'));
    }
}

void RtmpOutputReader::reset() {
    m_unfinishedLine.clear();
    m_carriedStartsLine = true;
}
