/*
 * Pulls the total duration and the running position out of the encoder's console text, and keeps
 * the last line that is not a progress line for error reports. parseChunk takes the duration at
 * most once, from the first chunk that holds "Duration: ", and turns each chunk's "time=" value
 * into whole seconds. LastLineTracker joins chunks into lines, so a line split across chunks is
 * still seen whole.
 */
#include "core/jobs/EncoderOutputParser.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace {
// Eight characters hold an "HH:MM:SS" text such as "00:01:23".
constexpr qsizetype kValueLength = 8;
const QLatin1String kDuration("Duration: ");
const QLatin1String kTime("time=");
} // namespace

double readLeadingNumber(const QString& text) {
    QString digits;
    bool point = false;
    for (const QChar c : text) {
        // Blanks are skipped wherever they appear, not only at the start.
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            continue;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits += c;
        } else if (c == QLatin1Char('.') && !point) {
            point = true;
            digits += c;
        } else {
            break;
        }
    }
    bool ok = false;
    const double value = digits.toDouble(&ok);
    // Empty digits, or a lone ".", fail the conversion and give 0.
    return ok ? value : 0.0;
}

qint32 roundHalfEven(double value) {
    // The default rounding mode of the floating-point environment is to nearest, ties to even.
    const double rounded = std::nearbyint(value);
    // The negated comparisons also send NaN to the minimum.
    if (!(rounded > std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    if (!(rounded < std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    return static_cast<qint32>(rounded);
}

qint32 TimeTextToSeconds(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 3)
        return 0;
    // "01:02:03" gives 3600 + 120 + 3 = 3723; any parts after the third are ignored.
    return roundHalfEven(readLeadingNumber(parts[0]) * 3600 + readLeadingNumber(parts[1]) * 60 +
                         readLeadingNumber(parts[2]));
}

std::optional<qint32> EncoderOutputParser::parseChunk(QString chunk) {
    chunk.remove(QChar(0));
    // The search stops once a duration is found, and only the chunk's first "Duration: " counts.
    if (!DurationFound && DurationSeconds == 0) {
        const qsizetype at = chunk.indexOf(kDuration);
        DurationFound = at >= 0;
        if (DurationFound) {
            DurationText = chunk.mid(at + kDuration.size(), kValueLength);
            DurationSeconds = TimeTextToSeconds(DurationText);
        }
    }
    const qsizetype at = chunk.indexOf(kTime);
    if (at < 0)
        return std::nullopt;
    CurrentTimeText = chunk.mid(at + kTime.size(), kValueLength);
    const double position = readLeadingNumber(CurrentTimeText);
    // A value that reads as 0, such as "00:01:05", which stops at its first colon, gives no
    // position and clears the text.
    if (position == 0.0) {
        CurrentTimeText.clear();
        return std::nullopt;
    }
    // "time=83.52 bitrate" yields the text "83.52 bi", which reads as 83.52 and is returned as 84
    // seconds.
    CurrentTimeText = QString::number(position, 'g', 15);
    return roundHalfEven(position);
}

void LastLineTracker::feed(const QString& chunk) {
    m_partial += chunk;
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_partial.size(); ++i) {
        const QChar c = m_partial.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        // "\r\n" yields an empty line between the two breaks, which is skipped.
        const QString line = m_partial.mid(start, i - start).trimmed();
        // Lines that hold "time=" are progress lines and never replace the kept line.
        if (!line.isEmpty() && !line.contains(kTime))
            m_last = line;
        start = i + 1;
    }
    // Only the text after the last break stays, to be completed by later chunks.
    m_partial.remove(0, start);
    // A line never ends only when the output is garbage; keep memory bounded.
    constexpr qsizetype kLongestLine = 4096;
    // Keeps the newest 4096 characters of a line that has no break yet.
    if (m_partial.size() > kLongestLine)
        m_partial = m_partial.right(kLongestLine);
}

QString LastLineTracker::lastLine() const {
    // A tail without a break counts as the last line when it is not a progress line, so a final
    // line without a break is still reported.
    const QString partial = m_partial.trimmed();
    if (!partial.isEmpty() && !partial.contains(kTime))
        return partial;
    return m_last;
}
