#pragma once

#include "core/monitor/KeyedTextTable.h"

#include <QString>

// Remembers, per socket handle, the request address and the response's content type that the
// packet analyser saw on it, so that a video response can be traced back to its request and a
// download's address back to its content type. Entries are never replaced; they leave through
// RemoveSocketURL, or, once a table holds kCapacity entries, the oldest go first: a response
// follows its request within moments, and a page's traffic must not make the table grow for the
// whole run. Handles are keyed by their decimal text (0 for packets without one).
class MhSocketManager {
public:
    static constexpr qsizetype kCapacity = 1024;

    // The program's table, shared by the packet analyser and the file naming.
    static MhSocketManager& shared();

    void AddSocketURL(qint32 handle, const QString& address);
    // The content type is stored trimmed of blanks only.
    void AddSocketContentType(qint32 handle, const QString& contentType);
    QString GetSocketURL(qint32 handle) const;
    // The content type recorded on the handle recorded for the address, or an empty text.
    QString GetURLContentType(const QString& address) const;
    void RemoveSocketURL(const QString& address);
    // Entries of the largest of the three tables.
    qsizetype size() const;

private:
    KeyedTextTable m_urlByHandle{kCapacity};
    KeyedTextTable m_handleByUrl{kCapacity};
    KeyedTextTable m_contentTypeByHandle{kCapacity};
};
