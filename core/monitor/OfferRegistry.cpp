/*
 * Keeps the addresses of open offer windows in insertion order, keyed by "Key" plus the window
 * handle, and drops the oldest once kCapacity entries are held; each operation is a linear scan.
 */
#include "core/monitor/OfferRegistry.h"

QString OfferRegistry::keyFor(quint64 windowHandle) {
    return QStringLiteral("Key") + QString::number(windowHandle);
}

void OfferRegistry::add(quint64 windowHandle, const QString& strURL) {
    const QString key = keyFor(windowHandle);
    for (const Entry& e : m_entries) {
        // A handle already present keeps its first address, and the new one is ignored.
        if (e.key.compare(key, Qt::CaseInsensitive) == 0)
            return;
    }
    if (m_entries.size() >= kCapacity)
        m_entries.removeFirst();
    m_entries.append({key, strURL});
}

void OfferRegistry::remove(quint64 windowHandle) {
    const QString key = keyFor(windowHandle);
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].key.compare(key, Qt::CaseInsensitive) == 0) {
            m_entries.removeAt(i);
            return;
        }
    }
}

bool OfferRegistry::containsUrl(const QString& strURL) const {
    for (const Entry& e : m_entries) {
        // Addresses compare exactly, case included, unlike the keys.
        if (e.url == strURL)
            return true;
    }
    return false;
}
