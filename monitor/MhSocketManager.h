#pragma once

#include "monitor/KeyedTextTable.h"

#include <QString>

// Remembers, per socket handle, the request address and the response's content type that the
// packet analyser saw on it, so that a video response can be traced back to its request and a
// download's address back to its content type. Entries are never replaced; they leave only
// through RemoveSocketURL. Handles are keyed by their decimal text (0 for packets without one).
class MhSocketManager {
public:
    // The program's table, shared by the packet analyser and the file naming.
    static MhSocketManager& shared();

    void AddSocketURL(qint32 handle, const QString& address);
    // The content type is stored trimmed of blanks only.
    void AddSocketContentType(qint32 handle, const QString& contentType);
    QString GetSocketURL(qint32 handle) const;
    // The content type recorded on the handle recorded for the address, or an empty text.
    QString GetURLContentType(const QString& address) const;
    void RemoveSocketURL(const QString& address);

private:
    KeyedTextTable m_urlByHandle;
    KeyedTextTable m_handleByUrl;
    KeyedTextTable m_contentTypeByHandle;
};
