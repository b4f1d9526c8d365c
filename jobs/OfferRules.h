#pragma once

#include "download/ByteCount.h"

#include <QString>
#include <QTime>

class CQueueCurrency;

// Smallest size worth offering: with the advertising filter on, `seconds` of play at a typical
// byte rate (7168 bytes/s for an address ending in mp3 or wma, 59733 for anything else); with it
// off, a flat 204800 bytes.
ByteCount minimumOfferSize(const QString& strURL, bool advertisingFilter, double seconds);

// Decides whether a probed size is offered: sizes at or below the minimum are dropped (an
// unknown size, −1, never is), and so is a size seen in the last 8 seconds; an offered size is
// remembered in `recentSizes` (a ring of 3).
bool JudgeFileSize(ByteCount FileSize, const QString& strURL, bool advertisingFilter,
                   double seconds, CQueueCurrency& recentSizes);

// The file name, extension and format proposed for a detected address.
struct NameProposal {
    QString fileName;  // without extension, site prefix included
    QString extension; // without dot; the name box's tag
    // "Original Format(No Conversion)(*.<extension>)", set as the format and inserted first;
    // empty when the derived name had no extension.
    QString originalFormat;
    bool audioOnly = false; // the address ends in .mp3 or .wma: offer the audio formats only
};

// `derivedName` is FileNameFromURL of the address (empty when no name could be derived); `now`
// names the file when there is no derived name.
NameProposal proposeName(const QString& address, const QString& derivedName,
                         const QTime& now = QTime::currentTime());

// "Original Format(No Conversion)(*.<extension>)"
QString originalFormatText(const QString& extension);
