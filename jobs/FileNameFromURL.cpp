/*
 * Names a download from its address: the sanitized last path segment if it already has a known
 * media suffix, else that segment plus the extension mapped from its recorded content type.
 */
#include "jobs/FileNameFromURL.h"

#include "monitor/DetectionLists.h"
#include "monitor/MhSocketManager.h"
#include "startup/Naming.h"

QString FileNameFromURL(const QString& address) {
    return FileNameFromURL(address, MhSocketManager::shared());
}

QString FileNameFromURL(const QString& address, MhSocketManager& sockets) {
    const QString segment =
        SanitizeFileName(address.mid(address.lastIndexOf(QLatin1Char('/')) + 1));
    if (DetectionLists::hasRegularSuffix(segment))
        return segment;
    const QString contentType = sockets.GetURLContentType(address);
    if (contentType.isEmpty())
        return QString();
    const QString extension = DetectionLists::extensionForContentType(contentType);
    if (extension.isEmpty())
        return QString();
    // Only a successful lookup drops the address's socket entries; on either empty result they
    // stay.
    sockets.RemoveSocketURL(address);
    return segment + QLatin1Char('.') + extension;
}
