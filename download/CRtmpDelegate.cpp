#include "download/CRtmpDelegate.h"

#include "startup/AppPath.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Reads a plain decimal such as "1534.250" exactly, rounded to four decimals with halves to even.
// Going through a double would round 0.00015 down, as its binary value lies just below it.
std::optional<ByteCount> readDecimal(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    qint64 whole = 0;
    int digits = 0;
    for (; i < text.size() && text[i].isDigit(); ++i, ++digits) {
        if (whole > 100000000000000LL)
            return std::nullopt;
        whole = whole * 10 + text[i].digitValue();
    }
    qint64 fraction = 0;
    int places = 0;
    bool halfOrMore = false, aboveHalf = false;
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        for (++i; i < text.size() && text[i].isDigit(); ++i, ++digits) {
            const int d = text[i].digitValue();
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
    return ByteCount::fromRaw(negative ? -raw : raw);
}

} // namespace

CRtmpDelegate::Chunk CRtmpDelegate::parseChunk(const QString& chunk) {
    Chunk result;
    const QString text = chunk.toLower();
    result.complete = text.contains(QLatin1String("download complete"));

    const qsizetype unit = text.lastIndexOf(QLatin1String(" kb"));
    if (unit <= 0)
        return result;
    const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\r'), unit - 1);
    if (lineStart < 0)
        return result;
    const QString figure = text.mid(lineStart + 1, unit - lineStart - 1).trimmed();
    if (const auto exact = readDecimal(figure)) {
        result.kiloBytes = *exact;
    } else {
        // Other spellings of a number ("1e3") still count; anything else reads as 0.
        bool ok = false;
        const double value = QLocale::c().toDouble(figure, &ok);
        if (ok && std::isfinite(value) && std::fabs(value) < 1e14)
            result.kiloBytes = ByteCount::fromDouble(value);
    }
    return result;
}

CRtmpDelegate::CRtmpDelegate(QObject* parent) : QObject(parent) {
    connect(&objDos, &CDOSOutputs::ReceiveOutputs, this, &CRtmpDelegate::receiveOutputs);
    connect(&objDos, &CDOSOutputs::CommandOver, this, &CRtmpDelegate::commandOver);
}

void CRtmpDelegate::BeginDownload(const QString& sURL, const QString& sFileName,
                                  const QString& sRtmpPlayPath) {
    m_currentKBytes = ByteCount();
    m_lastKBytes = ByteCount();
    m_unfinishedLine.clear();
    m_complete = false;
    m_completeSeen = false;
    m_cancelled = false;
    objDos.ExecuteCommand(appPath() + QStringLiteral("rtmp.dll"),
                          {QStringLiteral("-r"), sURL, QStringLiteral("-y"), sRtmpPlayPath,
                           QStringLiteral("-o"), sFileName});
}

void CRtmpDelegate::commandOver() {
    if (m_completeSeen || m_cancelled)
        return;
    // A failed connection or a stream cut short ends without the completion message.
    QString why;
    if (objDos.exitedNormally())
        why = QStringLiteral(" (the RTMP tool ended with exit code %1)").arg(objDos.exitCode());
    else
        why = QStringLiteral(" (the RTMP tool was ended before it finished)");
    emit DownloadError(QStringLiteral("The RTMP download ended before it was complete") + why +
                       QLatin1Char('.'));
}

void CRtmpDelegate::receiveOutputs(const QString& chunk) {
    // A message may be split between two chunks ("\r731.1" + "34 kB", "Download com" + "plete").
    // The unfinished last line of the previous chunk is read again in front of this one, and only
    // what ends inside this chunk counts, so nothing is reported twice and the empty chunk that
    // ends the run still reports 0.
    const QString text = m_unfinishedLine + chunk;
    const qsizetype carried = m_unfinishedLine.size();
    const QString lower = text.toLower();

    Chunk parsed;
    const qsizetype unit = lower.lastIndexOf(QLatin1String(" kb"));
    if (unit >= 0 && unit + 3 > carried)
        parsed.kiloBytes = parseChunk(text).kiloBytes;
    const qsizetype done = lower.lastIndexOf(QLatin1String("download complete"));
    parsed.complete = done >= 0 && done + 17 > carried;

    const qsizetype lineBreak =
        std::max(text.lastIndexOf(QLatin1Char('\r')), text.lastIndexOf(QLatin1Char('\n')));
    // Kept with its line break: a progress line starts with its carriage return.
    m_unfinishedLine = text.mid(std::max<qsizetype>(lineBreak, 0)).right(CDOSOutputs::ChunkBytes);

    m_currentKBytes = parsed.kiloBytes;
    if (parsed.kiloBytes != ByteCount())
        m_lastKBytes = parsed.kiloBytes;
    m_complete = parsed.complete;
    m_completeSeen = m_completeSeen || m_complete;
    // The completion names the amount of the whole download, also when its chunk held no figure.
    if (m_complete)
        emit DownloadComplete(m_currentKBytes != ByteCount() ? m_currentKBytes : m_lastKBytes);
    else
        emit DownloadProgress(m_currentKBytes);
}

void CRtmpDelegate::CancelDownload() {
    m_cancelled = true;
    objDos.StopProcess();
    // The amount received so far, not the figure of the last chunk, which may hold none.
    emit DownloadCancelled(m_lastKBytes);
}
