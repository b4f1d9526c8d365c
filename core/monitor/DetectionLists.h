#pragma once

#include "core/monitor/KeyedTextTable.h"

#include <QString>
#include <QStringList>

#include <optional>

// The small lists that decide whether a packet concerns the monitored site and whether an
// address or a content type denotes a media file, with the tests made with them.
//
// The site and file type lists belong to the main window, which owns one instance and rebuilds
// them whenever the settings are applied. The content type lists and the regular suffix list are
// program-wide (the file naming reads them too), so they are static; they hold their constant
// entries from the start, and their builders may run again without changing anything.
//
// Lists are zero-based with the upper index kept beside each one, as the loops over them use it.
class DetectionLists {
public:
    DetectionLists();

    // Rebuilds vSites from the monitored sites, a ","-separated list; an empty or blank text
    // means the built-in site.
    void SetSites(const QString& strMonitoredSites = QString());
    // Rebuilds vFileTypes from the monitored file types string (";"-separated, entries kept as
    // written). The caller also sets its monitor switch from the tray menu's check mark.
    void SetFileTypes(const QString& strMonitorFileTypes);
    static void SetContentTypeLeft();
    static void SetContentType();
    static void SetRegularSuffix();

    // True when the text contains one of the sites (exact case, anywhere).
    bool passesSiteTest(const QString& packetText) const;
    // True when the lower-cased address contains one of the file types; the last entry (the text
    // after the final ";") is never tested, nor are entries of 2 characters or fewer.
    bool passesFileTypeTest(const QString& address) const;
    // True when the content type text contains "video" or "audio" (exact case, anywhere).
    static bool passesContentTypeTest(const QString& contentType);
    // True when the address is to be ignored: it ends in one of the page-resource suffixes.
    static bool Filter(const QString& strURL);
    // The extension for a content type (the whole text is the key), or an empty text.
    static QString extensionForContentType(const QString& contentType);
    // True when the lower-cased end of the file name equals one of the regular suffixes.
    static bool hasRegularSuffix(const QString& fileName);
    // The entry through the main window's hidden content type field: the text's first line is an
    // address, its second a content type. Gives the address to offer, or nothing.
    static std::optional<QString> contentTypeEntryAddress(const QString& text);

    QStringList vSites;
    int nSites = -1;
    QStringList vFileTypes;
    int nFileTypes = -1;

    static inline QStringList vContentTypeLeft;
    static inline int nContentTypeLeft = -1;
    static inline QStringList vRegularSuffix;
    static inline int nRegularSuffix = -1;
    static inline KeyedTextTable ContentTypes;
};
