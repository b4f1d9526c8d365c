#pragma once

#include <QHash>
#include <QString>

// A table of texts keyed by text, as the program's lookup tables need it: keys compare without
// regard to letter case, and the first value added for a key stays (a second add is ignored).
class KeyedTextTable {
public:
    // False when the key was already present; the table is then unchanged.
    bool add(const QString& key, const QString& value);
    // The value for the key, or an empty text when the key is missing.
    QString value(const QString& key) const;
    bool contains(const QString& key) const;
    // Missing keys are skipped.
    void remove(const QString& key);
    qsizetype size() const { return m_values.size(); }
    void clear() { m_values.clear(); }

private:
    static QString fold(const QString& key) { return key.toCaseFolded(); }

    QHash<QString, QString> m_values;
};
