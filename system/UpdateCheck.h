#pragma once

#include <QString>
#include <QUrl>

// What the maker's description file offers ("version.ini", section "Update").
struct UpdateOffer {
    QString version;     // "version": any text other than the running version counts as new
    QString downloadURL; // "DownloadURLQZR": the installer
    QString description; // "Description"
    QString sha256;      // "SHA256": hex digest of the installer; empty when the file names none
};

// The running version: major.minor.revision, each a decimal number without leading zeros.
QString RunningVersionText();

// The maker's web site: the environment variable VIDMORA_SITE when set, else the build's setting.
QString updateSiteAddress();

// The description file on the maker's web site.
QString versionDescriptionAddress();

// Update files are taken over https only; plain http is accepted from a loopback address, where
// nobody can stand between the program and the server.
bool isTrustedUpdateAddress(const QUrl& address);

// Fetches the description file into the program folder as "version.ini" and reads it. True when
// it names a version other than the running one; offer is filled only then, and the local file is
// deleted. No connection, no file or no "version" count as no newer version (false), and a file
// that names the running version stays in the program folder. Runs events while it waits.
bool QueryNewVersion(UpdateOffer& offer);

// Whether the file's SHA-256 equals the hex digest (letter case ignored). An empty digest never
// verifies.
bool fileMatchesSha256(const QString& path, const QString& hexDigest);
