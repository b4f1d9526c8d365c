/*
 * Case-insensitive text table: every key is case-folded before it is stored or looked up, so "Key"
 * and "KEY" share one entry.
 */
#include "monitor/KeyedTextTable.h"

bool KeyedTextTable::add(const QString& key, const QString& value) {
    const QString folded = fold(key);
    if (m_values.contains(folded))
        return false;
    m_values.insert(folded, value);
    return true;
}

QString KeyedTextTable::value(const QString& key) const {
    return m_values.value(fold(key));
}

bool KeyedTextTable::contains(const QString& key) const {
    return m_values.contains(fold(key));
}

void KeyedTextTable::remove(const QString& key) {
    m_values.remove(fold(key));
}
