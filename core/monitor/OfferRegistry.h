#pragma once

#include <QList>
#include <QString>

// PopURLS: the addresses for which an offer window is open, keyed by "Key" + the window's
// handle. While an address is here it is not probed again. An offer window closed other than
// by its buttons leaves its address here; at most kCapacity entries are kept, the oldest going
// first.
class OfferRegistry {
public:
    static constexpr qsizetype kCapacity = 1000;

    static QString keyFor(quint64 windowHandle);

    // Keeps the first address added for a key; a second add of the same key does nothing.
    void add(quint64 windowHandle, const QString& strURL);
    // A missing entry is ignored.
    void remove(quint64 windowHandle);
    // Exact, case-sensitive comparison of the addresses.
    bool containsUrl(const QString& strURL) const;
    int count() const { return m_entries.size(); }

private:
    struct Entry {
        QString key;
        QString url;
    };
    QList<Entry> m_entries;
};
