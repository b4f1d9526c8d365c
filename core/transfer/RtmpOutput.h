#pragma once

#include "core/transfer/ByteCount.h"

#include <QString>

#include <limits>

// What one chunk of the RTMP tool's output says.
struct RtmpChunk {
    ByteCount kiloBytes; // 0 when the chunk holds no readable figure
    bool complete = false;
    bool live = false; // the tool said the stream announces no end (a live broadcast)
};

// The largest kilobyte figure taken from the tool: its byte count (× 1024) still fits a byte
// count. The tool prints what the server's stream claims, so a figure may be anything.
inline constexpr qint64 kMaxRtmpKiloBytesRaw = std::numeric_limits<qint64>::max() / 1024;

// Reads one chunk alone: the figure is the decimal between the last carriage return and the last
// " kb" after it (letter case ignored); a figure that is not a number, is negative or does not fit
// counts as 0. The chunk is complete when a line (or the chunk) starts with "download complete":
// elsewhere the words may be part of stream metadata the tool prints. The same holds for the
// tool's "Live stream", said once when the stream announces no duration.
RtmpChunk parseRtmpChunk(const QString& chunk);

// Kilobytes to bytes, saturating where a figure does not fit.
ByteCount rtmpKiloBytesToBytes(ByteCount kiloBytes);

// Reads the output of one run chunk after chunk. A message may be split between two chunks
// ("\r731.1" + "34 kB", "Download com" + "plete"): the unfinished last line of the previous chunk
// is read again in front of each chunk, and only what ends inside the new chunk counts, so
// nothing is reported twice and the empty chunk that ends a run still reports 0.
class RtmpOutputReader {
public:
    RtmpChunk read(const QString& chunk);
    void reset();

    // What is kept of the unfinished line; never longer than one chunk of the runner.
    qsizetype carried() const { return m_unfinishedLine.size(); }

private:
    void appendLowered(const QString& chunk);

    QString m_unfinishedLine;        // lowered
    bool m_carriedStartsLine = true; // position 0 of what is kept begins a line
};
