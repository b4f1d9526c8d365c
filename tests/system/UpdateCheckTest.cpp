/*
 * Checks the update check and the update window against local HTTP servers from UpdateSiteFixture.
 * checkNow runs CheckUpdate and spins the event loop until its callback reports whether a newer
 * version was found. A found version leaves a visible frmUpdate, and record rewires that window so
 * saving, opening, revealing, ending and web pages become entries in m_events instead of acting on
 * the desktop. The UpdateSite tests need https under a real host name: outside a private namespace
 * they run themselves again inside one built by PrivateSiteScript, and only judge that run's
 * result.
 */
#include "core/system/UpdateCheck.h"
#include "ui/CheckUpdate.h"
#include "ui/frmUpdate.h"

#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/system/UpdateSiteFixture.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include <unistd.h>

using testsupport::TempDir;
using testsupport::waitFor;
using updatetest::queryNow;
using updatetest::TinyHttpServer;

namespace {

// Waits up to 90 s; if the callback never fires, the result is false, the same as "nothing new".
bool checkNow(const std::function<void()>& showMainWindow) {
    std::optional<bool> answer;
    CheckUpdate(showMainWindow, [&](bool found) { answer = found; });
    waitFor([&] { return answer.has_value(); }, 90000);
    return answer.value_or(false);
}

QByteArray installerBody() {
    // One MiB of a byte pattern that is identical on every call, so a digest of it and a byte
    // comparison of the saved file both hold.
    QByteArray body(1 << 20, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7);
    return body;
}

class UpdateCheck : public updatetest::UpdateSiteFixture {
protected:
    void TearDown() override {
        // Deletes visible and hidden windows alike, so none outlives its test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<frmUpdate*>(w))
                delete w;
        UpdateSiteFixture::TearDown();
    }

    // The digest is taken over digestOf, while the served installer is always installerBody();
    // passing anything else makes the two disagree.
    void offerInstaller(const QByteArray& digestOf) {
        offer("version=9.9.9",
              "SHA256=" + QCryptographicHash::hash(digestOf, QCryptographicHash::Sha256).toHex() +
                  "\r\n");
        m_server.set("/files/vidmora-setup.deb", {200, installerBody(), {}});
    }

    frmUpdate* window() const {
        // Only a visible window counts, so one that is closed but not yet deleted yields nullptr.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<frmUpdate*>(w); f && f->isVisible())
                return f;
        return nullptr;
    }

    // Replaces the desktop seams with recorders; the save dialog answers with saveAs.
    void record(frmUpdate* w, const QString& saveAs) {
        // An empty saveAs stands for a cancelled save dialog.
        w->saveFileDialog = [this, saveAs](const QString& proposed, const QString& filter) {
            m_events.append(QStringLiteral("save ") + proposed + QLatin1Char(' ') + filter);
            return saveAs;
        };
        w->openInstaller = [this](const QString& f) {
            m_events.append(QStringLiteral("open ") + f);
        };
        w->revealFile = [this](const QString& f) {
            m_events.append(QStringLiteral("reveal ") + f);
        };
        // Recorded instead of run, so the test process survives the path that installs and then
        // ends the program.
        w->endProgram = [this] { m_events.append(QStringLiteral("end")); };
        w->openWebPage = [this](const QUrl& page) {
            m_events.append(QStringLiteral("page ") + page.toString());
        };
    }

    std::function<void()> showMain() {
        // Stands for the main window; a "main" entry shows that the check handed control back to
        // it.
        return [this] { m_events.append(QStringLiteral("main")); };
    }

    TempDir m_downloads;
};

TEST_F(UpdateCheck, NothingNewShowsTheMainWindowAndTheButtonSaysSo) {
    // Offers exactly the running version, so nothing is newer.
    offer("version=" + RunningVersionText().toUtf8());
    EXPECT_FALSE(checkNow(showMain()));
    EXPECT_EQ(m_events, QStringList{QStringLiteral("main")});
    EXPECT_EQ(window(), nullptr);

    m_events.clear();
    // Points the site where nothing answers, so the manual check cannot reach it; it still brings
    // back the main window and says this is the latest version, without an icon.
    qputenv("VIDMORA_SITE", "http://127.0.0.1:1");
    CheckForUpdateNow(showMain());
    waitFor([&] { return m_events.size() >= 2; });
    EXPECT_EQ(m_events, QStringList({QStringLiteral("main"),
                                     QStringLiteral("message This is the latest version!")}));
    EXPECT_EQ(m_icons, QList<MessageIcon>{MessageIcon::None});
}

TEST_F(UpdateCheck, TheWindowShowsBothVersionsAndCancelShowsTheMainWindow) {
    // Taken as newer than the running version, so the window opens with both versions and with the
    // description from offer's default version file.
    offer("version=3.05");
    ASSERT_TRUE(checkNow(showMain()));
    EXPECT_TRUE(m_events.isEmpty());
    QPointer<frmUpdate> w = window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lblTip2->text(), QStringLiteral("Vidmora Update Wizard"));
    EXPECT_EQ(w->lblTip1->text(),
              QStringLiteral("Find new version. Would you like to download now?"));
    EXPECT_EQ(w->lblCurrentVersion->text(),
              QStringLiteral("Current version:") + RunningVersionText());
    EXPECT_EQ(w->lblNewVersion->text(), QStringLiteral("New version:3.05"));
    EXPECT_EQ(w->lblDescription->text(), QStringLiteral("Faster downloads"));
    EXPECT_EQ(w->btnDownload->text(), QStringLiteral("Download"));
    EXPECT_EQ(w->btnRemind->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(w->GGProgressBar1->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->size(), QSize(371, 202));

    // Cancel hands control to the main window at once, and the window is deleted later, which the
    // QPointer observes.
    w->btnRemind->click();
    EXPECT_EQ(m_events, QStringList{QStringLiteral("main")});
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }));

    // The close box at start-up must not leave the program without any window.
    m_events.clear();
    ASSERT_TRUE(checkNow(showMain()));
    // Closing through the close box must hand control back just as Cancel does.
    window()->close();
    EXPECT_EQ(m_events, QStringList{QStringLiteral("main")});
}

TEST_F(UpdateCheck, AVerifiedInstallerIsOfferedForInstall) {
    offerInstaller(installerBody());
    ASSERT_TRUE(checkNow(showMain()));
    frmUpdate* w = window();
    ASSERT_TRUE(w);
    const QString target = m_downloads.file(QStringLiteral("setup.deb"));
    record(w, target);
    QStringList box;
    QTimer poll;
    // The completion box runs its own modal loop, so only a timer firing inside that loop can read
    // its texts and press Ok, which is labelled Install.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!mb)
            return;
        box << mb->windowTitle() << mb->text() << mb->button(QMessageBox::Ok)->text()
            << mb->button(QMessageBox::Cancel)->text();
        EXPECT_EQ(mb->icon(), QMessageBox::Information);
        mb->button(QMessageBox::Ok)->click();
    });
    poll.start(20);

    w->btnDownload->click();
    // While the download runs, both buttons are disabled and the progress bar shows a percentage.
    EXPECT_FALSE(w->btnDownload->isEnabled());
    EXPECT_FALSE(w->btnRemind->isEnabled());
    EXPECT_TRUE(w->GGProgressBar1->isVisible());
    EXPECT_EQ(w->GGProgressBar1->format(), QStringLiteral("%p%"));
    ASSERT_TRUE(waitFor([&] { return m_events.contains(QStringLiteral("end")); }, 15000));
    EXPECT_EQ(box, QStringList({QStringLiteral("Update"), QStringLiteral("Download Completely!"),
                                QStringLiteral("Install"), QStringLiteral("Cancel")}));
    EXPECT_EQ(w->GGProgressBar1->value(), 100);
    // The save dialog proposes the installer's name in the app folder with a *.deb filter; after
    // Install, the saved file is opened and then the program ends.
    EXPECT_EQ(m_events, QStringList({QStringLiteral("save ") + m_app.folder() +
                                         QStringLiteral("vidmora-setup.deb *.deb"),
                                     QStringLiteral("open ") + target, QStringLiteral("end")}));
    EXPECT_EQ(m_downloads.read(QStringLiteral("setup.deb")), installerBody());
}

TEST_F(UpdateCheck, AnInstallerThatDoesNotMatchItsDigestIsRefusedAndRemoved) {
    // The served installer does not match the digest offered for it.
    offerInstaller("something else");
    ASSERT_TRUE(checkNow(showMain()));
    QPointer<frmUpdate> w = window();
    ASSERT_TRUE(w);
    const QString target = m_downloads.file(QStringLiteral("setup.deb"));
    record(w, target);
    w->askInstall = [this] {
        m_events.append(QStringLiteral("asked"));
        return true;
    };
    // Answers Yes to the offer of the web site, which yields the page event expected right after
    // the message.
    m_yesNo = MessageAnswer::Yes;
    w->btnDownload->click();
    ASSERT_TRUE(waitFor([&] { return m_events.contains(QStringLiteral("main")); }, 15000));
    ASSERT_EQ(m_events.size(), 4) << m_events.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(m_events[1].startsWith(
        QStringLiteral("message The downloaded file could not be verified")));
    EXPECT_EQ(m_events[2], QStringLiteral("page ") + m_server.address() + QLatin1Char('/'));
    EXPECT_TRUE(m_server.asked("/files/vidmora-setup.deb"));
    // Nothing under the installer's name, nor beside it, and the program goes on.
    EXPECT_TRUE(
        QDir(m_downloads.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }));
}

TEST_F(UpdateCheck, WithoutADigestAPlainHttpSiteCannotVouchForTheInstaller) {
    for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
        m_events.clear();
        m_yesNo = answer;
        offer("version=9.9.9"); // exactly the maker's keys: no digest
        m_server.set("/files/vidmora-setup.deb", {200, installerBody(), {}});
        ASSERT_TRUE(checkNow(showMain()));
        QPointer<frmUpdate> w = window();
        ASSERT_TRUE(w);
        record(w, m_downloads.file(QStringLiteral("setup.deb")));
        w->btnDownload->click();
        // Refused before the save dialog and before any byte of the installer.
        QStringList expected{
            QStringLiteral("message This update cannot be verified, so it will not be "
                           "downloaded.\r\nWould you like to open the web site instead?")};
        // Only Yes opens the site's front page; either answer ends with the main window.
        if (answer == MessageAnswer::Yes)
            expected << QStringLiteral("page ") + m_server.address() + QLatin1Char('/');
        expected << QStringLiteral("main");
        EXPECT_EQ(m_events, expected);
        EXPECT_FALSE(m_server.asked("/files/vidmora-setup.deb"));
        EXPECT_TRUE(waitFor([&] { return w.isNull(); }));
    }
}

TEST_F(UpdateCheck, TheDescriptionIsShownAsWritten) {
    // Markup and a bare ampersand that rich text would render or drop; seeing them verbatim, with
    // PlainText set, shows the label does not interpret the site's text.
    const QByteArray description = "<h1>Big</h1><font color=red size=6>red</font> a<b> & <x>";
    // The version file is replaced right after, so the description line comes only from the file
    // set below.
    offer("version=9.9.9", {});
    m_server.set("/qzrdata/version.ini",
                 {200, "[Update]\r\nversion=9.9.9\r\nDescription=" + description + "\r\n", {}});
    ASSERT_TRUE(checkNow(showMain()));
    frmUpdate* w = window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->lblDescription->text(), QString::fromUtf8(description));
    EXPECT_EQ(w->lblDescription->textFormat(), Qt::PlainText);
}

TEST_F(UpdateCheck, ACancelledSaveOrAFailedDownloadLeavesNothingBehind) {
    offerInstaller(installerBody());
    ASSERT_TRUE(checkNow(showMain()));
    frmUpdate* w = window();
    ASSERT_TRUE(w);
    // An empty save path counts as cancelled: the buttons come back, and no request reaches the
    // server.
    record(w, QString());
    const qsizetype before = m_server.requests.size();
    w->btnDownload->click();
    EXPECT_TRUE(w->btnDownload->isEnabled());
    EXPECT_TRUE(w->btnRemind->isEnabled());
    EXPECT_EQ(m_server.requests.size(), before);

    // A server error after a save path was chosen must leave no target file and must not end the
    // program.
    m_server.set("/files/vidmora-setup.deb", {500, "broken", {}});
    const QString target = m_downloads.file(QStringLiteral("setup.deb"));
    record(w, target);
    w->btnDownload->click();
    ASSERT_TRUE(waitFor([&] { return m_server.requests.size() > before; }));
    // Lets a late write or a late end show before the checks.
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(w->btnDownload->isEnabled());
    EXPECT_FALSE(m_events.contains(QStringLiteral("end")));
    w->close(); // still closable, and the main window comes back
    EXPECT_TRUE(m_events.contains(QStringLiteral("main")));
}

// The maker's site as the program meets it: https under a host name, with a certificate that a
// certificate authority in the system's store vouches for. Only a private network and mount
// namespace can give the test that: its own /etc/hosts and its own copy of the store. The
// second host stands for a mirror that the site's certificate does not speak for.
constexpr char SiteHost[] = "updates.vidmora.test";
constexpr char MirrorHost[] = "mirror.vidmora.test";

// Run through sh -c with the temporary folder first and the command to run after it. It brings up
// loopback, makes a test CA and a site certificate valid for both host names, and adds the CA to a
// copy of the system store. It then bind-mounts that copy and an extended hosts file over the
// originals, visible only in this namespace. exec hands over to the test binary, with the folder
// named in the environment.
constexpr char PrivateSiteScript[] = R"(set -e
dir=$1; shift
ip link set lo up
cd "$dir"
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $key -days 2 -subj "/CN=Vidmora Test CA" -keyout ca.key -out ca.pem 2>/dev/null
openssl req $key -subj "/CN=updates.vidmora.test" -keyout site.key -out site.csr 2>/dev/null
printf 'subjectAltName=DNS:updates.vidmora.test,DNS:mirror.vidmora.test\n' > site.ext
openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile site.ext -out site.pem 2>/dev/null
cp -rL /etc/ssl/certs certs
cp ca.pem certs/vidmora-test-ca.pem
ln -s vidmora-test-ca.pem "certs/$(openssl x509 -hash -noout -in ca.pem).0"
cat ca.pem >> certs/ca-certificates.crt
mount --bind certs /etc/ssl/certs
cp /etc/hosts hosts
printf '127.0.0.1 updates.vidmora.test mirror.vidmora.test\n' >> hosts
mount --bind hosts /etc/hosts
VIDMORA_TEST_PRIVATE_SITE=$dir exec "$@"
)";

// Where the certificates of the private site lie; empty outside its namespace.
QString privateSiteFolder() {
    // Only the script's last line sets this, so it tells the inner run from the outer one.
    return qEnvironmentVariable("VIDMORA_TEST_PRIVATE_SITE");
}

// Outside the namespace: runs the current test again inside a fresh one and reports its result.
void runInPrivateSite() {
    // Creating the namespaces through unshare needs root; without it the test is skipped, not
    // failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the https update site lives in a private network and mount "
                        "namespace (unshare --net --mount)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    TempDir dir;
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The second "sh" becomes $0, so the folder is $1, and after shift "$@" holds the executable
    // and a filter that selects only the current test.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("--"),
                 QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(PrivateSiteScript),
                 QStringLiteral("sh"), dir.path(), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QLatin1String(info->test_suite_name()), QLatin1String(info->name()))});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Kills the child after 180 s, so a hang fails the test instead of blocking it.
    if (!child.waitForFinished(180000))
        child.kill();
    child.waitForFinished(5000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 alone would also hold if the inner run skipped the test, so the output must show
    // one passed test and no skip.
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test")) &&
                !output.contains(QLatin1String("[  SKIPPED ]")))
        << output.toStdString();
}

class UpdateSite : public UpdateCheck {
protected:
    // True inside the private namespace, with the https site up and named by VIDMORA_SITE;
    // false outside, after the test ran inside one.
    bool inPrivateSite() {
        // Outside the namespace the outer run only delegates and returns false, so the test body
        // stops there.
        if (privateSiteFolder().isEmpty()) {
            runInPrivateSite();
            return false;
        }
        const QDir dir(privateSiteFolder());
        // Serves the certificate the script made and asks clients for no certificate of their own.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QFile cert(dir.filePath(QStringLiteral("site.pem")));
        QFile key(dir.filePath(QStringLiteral("site.key")));
        EXPECT_TRUE(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        tls.setLocalCertificate(QSslCertificate(&cert));
        tls.setPrivateKey(QSslKey(&key, QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_site = std::make_unique<TinyHttpServer>(tls);
        // From here on the program asks the https site under the site's host name.
        qputenv("VIDMORA_SITE", site().toUtf8());
        return true;
    }
    QString site(const char* host = SiteHost) const {
        // One server answers under either host name, since both resolve to loopback in this
        // namespace; the name only changes which host the URL claims.
        return m_site->address(QString::fromLatin1(host));
    }
    // Presses Download, saving to the downloads folder, and waits until the window has gone.
    void download(const QString& saveAs) {
        QPointer<frmUpdate> w = window();
        ASSERT_TRUE(w);
        record(w, saveAs);
        // Records the install question instead of asking; the wait ends once the window is
        // deleted, whichever path closed it.
        w->askInstall = [this] {
            m_events.append(QStringLiteral("asked"));
            return true;
        };
        w->btnDownload->click();
        ASSERT_TRUE(waitFor([&] { return w.isNull(); }, 20000))
            << m_events.join(QLatin1Char('|')).toStdString();
    }

    std::unique_ptr<TinyHttpServer> m_site;
};

TEST_F(UpdateSite, OverHttpsTheMakersOwnFormatIsInstalled) {
    if (!inPrivateSite())
        return;
    // No digest: the site's certificate vouches for the file and for the installer, also
    // through a redirect that stays on the site.
    offer("version=9.9.9", {}, m_site.get(), site() + QStringLiteral("/files/latest.deb"));
    m_site->set("/files/latest.deb", {302, {}, site().toUtf8() + "/files/vidmora-setup.deb"});
    m_site->set("/files/vidmora-setup.deb", {200, installerBody(), {}});
    ASSERT_TRUE(checkNow(showMain()));
    const QString target = m_downloads.file(QStringLiteral("latest.deb"));
    QPointer<frmUpdate> w = window();
    ASSERT_TRUE(w);
    record(w, target);
    w->askInstall = [this] {
        m_events.append(QStringLiteral("asked"));
        return true;
    };
    w->btnDownload->click();
    ASSERT_TRUE(waitFor([&] { return m_events.contains(QStringLiteral("end")); }, 20000))
        << m_events.join(QLatin1Char('|')).toStdString();
    // Over https with no digest, the install question comes between the save and the open.
    EXPECT_EQ(m_events, QStringList({QStringLiteral("save ") + m_app.folder() +
                                         QStringLiteral("latest.deb *.deb"),
                                     QStringLiteral("asked"), QStringLiteral("open ") + target,
                                     QStringLiteral("end")}));
    EXPECT_EQ(m_downloads.read(QStringLiteral("latest.deb")), installerBody());
}

TEST_F(UpdateSite, AnInstallerOffTheSitesHttpsIsRefusedUnfetched) {
    if (!inPrivateSite())
        return;
    // A plain server under the site's name: reachable, so a fetch would show.
    TinyHttpServer plain;
    // Reachable under the site's host name but over plain http, so any fetch from it would show in
    // its requests.
    plain.set("/files/vidmora-setup.deb", {200, installerBody(), {}});
    m_site->set("/files/vidmora-setup.deb", {200, installerBody(), {}});
    m_site->set("/files/moved.deb", {302,
                                     {},
                                     plain.address(QString::fromLatin1(SiteHost)).toUtf8() +
                                         "/files/vidmora-setup.deb"});
    m_site->set("/files/mirrored.deb",
                {302, {}, site(MirrorHost).toUtf8() + "/files/vidmora-setup.deb"});
    // Four ways off the site's https: plain http under the site's name, the mirror host directly,
    // and redirects from the site to each of those two. Every one must be refused before anything
    // is fetched.
    const QString installers[] = {
        plain.address(QString::fromLatin1(SiteHost)) + QStringLiteral("/files/vidmora-setup.deb"),
        site(MirrorHost) + QStringLiteral("/files/vidmora-setup.deb"),
        site() + QStringLiteral("/files/moved.deb"),
        site() + QStringLiteral("/files/mirrored.deb"),
    };
    m_yesNo = MessageAnswer::Yes;
    for (const QString& installer : installers) {
        SCOPED_TRACE(installer.toStdString());
        m_events.clear();
        m_site->requests.clear();
        offer("version=9.9.9", {}, m_site.get(), installer);
        ASSERT_TRUE(checkNow(showMain()));
        const QString target = m_downloads.file(QStringLiteral("setup.deb"));
        download(target);
        ASSERT_GE(m_events.size(), 3) << m_events.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(std::any_of(m_events.begin(), m_events.end(), [](const QString& e) {
            return e.startsWith(QStringLiteral("message This update cannot be verified"));
        })) << m_events.join(QLatin1Char('|')).toStdString();
        // Whatever came first, the flow ends with the site's front page, from the Yes answer, and
        // then the main window.
        EXPECT_EQ(m_events.mid(m_events.size() - 2),
                  QStringList({QStringLiteral("page ") + site() + QLatin1Char('/'),
                               QStringLiteral("main")}));
        // Neither the plain server nor the site's own installer path was asked, and nothing was
        // saved.
        EXPECT_TRUE(plain.requests.isEmpty());
        EXPECT_FALSE(m_site->asked("/files/vidmora-setup.deb"));
        EXPECT_FALSE(QFile::exists(target));
    }
}

TEST_F(UpdateSite, TheDescriptionFileFollowsNoRedirectToPlainHttpOffLoopback) {
    if (!inPrivateSite())
        return;
    struct Case {
        QString site;           // where the program asks
        QByteArray location;    // where that site sends it
        bool found;             // a newer version is found
        bool fromSiteOverHttps; // and vouched for by the site's certificate
    };
    const QByteArray elsewhere = "/qzrdata/elsewhere.ini";
    // From plain http on loopback, a redirect to the site's host name is refused, while one to the
    // same loopback address is followed. From the https site, only a redirect staying on the site
    // keeps the certificate's word; the mirror and plain loopback still find the version but vouch
    // for nothing.
    const Case cases[] = {
        {m_server.address(), m_server.address(QString::fromLatin1(SiteHost)).toUtf8() + elsewhere,
         false, false},
        {m_server.address(), m_server.address().toUtf8() + elsewhere, true, false},
        {site(), site().toUtf8() + elsewhere, true, true},
        {site(), site(MirrorHost).toUtf8() + elsewhere, true, false},
        // Plain http on loopback is still the program's own rule, but vouches for nothing.
        {site(), m_server.address().toUtf8() + elsewhere, true, false},
    };
    const QByteArray file = "[Update]\r\nversion=9.9.9\r\nDownloadURLQZR=x\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(
            (c.site + QStringLiteral(" -> ") + QString::fromUtf8(c.location)).toStdString());
        // Both servers get the same redirect and target, so each case depends only on which site
        // the program asks first.
        for (TinyHttpServer* server : {&m_server, m_site.get()}) {
            server->requests.clear();
            server->set("/qzrdata/version.ini", {302, {}, c.location});
            server->set(elsewhere, {200, file, {}});
        }
        qputenv("VIDMORA_SITE", c.site.toUtf8());
        UpdateOffer found;
        // queryNow runs the query without any window and fills found.
        EXPECT_EQ(queryNow(found), c.found);
        EXPECT_EQ(found.fromSiteOverHttps, c.fromSiteOverHttps);
        // A refused redirect must stop before the target is requested from either server.
        if (!c.found) {
            EXPECT_FALSE(m_server.asked(elsewhere));
            EXPECT_FALSE(m_site->asked(elsewhere));
        }
    }
}

} // namespace
