#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// What the maker's description file offers ("version.ini", section "Update").
struct UpdateOffer {
    QString version;     // "version": any text other than the running version counts as new
    QString downloadURL; // "DownloadURLQZR": the installer
    QString description; // "Description"
    QString sha256;      // "SHA256": hex digest of the installer; empty when the file names none
    // Every hop of the description file's fetch came over https from the site's own host, so the
    // site's certificate vouches for what it says.
    bool fromSiteOverHttps = false;
};

// The running version: major.minor.revision, each a decimal number without leading zeros.
QString RunningVersionText();

// The maker's web site: the environment variable VIDMORA_SITE when set, else the build's setting.
QString updateSiteAddress();

// A page of the maker's web site: the site's address and path joined by exactly one "/", however
// the site setting ends.
QString siteAddress(const QString& path);

// The description file on the maker's web site.
QString versionDescriptionAddress();

// Update files are taken over https only; plain http is accepted from a loopback address, where
// nobody can stand between the program and the server.
bool isTrustedUpdateAddress(const QUrl& address);

// Watches every address an update file is fetched from: the first one and each redirect.
class UpdateHops {
public:
    // Whether the fetch may go to this address (isTrustedUpdateAddress); a refused hop is not
    // followed and leaves allFromSiteOverHttps false for good.
    bool accept(const QUrl& hop);
    // True when at least one hop was seen and every one came over https from the host of the
    // maker's web site.
    bool allFromSiteOverHttps() const { return m_seen && m_allFromSite; }

private:
    bool m_seen = false;
    bool m_allFromSite = true;
};

// Whether the address is https on the host of the maker's web site.
bool isSiteHttpsAddress(const QUrl& address);

// Fetches the description file into the program folder as "version.ini" and reads it, then calls
// done once (from the event loop, or at once when no fetch can begin). found is true when the
// file names a version other than the running one; offer is filled only then, and the local file
// is deleted. No connection, no file or no "version" count as no newer version (false), and a
// file that names the running version stays in the program folder.
using NewVersionAnswer = std::function<void(bool found, const UpdateOffer& offer)>;
void QueryNewVersion(const NewVersionAnswer& done);

// Whether a SHA-256 result equals the hex digest (letter case ignored). An empty or malformed
// digest never matches.
bool sha256Matches(const QByteArray& digest, const QString& hexDigest);
