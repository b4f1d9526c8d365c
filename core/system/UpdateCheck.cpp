/*
 * Builds the update site's addresses, checks every hop of the version file's fetch, and reads the
 * fetched file into an UpdateOffer. QueryNewVersion shares one UpdateHops between the download's
 * hop filter and its completion callback, so the offer records whether every hop stayed on the
 * site's host over https.
 */
#include "core/system/UpdateCheck.h"

#include "core/settings/cInifile.h"

#include <QFile>
#include <QHostAddress>

#include <memory>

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

QString siteAddress(const QString& path) {
    QString site = updateSiteAddress();
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    QString tail = path;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    return site + QLatin1Char('/') + tail;
}

QString versionDescriptionAddress() {
    return siteAddress(QStringLiteral("/qzrdata/version.ini"));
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
    // Plain http passes only for "localhost" or a literal loopback IP. Any other name parses to a
    // null QHostAddress and is refused.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress ip(host);
    return !ip.isNull() && ip.isLoopback();
}

bool isSiteHttpsAddress(const QUrl& address) {
    const QUrl site(updateSiteAddress());
    return address.isValid() &&
           address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !site.host().isEmpty() && address.host().compare(site.host(), Qt::CaseInsensitive) == 0;
}

bool UpdateHops::accept(const QUrl& hop) {
    m_seen = true;
    if (!isTrustedUpdateAddress(hop)) {
        m_allFromSite = false;
        return false;
    }
    // A hop can be followed yet still clear m_allFromSite, for example https on another host, or
    // http on loopback.
    if (!isSiteHttpsAddress(hop))
        m_allFromSite = false;
    return true;
}

void QueryNewVersion(const NewVersionAnswer& done) {
    // Both lambdas hold this pointer, so the hop record lives until the download's callbacks are
    // done with it.
    auto hops = std::make_shared<UpdateHops>();
    cInifile().DownloadFile(
        versionDescriptionAddress(), QString(),
        [hops](const QUrl& hop) { return hops->accept(hop); },
        [hops, done](const QString& local) {
            UpdateOffer offer;
            if (local.isEmpty()) {
                done(false, offer);
                return;
            }
            cInifile ini;
            ini.Path = local;
            ini.Section = QStringLiteral("Update");
            ini.Key = QStringLiteral("version");
            const QString version = ini.Value();
            // Any differing text counts as new, even an older version. A file naming the running
            // version is not removed.
            if (version.isEmpty() || version == RunningVersionText()) {
                done(false, offer);
                return;
            }
            offer.version = version;
            ini.Key = QStringLiteral("DownloadURLQZR");
            offer.downloadURL = ini.Value();
            ini.Key = QStringLiteral("Description");
            offer.description = ini.Value();
            ini.Key = QStringLiteral("SHA256");
            offer.sha256 = ini.Value();
            offer.fromSiteOverHttps = hops->allFromSiteOverHttps();
            QFile::remove(local);
            done(true, offer);
        });
}

bool sha256Matches(const QByteArray& digest, const QString& hexDigest) {
    const QByteArray expected = QByteArray::fromHex(hexDigest.trimmed().toLatin1());
    // fromHex skips characters that are not hex digits, so the 32-byte size check is what turns an
    // empty or malformed digest into a mismatch.
    return expected.size() == 32 && digest == expected;
}
