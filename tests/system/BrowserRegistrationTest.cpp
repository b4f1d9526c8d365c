/*
 * Checks the program's link to web browsers from four sides. The extension builds shipped in the
 * program folder must carry the ids and host name that the program registers.
 * NativeHostRegistration writes a native-messaging manifest for each supported browser under a
 * temporary HOME, rewrites only the manifests that differ, reports the ones it cannot write, and
 * tells installed, used and sandboxed browsers apart. browserReport turns those host states into
 * one line per browser, and browsersOfBridge tells which browser started the bridge. The
 * BrowserRegistration fixture points HOME at a fresh folder, unsets XDG_CONFIG_HOME and sets PATH
 * to an empty folder, so only what a test creates is found.
 */
#include "core/settings/AppPath.h"
#include "core/system/NativeHostRegistration.h"
#include "platform/bridge/BrowserIds.h"
#include "tests/fixtures/TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <optional>

using testsupport::TempDir;

namespace {

// Returns an empty object when the file cannot be opened, so callers test isEmpty. A parse error
// fails the test, but the function still returns whatever object the parse produced.
QJsonObject jsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path.toStdString();
    return document.object();
}

// Chromium's id of an unpacked extension with a "key": the SHA-256 of the DER public key, its
// first 32 hex digits written with the letters a to p for 0 to f.
QString extensionIdOfKey(const QString& base64Key) {
    // The key is base64 text. Its decoded bytes are hashed, and each of the first 32 of the 64 hex
    // digits is mapped by its value, so '0' becomes 'a', '3' becomes 'd' and 'a' (10) becomes 'k'.
    const QByteArray der = QByteArray::fromBase64(base64Key.toLatin1());
    const QByteArray hex = QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex();
    QString id;
    for (char digit : hex.left(32))
        id += QChar(u'a' + QString(QLatin1Char(digit)).toInt(nullptr, 16));
    return id;
}

// The program folder of this build, ending in "/".
QString programFolder() {
    // binDir has no trailing "/", so one is added here.
    return testsupport::binDir() + QLatin1Char('/');
}

QString chromiumFolder() {
    return programFolder() + QStringLiteral("extension/chromium/");
}

// The Firefox build unpacked into folder, with the tool that packed it.
bool unpackXpi(const QString& folder) {
    // cmake -E tar can also unpack zip archives, and an .xpi is one. It is looked up on the PATH
    // in force, which is why this runs only outside the BrowserRegistration fixture, whose PATH is
    // an empty folder.
    QProcess tar;
    tar.setWorkingDirectory(folder);
    tar.start(QStandardPaths::findExecutable(QStringLiteral("cmake")),
              {QStringLiteral("-E"), QStringLiteral("tar"), QStringLiteral("xf"),
               programFolder() + QStringLiteral("extension/vidmora-firefox.xpi")});
    // When cmake is not found the start fails, waitForFinished returns false, and the result is
    // false.
    return tar.waitForFinished(60000) && tar.exitCode() == 0;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // m_old keeps "unset" apart from "set to an empty value", so the destructor restores the exact
    // prior state. A nullopt value unsets the variable for the object's lifetime.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : m_name(name),
          m_old(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                : std::nullopt) {
        set(value);
    }
    ~ScopedEnv() { set(m_old); }

private:
    void set(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }
    // Only the pointer is stored, so the name must outlive the object. Every caller here passes a
    // string literal.
    const char* m_name;
    std::optional<QByteArray> m_old;
};

} // namespace

// The extension in the program folder, in both builds, is the one the program registers.
TEST(BrowserExtension, BothBuildsCarryTheIdsTheProgramRegisters) {
    const QJsonObject chromium = jsonFile(chromiumFolder() + QStringLiteral("manifest.json"));
    ASSERT_FALSE(chromium.isEmpty());
    // The id derived from the shipped manifest's key must equal the id the program allows.
    EXPECT_EQ(extensionIdOfKey(chromium.value(QStringLiteral("key")).toString()),
              QLatin1String(bridge::kChromiumExtensionId));
    EXPECT_EQ(chromium.value(QStringLiteral("background"))
                  .toObject()
                  .value(QStringLiteral("service_worker"))
                  .toString(),
              QStringLiteral("background.js"));

    TempDir unpacked;
    ASSERT_TRUE(unpackXpi(unpacked.path()));
    const QJsonObject firefox = jsonFile(unpacked.file(QStringLiteral("manifest.json")));
    ASSERT_FALSE(firefox.isEmpty());
    EXPECT_EQ(firefox.value(QStringLiteral("browser_specific_settings"))
                  .toObject()
                  .value(QStringLiteral("gecko"))
                  .toObject()
                  .value(QStringLiteral("id"))
                  .toString(),
              QLatin1String(bridge::kFirefoxAddonId));

    // One code base: both builds run the same script, which connects to the host the program
    // registers.
    const QByteArray script = unpacked.read(QStringLiteral("background.js"));
    // The two builds must carry byte-identical background scripts.
    QFile chromiumScript(chromiumFolder() + QStringLiteral("background.js"));
    ASSERT_TRUE(chromiumScript.open(QIODevice::ReadOnly));
    EXPECT_EQ(chromiumScript.readAll(), script);
    // The script's HOST_NAME constant must spell exactly the host name under which the manifests
    // are written.
    EXPECT_TRUE(script.contains(QByteArray("const HOST_NAME = \"") + bridge::kHostName + '"'));

    // Both manifests use version 3 and keep private windows and blocking request rules out.
    for (const QJsonObject& manifest : {chromium, firefox}) {
        EXPECT_EQ(manifest.value(QStringLiteral("manifest_version")).toInt(), 3);
        // Private windows are never watched.
        EXPECT_EQ(manifest.value(QStringLiteral("incognito")).toString(),
                  QStringLiteral("not_allowed"));
        const QJsonArray permissions = manifest.value(QStringLiteral("permissions")).toArray();
        EXPECT_TRUE(permissions.contains(QStringLiteral("nativeMessaging")));
        EXPECT_TRUE(permissions.contains(QStringLiteral("webRequest")));
        // Only watching: nothing that could hold up or change the browser's requests.
        EXPECT_FALSE(permissions.contains(QStringLiteral("webRequestBlocking")));
    }
}

// Members are constructed in declaration order, so both TempDirs exist before the ScopedEnv
// members read their paths. In reverse, the environment is restored before the folders are
// removed.
class BrowserRegistration : public ::testing::Test {
protected:
    // The app path points at the build's own folder, which is where the registration looks for the
    // bridge program.
    void SetUp() override { setAppPath(programFolder()); }
    void TearDown() override { setAppPath(QString()); }

    // With XDG_CONFIG_HOME unset, Chromium-family manifests go under HOME/.config.
    QString chromiumManifestPath() const {
        return home.path() + QStringLiteral("/.config/chromium/NativeMessagingHosts/") +
               QLatin1String(bridge::kHostName) + QStringLiteral(".json");
    }

    TempDir home;
    // The only folder on PATH. It stays empty unless a test places an executable in it.
    TempDir emptyPath;
    ScopedEnv homeEnv{"HOME", home.path().toLocal8Bit()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", std::nullopt};
    // No browser counts as installed unless a test says so.
    ScopedEnv pathEnv{"PATH", emptyPath.path().toLocal8Bit()};
};

TEST_F(BrowserRegistration, FreshHomeGetsAManifestForEveryBrowser) {
    // A fresh home gets all six manifests written. None of the browsers counts as found, because
    // no profile folder or executable exists.
    const QList<BrowserHost> hosts = NativeHostRegistration::forCurrentUser().registerHosts();
    ASSERT_EQ(hosts.size(), 6);
    for (const BrowserHost& host : hosts) {
        EXPECT_TRUE(host.inPlace) << host.name.toStdString() << host.failure.toStdString();
        EXPECT_TRUE(QFileInfo::exists(host.manifestPath)) << host.manifestPath.toStdString();
        EXPECT_FALSE(host.found) << host.name.toStdString();
    }

    const QString key = jsonFile(chromiumFolder() + QStringLiteral("manifest.json"))
                            .value(QStringLiteral("key"))
                            .toString();
    const QJsonObject chromium = jsonFile(chromiumManifestPath());
    EXPECT_EQ(chromium.value(QStringLiteral("name")).toString(), QLatin1String(bridge::kHostName));
    EXPECT_EQ(chromium.value(QStringLiteral("type")).toString(), QStringLiteral("stdio"));
    const QString bridgeProgram = chromium.value(QStringLiteral("path")).toString();
    // The path is compared after canonicalisation, since it may be written through a link, but it
    // must be absolute and executable.
    EXPECT_EQ(QFileInfo(bridgeProgram).canonicalFilePath(),
              QFileInfo(programFolder() + QStringLiteral("vidmora-bridge")).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(bridgeProgram).isAbsolute());
    EXPECT_TRUE(QFileInfo(bridgeProgram).isExecutable());
    // Chromium-family manifests allow the extension by its origin, which is built from the id of
    // the key. Firefox's manifest names the add-on id under allowed_extensions instead, and each
    // form lacks the other's key.
    EXPECT_EQ(chromium.value(QStringLiteral("allowed_origins")).toArray(),
              QJsonArray{QStringLiteral("chrome-extension://") + extensionIdOfKey(key) +
                         QLatin1Char('/')});
    EXPECT_FALSE(chromium.contains(QStringLiteral("allowed_extensions")));

    const QJsonObject firefox =
        jsonFile(home.path() + QStringLiteral("/.mozilla/native-messaging-hosts/") +
                 QLatin1String(bridge::kHostName) + QStringLiteral(".json"));
    // Both families start the same bridge program.
    EXPECT_EQ(firefox.value(QStringLiteral("path")).toString(), bridgeProgram);
    EXPECT_EQ(firefox.value(QStringLiteral("allowed_extensions")).toArray(),
              QJsonArray{QLatin1String(bridge::kFirefoxAddonId)});
    EXPECT_FALSE(firefox.contains(QStringLiteral("allowed_origins")));

    // The other Chromium-family config folders each receive a byte-identical copy of the Chromium
    // manifest.
    for (const char* folder :
         {"google-chrome", "BraveSoftware/Brave-Browser", "vivaldi", "microsoft-edge"}) {
        QFile file(home.path() + QStringLiteral("/.config/") + QLatin1String(folder) +
                   QStringLiteral("/NativeMessagingHosts/") + QLatin1String(bridge::kHostName) +
                   QStringLiteral(".json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << folder;
        QFile reference(chromiumManifestPath());
        ASSERT_TRUE(reference.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), reference.readAll()) << folder;
    }
}

// A manifest with the right text is left alone; one with another text (an older program folder)
// is replaced.
TEST_F(BrowserRegistration, RewritesOnlyWhatChanged) {
    NativeHostRegistration::forCurrentUser().registerHosts();
    // The manifest is backdated by three days. A second registration with the same content must
    // not rewrite it, which is checked to the second.
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    {
        QFile file(chromiumManifestPath());
        // The file is opened only so its modification time can be set; its content is not changed.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    NativeHostRegistration::forCurrentUser().registerHosts();
    EXPECT_EQ(QFileInfo(chromiumManifestPath()).lastModified().toSecsSinceEpoch(),
              old.toSecsSinceEpoch());

    // A registration for the same home with another bridge path overwrites the manifests the same
    // way an older program folder would have.
    const NativeHostRegistration moved(home.path(), QString(),
                                       QStringLiteral("/opt/old/vidmora-bridge"));
    moved.registerHosts();
    EXPECT_EQ(jsonFile(chromiumManifestPath()).value(QStringLiteral("path")).toString(),
              QStringLiteral("/opt/old/vidmora-bridge"));
    // hosts() compares each manifest without writing, so every host now reports that its manifest
    // is not in place.
    const QList<BrowserHost> before = NativeHostRegistration::forCurrentUser().hosts();
    for (const BrowserHost& host : before)
        EXPECT_FALSE(host.inPlace) << host.name.toStdString();
    // Registering from the build folder rewrites the outdated manifest back to this build's
    // bridge.
    NativeHostRegistration::forCurrentUser().registerHosts();
    EXPECT_EQ(QFileInfo(jsonFile(chromiumManifestPath()).value(QStringLiteral("path")).toString())
                  .canonicalFilePath(),
              QFileInfo(programFolder() + QStringLiteral("vidmora-bridge")).canonicalFilePath());
}

TEST_F(BrowserRegistration, FollowsXdgConfigHome) {
    TempDir config;
    // Set only inside this test. The fixture's own ScopedEnv, which unsets it, restores the
    // variable after this object is destroyed.
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    NativeHostRegistration::forCurrentUser().registerHosts();
    EXPECT_TRUE(QFileInfo::exists(config.path() + QStringLiteral("/vivaldi/NativeMessagingHosts/") +
                                  QLatin1String(bridge::kHostName) + QStringLiteral(".json")));
    // With a config home set, nothing is written under HOME/.config.
    EXPECT_FALSE(QFileInfo::exists(chromiumManifestPath()));
    // Firefox never reads the config home.
    EXPECT_TRUE(QFileInfo::exists(home.path() +
                                  QStringLiteral("/.mozilla/native-messaging-hosts/") +
                                  QLatin1String(bridge::kHostName) + QStringLiteral(".json")));
}

// One browser whose folder cannot take a manifest does not keep the others from theirs, and
// says why.
TEST_F(BrowserRegistration, AFolderThatCannotBeWrittenIsReported) {
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/.config")));
    // A plain file stands where the Chromium config folder should be, so its NativeMessagingHosts
    // folder cannot be created.
    ASSERT_TRUE(home.write(QStringLiteral(".config/chromium"), "not a folder"));
    for (const BrowserHost& host : NativeHostRegistration::forCurrentUser().registerHosts()) {
        const bool chromium = host.name == QLatin1String("Chromium");
        // Only the Chromium host fails, and it carries a failure text. Every other host still gets
        // its manifest and an empty failure.
        EXPECT_EQ(host.inPlace, !chromium) << host.name.toStdString();
        EXPECT_EQ(host.failure.isEmpty(), !chromium) << host.name.toStdString();
    }
}

TEST_F(BrowserRegistration, FindsUsedAndInstalledBrowsersAndSandboxedOnes) {
    // A profile folder under its config folder makes Vivaldi count as used.
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/.config/vivaldi/Default")));
    // These two folders mark sandboxed installs. They are reported as sandboxed browsers, not as
    // found hosts.
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/snap/chromium/common")));
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/.var/app/org.mozilla.firefox")));
    // An executable under a Firefox name on PATH makes Firefox count as installed. It needs the
    // owner-execute permission set below.
    ASSERT_TRUE(emptyPath.write(QStringLiteral("firefox-esr"), "#!/bin/sh\n"));
    ASSERT_TRUE(QFile::setPermissions(emptyPath.file(QStringLiteral("firefox-esr")),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    const NativeHostRegistration registration = NativeHostRegistration::forCurrentUser();
    registration.registerHosts();
    // Our own manifest folder alone does not make a browser found.
    QStringList found;
    for (const BrowserHost& host : registration.hosts()) {
        if (host.found)
            found << host.name;
    }
    // Found names come out in the order the hosts are listed, which puts Vivaldi before Firefox.
    EXPECT_EQ(found, (QStringList{QStringLiteral("Vivaldi"), QStringLiteral("Firefox")}));

    QStringList sandboxed;
    for (const SandboxedBrowser& browser : registration.sandboxedBrowsers())
        sandboxed << browser.name;
    EXPECT_EQ(sandboxed, (QStringList{QStringLiteral("Chromium (Snap)"),
                                      QStringLiteral("Firefox (Flatpak)")}));
}

// The Monitor page names only the browsers found, and for each says what is missing.
TEST(BrowserReport, SaysPerBrowserWhatToDo) {
    // A found Chromium host whose manifest is in place. The other hosts below are copies with a
    // field or two changed.
    BrowserHost chromium{QStringLiteral("Chromium"),
                         BrowserHost::Family::Chromium,
                         QStringLiteral("/h/.config/chromium"),
                         QStringLiteral("/h/.config/chromium/NativeMessagingHosts/x.json"),
                         true,
                         true,
                         QString()};
    BrowserHost firefox = chromium;
    firefox.name = QStringLiteral("Firefox");
    firefox.family = BrowserHost::Family::Firefox;
    BrowserHost edge = chromium;
    edge.name = QStringLiteral("Microsoft Edge");
    edge.manifestPath = QStringLiteral("/h/.config/microsoft-edge/NativeMessagingHosts/x.json");
    edge.inPlace = false;
    edge.failure = QStringLiteral("Permission denied");
    BrowserHost vivaldi = chromium;
    vivaldi.name = QStringLiteral("Vivaldi");
    vivaldi.found = false;
    const QList<SandboxedBrowser> snap{{QStringLiteral("Chromium (Snap)"), QString()}};
    const QString folder = QStringLiteral("/opt/vidmora/extension/");

    // Vivaldi is not found and is left out, while the sandboxed Chromium adds a line at the end.
    // That makes four lines: Chromium, Firefox, Edge with its manifest path and failure text, and
    // the sandboxed Chromium.
    const QStringList waiting = browserReport({chromium, firefox, edge, vivaldi}, snap, {}, folder)
                                    .split(QLatin1Char('\n'));
    ASSERT_EQ(waiting.size(), 4) << waiting.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(waiting[0].startsWith(QStringLiteral("Chromium: ")));
    EXPECT_TRUE(waiting[0].contains(folder + QStringLiteral("chromium")));
    EXPECT_TRUE(waiting[1].contains(folder + QStringLiteral("vidmora-firefox.xpi")));
    EXPECT_TRUE(waiting[2].contains(edge.manifestPath));
    EXPECT_TRUE(waiting[2].contains(QStringLiteral("Permission denied")));
    EXPECT_TRUE(waiting[3].startsWith(QStringLiteral("Chromium (Snap): ")));

    // The third argument lists the browsers whose extension has reached the program, which turns
    // Chromium's line into the short ready text.
    const QString connected = browserReport({chromium}, {}, {QStringLiteral("Chromium")}, folder);
    EXPECT_EQ(connected, QStringLiteral("Chromium: ready; the extension has reached Vidmora."));
    // With no browser found, the report opens with a "No " sentence instead.
    EXPECT_TRUE(browserReport({vivaldi}, {}, {}, folder).startsWith(QStringLiteral("No ")));

    // Each browser's own extension counts for it alone.
    const QStringList onlyChromium =
        browserReport({chromium, firefox}, {}, {QStringLiteral("Chromium")}, folder)
            .split(QLatin1Char('\n'));
    ASSERT_EQ(onlyChromium.size(), 2);
    EXPECT_EQ(onlyChromium[0],
              QStringLiteral("Chromium: ready; the extension has reached Vidmora."));
    EXPECT_TRUE(onlyChromium[1].startsWith(
        QStringLiteral("Firefox: ready, but the extension has not reached Vidmora")))
        << onlyChromium[1].toStdString();

    // Installed from the package, Debian's chromium loads the extension by itself; the other
    // Chromium-family browsers still load it unpacked.
    BrowserHost chrome = chromium;
    chrome.name = QStringLiteral("Google Chrome");
    const QString packaged = QStringLiteral("/usr/share/chromium/extensions/vidmora");
    // When a packaged extension path is given, the Chromium line points to it and does not mention
    // unpacked loading. Chrome's line still asks for the unpacked folder.
    const QStringList installed =
        browserReport({chromium, chrome}, {}, {}, folder, packaged).split(QLatin1Char('\n'));
    ASSERT_EQ(installed.size(), 2);
    EXPECT_EQ(installed[0], QStringLiteral("Chromium: ready, but the extension has not reached "
                                           "Vidmora since it started: Chromium loads it by itself "
                                           "from /usr/share/chromium/extensions/vidmora; restart "
                                           "the browser."));
    EXPECT_FALSE(installed[0].contains(QStringLiteral("unpacked")));
    EXPECT_TRUE(installed[1].contains(folder + QStringLiteral("chromium as an unpacked")));
}

// The program folder of the package links extension/chromium to the folder Debian's chromium
// loads; a build's own folder does not.
TEST(BrowserReport, KnowsWhenChromiumLoadsThePackagedExtension) {
    TempDir dir;
    // Builds the chain of links: user-extension links to lib/extension, and lib/extension/chromium
    // links to the loaded vidmora folder, which holds a manifest.
    const QString loaded = dir.path() + QStringLiteral("/share/chromium/extensions");
    ASSERT_TRUE(QDir().mkpath(loaded + QStringLiteral("/vidmora")));
    ASSERT_TRUE(dir.write(QStringLiteral("share/chromium/extensions/vidmora/manifest.json"), "{}"));
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/lib/extension")));
    ASSERT_TRUE(QFile::link(loaded + QStringLiteral("/vidmora"),
                            dir.path() + QStringLiteral("/lib/extension/chromium")));
    // The per-user program folder links to the package's folder, which links on.
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/lib/extension"),
                            dir.path() + QStringLiteral("/user-extension")));

    // The packaged extension is detected through both links and reported by its canonical path.
    // The build's own extension folder is a real folder, so it yields an empty string.
    EXPECT_EQ(packagedChromiumExtension(dir.path() + QStringLiteral("/user-extension/"), loaded),
              QFileInfo(loaded + QStringLiteral("/vidmora")).canonicalFilePath());
    EXPECT_EQ(packagedChromiumExtension(programFolder() + QStringLiteral("extension/"), loaded),
              QString());
}

// The bridge a browser starts tells by its arguments which family of browsers it serves, and
// its parent which browser.
TEST(BrowserReport, TellsWhichBrowserStartedTheBridge) {
    TempDir dir;
    const QString bridgeProgram = programFolder() + QStringLiteral("vidmora-bridge");
    const QString origin = QStringLiteral("chrome-extension://") +
                           QLatin1String(bridge::kChromiumExtensionId) + QLatin1Char('/');
    const QStringList chromiumFamily{QStringLiteral("Chromium"), QStringLiteral("Google Chrome"),
                                     QStringLiteral("Brave"), QStringLiteral("Vivaldi"),
                                     QStringLiteral("Microsoft Edge")};
    struct Case {
        const char* parent; // the name of the process that starts the bridge
        QStringList arguments;
        QStringList expected;
    };
    // A known parent name picks one browser. An unknown parent with the right origin yields the
    // whole Chromium family. The Firefox form passes the manifest path and the add-on id. A
    // foreign origin, or no arguments at all, yields no browser.
    const Case cases[] = {
        {"chromium", {origin}, {QStringLiteral("Chromium")}},
        {"chrome", {origin}, {QStringLiteral("Google Chrome")}},
        {"msedge", {origin}, {QStringLiteral("Microsoft Edge")}},
        {"some-browser", {origin}, chromiumFamily},
        {"firefox-esr",
         {dir.path() + QStringLiteral("/org.vidmora.bridge.json"),
          QLatin1String(bridge::kFirefoxAddonId)},
         {QStringLiteral("Firefox")}},
        {"chromium", {QStringLiteral("chrome-extension://otherextensionid/")}, {}},
        {"chromium", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent);
        // A shell under the browser's name starts the bridge and waits for it.
        const QString parent = dir.path() + QLatin1Char('/') + QLatin1String(c.parent);
        QFile::remove(parent);
        // /bin/sh is reached through a link named after the browser, so the bridge's parent
        // process carries that name.
        ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sh"), parent));
        QProcess shell;
        shell.setProgram(parent);
        // The bridge path becomes $0 and the case arguments become $@. The trailing "exit 0" keeps
        // the shell from replacing itself with the bridge, so the shell stays the bridge's parent.
        shell.setArguments(QStringList{QStringLiteral("-c"),
                                       QStringLiteral("\"$0\" \"$@\"; exit 0"), bridgeProgram} +
                           c.arguments);
        shell.start();
        ASSERT_TRUE(shell.waitForStarted(10000));
        qint64 bridgePid = 0;
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                // Searches /proc for a process whose parent is the shell and whose command name is
                // the bridge. Each stat line is split after the last ") ", because the command
                // name may itself contain spaces or parentheses, which leaves the state as
                // fields[0] and the parent pid as fields[1].
                for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                    QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
                    if (!stat.open(QIODevice::ReadOnly))
                        continue;
                    const QByteArray text = stat.readAll();
                    const QList<QByteArray> fields =
                        text.mid(text.lastIndexOf(") ") + 2).split(' ');
                    if (fields.size() > 1 && fields[1].toLongLong() == shell.processId() &&
                        text.contains("(vidmora-bridge)")) {
                        bridgePid = entry.toLongLong();
                        return true;
                    }
                }
                return false;
            },
            20000));
        // browsersOfBridge is given the pid that was found and must name the browsers expected for
        // this case.
        EXPECT_EQ(browsersOfBridge(bridgePid), c.expected);
        shell.closeWriteChannel(); // the browser closes the port: the bridge ends
        // The bridge inherits the shell's standard input. When that input closes, the bridge ends,
        // and then the shell exits.
        EXPECT_TRUE(shell.waitForFinished(20000));
    }
}
