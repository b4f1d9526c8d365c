/*
 * Stores texts under case-folded keys in a hash. When a capacity is set, it also keeps a deque of
 * (key, serial) pairs in the order they were added. Removing a key leaves its pair in the deque;
 * the serials let dropOldest and compactOrder tell live pairs from stale ones. Eviction therefore
 * always takes the oldest live entry.
 */
#include "core/monitor/KeyedTextTable.h"

bool KeyedTextTable::add(const QString& key, const QString& value) {
    QString folded = fold(key);
    if (m_values.contains(folded))
        return false;
    // Without a capacity, the serial stays at 0 and no order is kept.
    if (m_capacity > 0) {
        // Example: with capacity 2 holding a and b, adding c drops a first, so the table holds b
        // and c.
        while (m_values.size() >= m_capacity)
            dropOldest();
        m_order.emplace_back(folded, ++m_serial);
    }
    m_values.insert(std::move(folded), {value, m_serial});
    return true;
}

QString KeyedTextTable::value(const QString& key) const {
    const auto it = m_values.constFind(fold(key));
    return it == m_values.constEnd() ? QString() : it->value;
}

bool KeyedTextTable::contains(const QString& key) const {
    return m_values.contains(fold(key));
}

void KeyedTextTable::remove(const QString& key) {
    // Compacting only when the deque grows past twice the capacity keeps each remove cheap while
    // still bounding the deque's stale pairs.
    if (m_values.remove(fold(key)) && m_capacity > 0 && qsizetype(m_order.size()) > 2 * m_capacity)
        compactOrder();
}

void KeyedTextTable::clear() {
    m_values.clear();
    m_order.clear();
}

void KeyedTextTable::dropOldest() {
    while (!m_order.empty()) {
        // Pairs whose key was removed or added again with a newer serial are stale and are
        // skipped. Example: add a (1), remove a, add a (2); here the pair (a, 1) is passed over.
        const auto [key, serial] = std::move(m_order.front());
        m_order.pop_front();
        const auto it = m_values.constFind(key);
        if (it != m_values.constEnd() && it->serial == serial) {
            m_values.erase(it);
            return;
        }
    }
}

void KeyedTextTable::compactOrder() {
    std::deque<std::pair<QString, quint64>> kept;
    for (auto& [key, serial] : m_order) {
        const auto it = m_values.constFind(key);
        // Only pairs whose serial matches the live entry survive, in their original order.
        if (it != m_values.constEnd() && it->serial == serial)
            kept.emplace_back(std::move(key), serial);
    }
    m_order.swap(kept);
}
