/*
 * Keeps unread bytes in one buffer with an offset to the next length header, so frames are taken
 * out without moving data until compaction.
 */
#include "FrameReader.h"

#include <QtEndian>

bool FrameReader::feed(const QByteArray& bytes, QList<QByteArray>& texts) {
    if (m_invalid)
        return false;
    m_buffer.append(bytes);
    for (;;) {
        qsizetype available = m_buffer.size() - m_offset;
        if (available < 4)
            break;
        quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
        // An oversized length marks the reader invalid for good and frees its buffer; texts
        // already appended to the caller's list stay there.
        if (length > kMaxFrame) {
            m_invalid = true;
            m_buffer.clear();
            m_offset = 0;
            return false;
        }
        if (available - 4 < static_cast<qsizetype>(length))
            break;
        texts.append(m_buffer.mid(m_offset + 4, length));
        m_offset += 4 + length;
    }
    // Compact once the consumed part dominates, so a long stream does not grow the buffer.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    return true;
}
