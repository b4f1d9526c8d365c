#pragma once

#include <QHash>
#include <QString>

#include <deque>
#include <utility>

// A table of texts keyed by text, as the program's lookup tables need it: keys compare without
// regard to letter case, and the first value added for a key stays (a second add is ignored).
// With a capacity, the table never holds more entries than that: adding to a full table first
// drops the entry added longest ago.
class KeyedTextTable {
public:
    // Without a bound, for tables the program fills from its own constants.
    KeyedTextTable() = default;
    explicit KeyedTextTable(qsizetype capacity) : m_capacity(capacity) {}

    // False when the key was already present; the table is then unchanged.
    bool add(const QString& key, const QString& value);
    // The value for the key, or an empty text when the key is missing.
    QString value(const QString& key) const;
    bool contains(const QString& key) const;
    // Missing keys are skipped.
    void remove(const QString& key);
    qsizetype size() const { return m_values.size(); }
    qsizetype capacity() const { return m_capacity; }
    void clear();

private:
    static QString fold(const QString& key) { return key.toCaseFolded(); }
    void dropOldest();
    void compactOrder();

    struct Entry {
        QString value;
        quint64 serial = 0; // tells a key added again after a remove from its older place
    };
    QHash<QString, Entry> m_values;
    // Only with a capacity: the keys in the order they were added, oldest first; a removed key's
    // place stays until it reaches the front or the order is compacted.
    std::deque<std::pair<QString, quint64>> m_order;
    quint64 m_serial = 0;
    qsizetype m_capacity = 0;
};
