/*
 * Keeps a fixed ring of byte counts, each stamped with a millisecond tick. Push shifts only the
 * values and stamps the last slot, while ring reads through Peek rotate a 1-based position and
 * measure the time since each slot's stamp. SuppressRepeat uses both to spot a size seen recently.
 * Create must come first, since an empty ring ignores Push and reads as zero.
 */
#include "core/transfer/CQueueCurrency.h"

#include <QElapsedTimer>

namespace {
quint32 systemTick() {
    // Started on the first call, so ticks count from first use.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<quint32>(timer.elapsed());
}
} // namespace

CQueueCurrency::CQueueCurrency(Clock clock) : m_clock(clock ? std::move(clock) : systemTick) {}

void CQueueCurrency::Create(int lngCount) {
    const int n = qMax(0, lngCount);
    m_values = QVector<ByteCount>(n);
    m_stamps = QVector<quint32>(n, 0);
    m_readPosition = 1;
    m_elapsed = 0;
}

void CQueueCurrency::Push(ByteCount Value) {
    const int n = m_values.size();
    if (n == 0)
        return;
    for (int i = 0; i + 1 < n; ++i)
        m_values[i] = m_values[i + 1];
    m_values[n - 1] = Value;
    m_stamps[n - 1] = m_clock();
}

ByteCount CQueueCurrency::Peek(int lngIndex) {
    const int n = m_values.size();
    if (n == 0)
        return ByteCount();
    if (lngIndex >= 1 && lngIndex <= n)
        return m_values[lngIndex - 1];
    const int slot = m_readPosition - 1;
    const quint32 now = m_clock();
    // Unsigned subtraction, so a wrapped tick still gives the true difference.
    m_elapsed = static_cast<qint32>(now - m_stamps[slot]);
    m_stamps[slot] = now;
    // Cycles through the slots, e.g. with n=3: 1, 2, 3, 1.
    m_readPosition = m_readPosition == n ? 1 : m_readPosition + 1;
    return m_values[slot];
}

bool CQueueCurrency::SuppressRepeat(ByteCount size, qint32 windowMs) {
    // Count() reads make one full turn, starting wherever the last read stopped.
    for (int i = 0; i < Count(); ++i) {
        if (Peek(0) == size && m_elapsed < windowMs)
            return true;
    }
    Push(size);
    return false;
}
