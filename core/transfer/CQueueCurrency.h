#pragma once

#include "core/transfer/ByteCount.h"

#include <QVector>

#include <functional>

// A fixed ring of values, each with the tick (ms) at which it was last pushed or read. Slots are
// numbered 1..n as callers know them; the ring read position starts at 1.
class CQueueCurrency {
public:
    using Clock = std::function<quint32()>; // a millisecond tick count that may wrap

    explicit CQueueCurrency(Clock clock = {});

    void Create(int lngCount);
    // Shifts every value one slot down, puts the value into slot n and stamps slot n only.
    void Push(ByteCount Value);
    // 1..n: that slot's value, nothing changes. 0 or beyond n: a ring read, which sets
    // ElapsedTime from the slot's stamp, restamps it and moves the read position on.
    // A ring that was never created gives 0.
    ByteCount Peek(int lngIndex);
    int Count() const { return m_values.size(); }
    // Milliseconds, measured by the last ring read.
    qint32 ElapsedTime() const { return m_elapsed; }

    // Repeat suppression: ring-reads the slots in order and reports a repeat at the first one
    // holding `size` read less than `windowMs` after it was last read or pushed; when none
    // matches, pushes `size` and reports no repeat.
    bool SuppressRepeat(ByteCount size, qint32 windowMs = 8000);

private:
    Clock m_clock;
    QVector<ByteCount> m_values;
    QVector<quint32> m_stamps;
    int m_readPosition = 1;
    qint32 m_elapsed = 0;
};
