#pragma once

#include <QString>

// Reads what ffmpeg writes with "-progress pipe:1" mixed with its log (one merged channel, in
// chunks cut anywhere): blocks of "key=value" lines, each ended by "progress=continue" or
// "progress=end". Every other line is a log line; the last one is kept as the reason of a failure.
class StreamProgress {
public:
    // Feeds a chunk; returns true when it completed at least one progress block.
    bool feed(const QString& chunk);

    // Media time written so far, in milliseconds.
    qint64 positionMs() const { return m_positionMs; }
    // Bytes written to the output so far.
    qint64 bytesWritten() const { return m_bytes; }
    // ffmpeg wrote "progress=end".
    bool ended() const { return m_ended; }
    // The last log line, without its "[component @ 0x...] " prefix; empty when none.
    QString lastLogLine() const { return m_lastLog; }

    // Percent of durationSeconds written (0 to 100), or -1 when the duration is not known.
    int percentOf(double durationSeconds) const;

private:
    void line(const QString& text);

    // A line longer than this is cut: the channel is outside input.
    static constexpr qsizetype kMaxLine = 4096;

    QString m_partial;
    qint64 m_positionMs = 0;
    qint64 m_bytes = 0;
    bool m_ended = false;
    bool m_blockDone = false;
    QString m_lastLog;
};
