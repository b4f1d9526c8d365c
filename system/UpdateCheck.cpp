/*
 * Builds the update query. It takes the site from the environment or the build, admits only https
 * or loopback http, and downloads the description file. cInifile then reads the file's Update
 * section. A separate check compares a downloaded installer with its SHA-256 digest.
 */
#include "system/UpdateCheck.h"

#include "startup/cInifile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>

QString RunningVersionText() {
    return QStringLiteral("%1.%2.%3")
        .arg(VIDMORA_VERSION_MAJOR)
        .arg(VIDMORA_VERSION_MINOR)
        .arg(VIDMORA_VERSION_PATCH);
}

QString updateSiteAddress() {
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("VIDMORA_SITE")).trimmed();
    return fromEnvironment.isEmpty() ? QStringLiteral(VIDMORA_SITE_DEFAULT) : fromEnvironment;
}

QString versionDescriptionAddress() {
    QString site = updateSiteAddress();
    // All trailing slashes are removed, so a site given with one or more at its end still yields a
    // single slash before the path.
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return site + QStringLiteral("/qzrdata/version.ini");
}

bool isTrustedUpdateAddress(const QUrl& address) {
    if (!address.isValid() || address.host().isEmpty())
        return false;
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = address.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress ip(host);
    return !ip.isNull() && ip.isLoopback();
}

bool QueryNewVersion(UpdateOffer& offer) {
    const QString address = versionDescriptionAddress();
    if (!isTrustedUpdateAddress(QUrl(address)))
        return false;
    cInifile ini;
    // An empty local name saves the file in the program folder under the address's own file name.
    const QString local = ini.DownloadFile(address, QString());
    if (local.isEmpty())
        return false;
    // The same cInifile reads each key in turn by changing only Key. Each Value call reads the
    // file afresh.
    ini.Path = local;
    ini.Section = QStringLiteral("Update");
    ini.Key = QStringLiteral("version");
    const QString version = ini.Value();
    // Any version text other than the running one counts as an offer, including an older one.
    if (version.isEmpty() || version == RunningVersionText())
        return false;
    offer.version = version;
    ini.Key = QStringLiteral("DownloadURLQZR");
    offer.downloadURL = ini.Value();
    ini.Key = QStringLiteral("Description");
    offer.description = ini.Value();
    ini.Key = QStringLiteral("SHA256");
    offer.sha256 = ini.Value();
    // The downloaded copy is removed only on this path; the early returns above leave it in place.
    QFile::remove(local);
    return true;
}

bool fileMatchesSha256(const QString& path, const QString& hexDigest) {
    // fromHex skips characters that are not hex digits. Only a digest of 64 hex digits gives the
    // 32 bytes of SHA-256, so an empty digest fails here.
    const QByteArray expected = QByteArray::fromHex(hexDigest.trimmed().toLatin1());
    if (expected.size() != 32)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the file to its end and returns false on a read error.
    if (!hash.addData(&file))
        return false;
    return hash.result() == expected;
}
