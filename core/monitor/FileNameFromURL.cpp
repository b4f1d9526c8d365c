/*
 * Derives a file name for a media address. It cuts off the query and fragment, then takes the last
 * path segment and makes it safe. A segment that already ends in a known media suffix is returned
 * as it is. Otherwise the content type that the socket manager recorded for the full address
 * supplies the extension through the content type table.
 */
#include "core/monitor/FileNameFromURL.h"

#include "core/monitor/DetectionLists.h"
#include "core/monitor/MhSocketManager.h"
#include "core/settings/Naming.h"

QString PathOfAddress(const QString& address) {
    qsizetype end = address.size();
    for (const QChar mark : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = address.indexOf(mark);
        if (at >= 0 && at < end)
            end = at;
    }
    return address.left(end);
}

QString FileNameFromURL(const QString& address) {
    return FileNameFromURL(address, MhSocketManager::shared());
}

QString FileNameFromURL(const QString& address, MhSocketManager& sockets) {
    const QString path = PathOfAddress(address);
    // With no "/" the index is -1 and mid(0) keeps the whole path.
    const QString segment = SanitizeFileName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    if (DetectionLists::hasRegularSuffix(segment))
        return segment;
    // The lookup uses the full address, query included, not the cut path.
    const QString contentType = sockets.GetURLContentType(address);
    if (contentType.isEmpty())
        return QString();
    const QString extension = DetectionLists::extensionForContentType(contentType);
    if (extension.isEmpty())
        return QString();
    // The socket entries are removed only once a name has been found; on the empty results above
    // they stay.
    sockets.RemoveSocketURL(address);
    return segment + QLatin1Char('.') + extension;
}
