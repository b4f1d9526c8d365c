#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

// Which bytes of a file of known length each connection of a segmented transfer fetches.
// Pure bookkeeping over offsets (bytes, end exclusive); the downloader does the reading.
//
// The file starts as up to `connections` parts of equal size. A connection that has finished its
// part takes one that nobody fetches (left by a connection that failed); when there is none, it
// takes the upper half of the part with the most bytes still to come (work stealing), so a slow
// connection does not hold the end of the transfer back. A part is never split below MinPart.
class RangePlanner {
public:
    struct Part {
        int id = 0;
        qint64 begin = 0;
        qint64 end = 0;  // exclusive; lowered when another connection takes the upper half
        qint64 done = 0; // bytes from begin that are in the file
        bool active = false;
        qint64 next() const { return begin + done; }
        qint64 left() const { return end - begin - done; }
    };

    static constexpr qint64 MinPart = 1024 * 1024;

    RangePlanner() = default;
    RangePlanner(qint64 length, int connections);
    // Parts as saved (for a resume); the length is their union.
    explicit RangePlanner(const QList<Part>& parts);

    qint64 length() const { return m_length; }
    const QList<Part>& parts() const { return m_parts; }
    const Part* part(int id) const;

    // A part for a connection that is free: one that is not active and has bytes left, else the
    // upper half of the active part with the most bytes left, if that half is at least MinPart.
    // The part returned is active. Nothing when there is nothing to hand out.
    std::optional<int> take();
    // `bytes` more bytes of the part are in the file; never past its end. Returns the bytes
    // counted.
    qint64 received(int id, qint64 bytes);
    // The connection of the part has ended before the part's end; the part waits for another.
    void release(int id);

    qint64 doneBytes() const;
    bool complete() const { return doneBytes() == m_length; }
    int activeCount() const;

private:
    qint64 m_length = 0;
    QList<Part> m_parts;
    int m_nextId = 1;
};
