/*
 * Turns ffmpeg's merged progress and log output into state. feed splits chunks into lines, keeping
 * an unfinished line in m_partial across calls, and passes each whole line to line, which updates
 * position, bytes and the end flag from key=value pairs or keeps the line as the last log line.
 */
#include "core/transfer/StreamProgress.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

bool StreamProgress::feed(const QString& chunk) {
    m_blockDone = false;
    for (QChar c : chunk) {
        // A "\r\n" pair yields one line and then an empty one, which is skipped.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (!m_partial.isEmpty())
                line(m_partial);
            m_partial.clear();
        } else if (m_partial.size() < kMaxLine) {
            m_partial += c;
        }
    }
    return m_blockDone;
}

void StreamProgress::line(const QString& text) {
    static const QRegularExpression keyValue(QStringLiteral("^([a-z_0-9]+)=(.*)$"));
    const QRegularExpressionMatch m = keyValue.match(text);
    if (m.hasMatch()) {
        const QString key = m.captured(1);
        const QString value = m.captured(2).trimmed();
        bool ok = false;
        if (key == QLatin1String("out_time_us") || key == QLatin1String("out_time_ms")) {
            // Both are microseconds: ffmpeg has long written out_time_ms in microseconds.
            const qint64 us = value.toLongLong(&ok);
            if (ok && us >= 0)
                m_positionMs = us / 1000;
        } else if (key == QLatin1String("total_size")) {
            const qint64 bytes = value.toLongLong(&ok);
            if (ok && bytes >= 0)
                m_bytes = bytes;
        } else if (key == QLatin1String("progress")) {
            m_blockDone = true;
            if (value == QLatin1String("end"))
                m_ended = true;
        }
        return;
    }
    QString log = text.trimmed();
    static const QRegularExpression component(
        QStringLiteral("^\\[[^\\]]* @ 0x[0-9a-fA-F]+\\]\\s*"));
    log.remove(component);
    if (!log.isEmpty())
        m_lastLog = log;
}

int StreamProgress::percentOf(double durationSeconds) const {
    // The negated test also rejects NaN, which fails every comparison.
    if (!(durationSeconds > 0) || !std::isfinite(durationSeconds))
        return -1;
    // Milliseconds over seconds times ten is the percentage: 45000 ms of 90 s gives 45000 / 900 =
    // 50.
    const double percent = double(m_positionMs) / (durationSeconds * 10.0);
    return int(std::clamp(std::floor(percent), 0.0, 100.0));
}
