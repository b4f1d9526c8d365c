/*
 * Size and naming rules for offers: the minimum size a probed file must exceed, the repeat check
 * against recent sizes, and the proposed file name built from the address's site and either the
 * derived name or the current time.
 */
#include "jobs/OfferRules.h"

#include "download/CQueueCurrency.h"
#include "startup/Naming.h"

ByteCount minimumOfferSize(const QString& strURL, bool advertisingFilter, double seconds) {
    if (!advertisingFilter)
        return ByteCount::fromBytes(204800);
    const QString ext = ExtensionOf(strURL);
    const qint64 byteRate =
        (ext == QLatin1String("mp3") || ext == QLatin1String("wma")) ? 7168 : 59733;
    // Example: with 8 seconds an mp3 must exceed 57344 bytes, any other file 477864.
    return ByteCount::fromDouble(seconds * double(byteRate));
}

bool JudgeFileSize(ByteCount FileSize, const QString& strURL, bool advertisingFilter,
                   double seconds, CQueueCurrency& recentSizes) {
    // An unknown size skips the minimum but still goes through the repeat check.
    if (FileSize <= minimumOfferSize(strURL, advertisingFilter, seconds) && !FileSize.isUnknown())
        return false;
    return !recentSizes.SuppressRepeat(FileSize, 8000);
}

QString originalFormatText(const QString& extension) {
    return QStringLiteral("Original Format(No Conversion)(*.") + extension + QLatin1Char(')');
}

NameProposal proposeName(const QString& address, const QString& derivedName, const QTime& now) {
    NameProposal p;
    const QString tail = address.right(4).toLower();
    p.audioOnly = tail == QLatin1String(".mp3") || tail == QLatin1String(".wma");
    if (!derivedName.isEmpty()) {
        // Only the end of a long name is kept, so a proposal stays short.
        p.fileName = NameBeforeDot(derivedName.right(10));
        p.extension = ExtensionOf(derivedName);
        if (!p.extension.isEmpty())
            p.originalFormat = originalFormatText(p.extension);
    } else {
        // Without a derived name, at 14:05:09 for example, the proposal becomes "<site>_140509"
        // with extension flv.
        p.fileName = now.toString(QStringLiteral("HHmmss"));
        p.extension = QStringLiteral("flv");
        p.originalFormat = originalFormatText(p.extension);
    }
    p.fileName = SiteNameFromURL(address) + QLatin1Char('_') + p.fileName;
    return p;
}
