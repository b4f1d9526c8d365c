#pragma once

#include <QByteArray>
#include <QList>

// Cuts a byte stream into texts: each is a 4-byte unsigned length in network byte order followed
// by that many bytes. A length above kMaxFrame makes the stream invalid; the texts before it
// stay good.
class FrameReader {
public:
    static constexpr quint32 kMaxFrame = 1024 * 1024;

    // Adds bytes and appends every text now complete to texts. Returns false once the stream is
    // invalid; nothing more is accepted then.
    bool feed(const QByteArray& bytes, QList<QByteArray>& texts);

    bool isInvalid() const { return m_invalid; }
    // Bytes held for a text not yet complete.
    qsizetype pending() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    bool m_invalid = false;
};
