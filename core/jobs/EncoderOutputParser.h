#pragma once

#include <QString>

#include <optional>

// Reads the encoder's console text chunk by chunk for the total duration and the current
// position. Each chunk is read by itself: a word split between two chunks is not seen whole.
class EncoderOutputParser {
public:
    // Returns the position in whole seconds when the chunk holds a non-zero "time=" value.
    std::optional<qint32> parseChunk(QString chunk);

    bool DurationFound = false;
    qint32 DurationSeconds = 0;
    QString DurationText;
    QString CurrentTimeText;
};

// Leading number of a text: blanks skipped, digits with at most one decimal point, reading
// stopping at the first other character; 0 when the text starts with no number.
double readLeadingNumber(const QString& text);

// Nearest whole number, a half going to the even neighbour; clamped to the 32-bit range.
qint32 roundHalfEven(double value);

// "HH:MM:SS" to whole seconds; 0 with fewer than three parts.
qint32 TimeTextToSeconds(const QString& text);

// Keeps the last line of the encoder's output that is not a progress line, which is the line
// that explains a failure.
class LastLineTracker {
public:
    void feed(const QString& chunk);
    QString lastLine() const;

private:
    QString m_partial;
    QString m_last;
};
