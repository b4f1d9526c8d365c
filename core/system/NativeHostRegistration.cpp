/*
 * Builds the host manifest text for each browser family, works out for every browser in kBrowsers
 * where its manifest belongs, and checks whether the browser was found (a used profile folder or a
 * program on PATH) and whether that file already holds exactly the wanted bytes. registerHosts
 * starts from hosts() and rewrites only the files that differ, each replaced whole. The same
 * kBrowsers table drives browsersOfBridge, which reads /proc for the bridge process and its parent
 * to tell which browser started it. browserReport then turns the results of hosts,
 * sandboxedBrowsers, the connected names and packagedChromiumExtension into one line of advice per
 * browser.
 */
#include "core/system/NativeHostRegistration.h"

#include "core/settings/AppPath.h"
#include "platform/bridge/BrowserIds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// One row per browser: programs are looked up on PATH to decide whether it is installed, processes
// are compared with the names of the bridge's parent process. Several process names cover
// executables that go by more than one name, and the 15-character limit of /proc/<pid>/comm
// ("chromium-browse").
struct KnownBrowser {
    const char* name;
    BrowserHost::Family family = BrowserHost::Family::Chromium;
    const char* profile; // under the config folder (Chromium) or the home folder
    std::initializer_list<const char*> programs;
    // Names of the browser's own process (its executable, as /proc tells them), which starts
    // the bridge.
    std::initializer_list<const char*> processes;
};

// The browsers that read host manifests from the user's folders. Each Chromium-family browser
// looks in its own user data folder only; every Firefox-family browser shares ~/.mozilla.
const KnownBrowser kBrowsers[] = {
    {"Chromium",
     BrowserHost::Family::Chromium,
     "chromium",
     {"chromium", "chromium-browser"},
     {"chromium", "chromium-browser", "chromium-browse"}},
    {"Google Chrome",
     BrowserHost::Family::Chromium,
     "google-chrome",
     {"google-chrome", "google-chrome-stable"},
     {"chrome"}},
    {"Brave",
     BrowserHost::Family::Chromium,
     "BraveSoftware/Brave-Browser",
     {"brave-browser", "brave"},
     {"brave"}},
    {"Vivaldi",
     BrowserHost::Family::Chromium,
     "vivaldi",
     {"vivaldi", "vivaldi-stable"},
     {"vivaldi-bin", "vivaldi"}},
    {"Microsoft Edge",
     BrowserHost::Family::Chromium,
     "microsoft-edge",
     {"microsoft-edge", "microsoft-edge-stable"},
     {"msedge"}},
    {"Firefox",
     BrowserHost::Family::Firefox,
     ".mozilla/firefox",
     {"firefox", "firefox-esr"},
     {"firefox", "firefox-esr", "firefox-bin"}},
};

// Sandboxed packages: their browser runs with a private view of the files and cannot start a
// program from our folder, whatever manifest we write.
const std::pair<const char*, const char*> kSandboxed[] = {
    {"snap/chromium", "Chromium (Snap)"},
    {"snap/brave", "Brave (Snap)"},
    {".var/app/org.chromium.Chromium", "Chromium (Flatpak)"},
    {".var/app/io.github.ungoogled_software.ungoogled_chromium", "Ungoogled Chromium (Flatpak)"},
    {".var/app/com.google.Chrome", "Google Chrome (Flatpak)"},
    {".var/app/com.brave.Browser", "Brave (Flatpak)"},
    {".var/app/com.vivaldi.Vivaldi", "Vivaldi (Flatpak)"},
    {".var/app/com.microsoft.Edge", "Microsoft Edge (Flatpak)"},
    {".var/app/org.mozilla.firefox", "Firefox (Flatpak)"},
};

// Every browser gets the same file name; only the folder it goes into differs.
QString hostFileName() {
    return QLatin1String(bridge::kHostName) + QStringLiteral(".json");
}

// A profile folder that holds more than the manifest folder we may have made ourselves.
bool usedProfile(const QString& folder) {
    // Hidden entries count, "." and ".." do not; a missing or empty folder yields no entries and
    // so false. A folder holding only NativeMessagingHosts, which writeWhole creates for every
    // browser, must not count as used, or one registration would mark every browser as found from
    // then on.
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry != QLatin1String("NativeMessagingHosts"))
            return true;
    }
    return false;
}

// True when any one of the browser's program names is found on PATH.
bool installed(const KnownBrowser& browser) {
    for (const char* program : browser.programs) {
        if (!QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            return true;
    }
    return false;
}

// Empty on a missing or unreadable file. Since a manifest is never empty, a missing manifest never
// compares equal to the wanted text.
QByteArray fileText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Replaces the file as a whole, so that a browser starting meanwhile reads the old text or the
// new one, never a part.
QString writeWhole(const QString& path, const QByteArray& text) {
    // mkpath creates the profile and NativeMessagingHosts folders as needed. Returns an empty
    // string on success and a message otherwise. If the write is short or commit fails, QSaveFile
    // leaves the old file as it was.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create ") + QFileInfo(path).absolutePath();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return {};
}

// The arguments of a process, as it was started.
QList<QByteArray> commandLine(qint64 pid) {
    // The arguments are separated and ended by zero bytes; dropping the last one keeps split from
    // adding an empty last argument. A process that is gone, or whose file cannot be read, gives
    // an empty list.
    QByteArray text = fileText(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (text.endsWith('\0'))
        text.chop(1);
    return text.isEmpty() ? QList<QByteArray>() : text.split('\0');
}

// The process that started pid, or 0.
qint64 parentOf(qint64 pid) {
    // Example: "123 (a) b) S 45 …": the last ") " is the one before "S", so fields are "S", "45",
    // … and fields[1] gives the parent 45. An unreadable file gives 0.
    const QByteArray stat = fileText(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name sits in brackets and may itself hold ") ", so look after the last one.
    const qsizetype close = stat.lastIndexOf(") ");
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// The names a process goes by: the file name of its executable and its command name.
QStringList processNames(qint64 pid) {
    QStringList names;
    // The kernel appends " (deleted)" (10 characters) to the link target once the executable file
    // is gone. An unreadable link leaves only the command name. That name ends in a newline, hence
    // trimmed().
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(10);
    if (!exe.isEmpty())
        names << QFileInfo(exe).fileName();
    const QString command =
        QString::fromLocal8Bit(fileText(QStringLiteral("/proc/%1/comm").arg(pid))).trimmed();
    if (!command.isEmpty())
        names << command;
    return names;
}

} // namespace

// Example: configHome "cfg" is relative, so it is replaced by home + "/.config", as an empty one
// is.
NativeHostRegistration::NativeHostRegistration(const QString& home, const QString& configHome,
                                               const QString& hostProgram)
    : m_home(home), m_configHome(configHome), m_hostProgram(hostProgram) {
    // Relative config homes are ignored by the browsers as the XDG rules say.
    if (m_configHome.isEmpty() || !QDir::isAbsolutePath(m_configHome))
        m_configHome = m_home + QStringLiteral("/.config");
}

NativeHostRegistration NativeHostRegistration::forCurrentUser() {
    // HOME is read first; QDir::homePath is only the fallback when it is empty.
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    return NativeHostRegistration(
        home, qEnvironmentVariable("XDG_CONFIG_HOME"),
        QFileInfo(appPath() + QStringLiteral("vidmora-bridge")).absoluteFilePath());
}

// Compact and deterministic, since QJsonObject keeps its keys sorted; hosts() compares files byte
// for byte against this text. Chromium names the allowed extension as an origin ending in '/';
// Firefox names the add-on id.
QByteArray NativeHostRegistration::manifestFor(BrowserHost::Family family) const {
    QJsonObject manifest;
    manifest.insert(QStringLiteral("name"), QLatin1String(bridge::kHostName));
    manifest.insert(QStringLiteral("description"), QStringLiteral("Vidmora browser bridge"));
    manifest.insert(QStringLiteral("path"), m_hostProgram);
    manifest.insert(QStringLiteral("type"), QStringLiteral("stdio"));
    if (family == BrowserHost::Family::Chromium) {
        manifest.insert(QStringLiteral("allowed_origins"),
                        QJsonArray{QStringLiteral("chrome-extension://") +
                                   QLatin1String(bridge::kChromiumExtensionId) + QLatin1Char('/')});
    } else {
        manifest.insert(QStringLiteral("allowed_extensions"),
                        QJsonArray{QLatin1String(bridge::kFirefoxAddonId)});
    }
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

QByteArray NativeHostRegistration::chromiumManifest() const {
    return manifestFor(BrowserHost::Family::Chromium);
}

QByteArray NativeHostRegistration::firefoxManifest() const {
    return manifestFor(BrowserHost::Family::Firefox);
}

QList<BrowserHost> NativeHostRegistration::hosts() const {
    QList<BrowserHost> hosts;
    for (const KnownBrowser& browser : kBrowsers) {
        BrowserHost host;
        host.name = QLatin1String(browser.name);
        host.family = browser.family;
        // Chromium-family manifests lie inside each browser's own profile folder. The Firefox
        // manifest goes to the shared ~/.mozilla/native-messaging-hosts instead, not under the
        // profile folder that decides found.
        if (browser.family == BrowserHost::Family::Chromium) {
            host.profileFolder = m_configHome + QLatin1Char('/') + QLatin1String(browser.profile);
            host.manifestPath =
                host.profileFolder + QStringLiteral("/NativeMessagingHosts/") + hostFileName();
        } else {
            host.profileFolder = m_home + QLatin1Char('/') + QLatin1String(browser.profile);
            host.manifestPath =
                m_home + QStringLiteral("/.mozilla/native-messaging-hosts/") + hostFileName();
        }
        host.found = usedProfile(host.profileFolder) || installed(browser);
        // Any difference, even in whitespace or a changed host path, leaves inPlace false, so
        // registerHosts rewrites the file.
        host.inPlace = fileText(host.manifestPath) == manifestFor(host.family);
        hosts.append(host);
    }
    return hosts;
}

// Writes for every browser in the table, found or not, so a browser installed later finds its
// manifest already there. Files whose text already matches are not touched.
QList<BrowserHost> NativeHostRegistration::registerHosts() const {
    QList<BrowserHost> hosts = this->hosts();
    for (BrowserHost& host : hosts) {
        if (host.inPlace)
            continue;
        host.failure = writeWhole(host.manifestPath, manifestFor(host.family));
        // failure stays empty on success; otherwise it holds the reason, and browserReport shows
        // it.
        host.inPlace = host.failure.isEmpty();
    }
    return hosts;
}

// Only checks that the package's folder exists under home; its contents are not looked at.
QList<SandboxedBrowser> NativeHostRegistration::sandboxedBrowsers() const {
    QList<SandboxedBrowser> found;
    for (const auto& [folder, name] : kSandboxed) {
        const QString path = m_home + QLatin1Char('/') + QLatin1String(folder);
        if (QFileInfo(path).isDir())
            found.append({QLatin1String(name), path});
    }
    return found;
}

// arguments[0] is the bridge program itself. Chromium puts the extension origin in arguments[1];
// Firefox puts the manifest path in arguments[1] and the add-on id in arguments[2]. Anything else
// returns empty.
QStringList browsersOfBridge(qint64 pid) {
    // What the browsers pass to a native host: Chromium and its kin the origin of the calling
    // extension, Firefox the path of the host manifest and the add-on id.
    const QList<QByteArray> arguments = commandLine(pid);
    BrowserHost::Family family = BrowserHost::Family::Chromium;
    if (arguments.size() >= 2 &&
        arguments[1] == QByteArray("chrome-extension://") + bridge::kChromiumExtensionId + '/')
        family = BrowserHost::Family::Chromium;
    else if (arguments.size() >= 3 && arguments[2] == bridge::kFirefoxAddonId)
        family = BrowserHost::Family::Firefox;
    else
        return {};
    // Every browser of a family passes the same: the browser process that started the host
    // tells which one it is, when it is one we know.
    const QStringList parent = processNames(parentOf(pid));
    // Collects every browser name of the family while it searches, so an unknown parent still
    // yields all of them. Example: a Chromium origin with a parent named "chrome" returns {"Google
    // Chrome"}. If parentOf returned 0, /proc/0 cannot be read, no names match, and all five
    // Chromium-family names come back.
    QStringList familyNames;
    for (const KnownBrowser& browser : kBrowsers) {
        if (browser.family != family)
            continue;
        familyNames << QLatin1String(browser.name);
        for (const char* process : browser.processes) {
            if (parent.contains(QLatin1String(process)))
                return {QLatin1String(browser.name)};
        }
    }
    return familyNames;
}

// extensionFolder is joined to "chromium" directly, so it must end in '/'. canonicalFilePath
// resolves links and is empty for a missing path. The result is non-empty only when the resolved
// folder lies strictly below loadedFolder and holds a manifest.json.
QString packagedChromiumExtension(const QString& extensionFolder, const QString& loadedFolder) {
    const QString target =
        QFileInfo(extensionFolder + QStringLiteral("chromium")).canonicalFilePath();
    const QString loaded = QFileInfo(loadedFolder).canonicalFilePath();
    if (target.isEmpty() || loaded.isEmpty() || !target.startsWith(loaded + QLatin1Char('/')) ||
        !QFileInfo::exists(target + QStringLiteral("/manifest.json")))
        return {};
    return target;
}

// Browsers that were not found are left out. For the rest the checks run in order: a manifest not
// in place, an extension already connected, Debian's packaged extension (only for the host named
// "Chromium"), other Chromium-family browsers, then Firefox.
QString browserReport(const QList<BrowserHost>& hosts, const QList<SandboxedBrowser>& sandboxed,
                      const QSet<QString>& connected, const QString& extensionFolder,
                      const QString& packagedChromium) {
    QStringList lines;
    for (const BrowserHost& host : hosts) {
        if (!host.found)
            continue;
        QString line = host.name + QStringLiteral(": ");
        if (!host.inPlace) {
            line +=
                QStringLiteral("the link to Vidmora could not be written to ") + host.manifestPath;
            if (!host.failure.isEmpty())
                line += QStringLiteral(" (") + host.failure + QLatin1Char(')');
            line += QStringLiteral("; make that folder writable and restart Vidmora.");
        } else if (connected.contains(host.name)) {
            line += QStringLiteral("ready; the extension has reached Vidmora.");
        } else if (host.family == BrowserHost::Family::Chromium && !packagedChromium.isEmpty() &&
                   host.name == QLatin1String("Chromium")) {
            line += QStringLiteral("ready, but the extension has not reached Vidmora since it "
                                   "started: Chromium loads it by itself from ") +
                    packagedChromium + QStringLiteral("; restart the browser.");
        } else if (host.family == BrowserHost::Family::Chromium) {
            line += QStringLiteral("ready, but the extension has not reached Vidmora since it "
                                   "started: load ") +
                    extensionFolder +
                    QStringLiteral("chromium as an unpacked extension "
                                   "(Developer mode), then restart the browser.");
        } else {
            line += QStringLiteral("ready, but the extension has not reached Vidmora since it "
                                   "started: install ") +
                    extensionFolder +
                    QStringLiteral("vidmora-firefox.xpi from about:addons, then restart the "
                                   "browser.");
        }
        lines << line;
    }
    for (const SandboxedBrowser& browser : sandboxed) {
        lines << browser.name +
                     QStringLiteral(": runs in a sandbox that cannot start Vidmora's bridge; "
                                    "use the distribution's own package of the browser.");
    }
    // With no browser line, any connected name still earns the "reached" line, which covers a
    // browser that is not in the table.
    if (lines.isEmpty()) {
        lines << (!connected.isEmpty()
                      ? QStringLiteral("The extension has reached Vidmora.")
                      : QStringLiteral("No supported browser found. Vidmora reads HTTPS pages "
                                       "through its extension in Chromium, Chrome, Brave, "
                                       "Vivaldi, Edge or Firefox."));
    }
    return lines.join(QLatin1Char('\n'));
}
