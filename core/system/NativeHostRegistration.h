#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The browsers' way to vidmora-bridge: a host manifest per browser in the user's own folders,
// naming the host program and the one extension allowed to start it. Written at every start so
// that a moved program folder or a newly installed browser is picked up; a manifest already
// holding the right text is left untouched.

struct BrowserHost {
    enum class Family { Chromium, Firefox };

    QString name; // as the user knows the browser: "Chromium", "Firefox", ...
    Family family = Family::Chromium;
    QString profileFolder; // the browser's per-user folder
    QString manifestPath;  // where its host manifest goes
    bool found = false;    // the browser is installed or has been used by this user
    bool inPlace = false;  // the manifest there now holds exactly what the program wants
    QString failure;       // why the manifest could not be written, when it could not
};

// A browser packaged in a sandbox (Snap, Flatpak) that cannot start a host program of ours.
struct SandboxedBrowser {
    QString name;   // e.g. "Chromium (Snap)"
    QString folder; // where its profile was found
};

class NativeHostRegistration {
public:
    // home: the user's home folder; configHome: $XDG_CONFIG_HOME, or empty for home/.config;
    // hostProgram: the absolute path of vidmora-bridge.
    NativeHostRegistration(const QString& home, const QString& configHome,
                           const QString& hostProgram);

    // For the user running the program, with the vidmora-bridge of the program folder.
    static NativeHostRegistration forCurrentUser();

    // Writes every manifest whose text differs from what it should be, and reports on each.
    QList<BrowserHost> registerHosts() const;

    // Reports on each manifest without writing anything.
    QList<BrowserHost> hosts() const;

    // Sandboxed browsers with a profile of this user.
    QList<SandboxedBrowser> sandboxedBrowsers() const;

    // The manifest texts, as written.
    QByteArray chromiumManifest() const;
    QByteArray firefoxManifest() const;

    const QString& hostProgram() const { return m_hostProgram; }

private:
    QByteArray manifestFor(BrowserHost::Family family) const;

    QString m_home;
    QString m_configHome;
    QString m_hostProgram;
};

// The browsers that may have started the bridge process pid (the peer of a connection to the
// program): the one browser whose process started it when that is known, else every browser of
// the family its arguments name. Empty when pid is no bridge started by a browser for our
// extension.
QStringList browsersOfBridge(qint64 pid);

// The folder from which Debian's chromium loads our extension by itself, when the program's
// extension/chromium (in extensionFolder) is the one installed there, under loadedFolder (the
// package puts it in /usr/share/chromium/extensions/vidmora); else empty.
QString packagedChromiumExtension(
    const QString& extensionFolder,
    const QString& loadedFolder = QStringLiteral("/usr/share/chromium/extensions"));

// What the options dialog says about the browsers, one line each: for every browser found,
// whether its manifest is in place, whether its extension has reached the program since start
// (connected: the names of those browsers; any entry counts for a browser not in the list), and
// what to do when it has not; then the sandboxed browsers that cannot reach it at all.
// extensionFolder: where the built extension lies (the program folder's extension/);
// packagedChromium: packagedChromiumExtension(), for Debian's chromium.
QString browserReport(const QList<BrowserHost>& hosts, const QList<SandboxedBrowser>& sandboxed,
                      const QSet<QString>& connected, const QString& extensionFolder,
                      const QString& packagedChromium = QString());
