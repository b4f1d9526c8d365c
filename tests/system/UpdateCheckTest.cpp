#include "system/UpdateCheck.h"
#include "system/CheckUpdate.h"
#include "system/frmUpdate.h"

#include "startup/AppPath.h"
#include "startup/UserMessage.h"
#include "tests/fixtures/TestSupport.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>

using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// A minimal web server on loopback: one answer per path, one request per connection.
class TinyHttpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    TinyHttpServer() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString address() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    void set(const QByteArray& path, Answer a) { m_answers[path] = std::move(a); }
    QList<QByteArray> requests; // request heads, in order

private:
    void answer(QTcpSocket* socket) {
        QByteArray& head = m_pending[socket];
        head += socket->readAll();
        if (!head.contains("\r\n\r\n"))
            return;
        requests.append(head);
        const QByteArray path = head.split(' ').value(1);
        m_pending.remove(socket);
        const auto found = m_answers.find(path);
        const Answer a = found != m_answers.end() ? found->second : Answer{404, "missing"};
        socket->write("HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Length: " +
                      QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    std::map<QByteArray, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

QByteArray installerBody() {
    QByteArray body(1 << 20, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7);
    return body;
}

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        setAppPath(m_app.path());
        m_oldSite = qgetenv("VIDMORA_SITE");
        qputenv("VIDMORA_SITE", m_server.address().toUtf8());
        m_previous = setUserMessageHandler([this](const UserMessage& m) {
            m_events.append(QStringLiteral("message ") + m.text);
            m_icons.append(m.icon);
            return MessageAnswer::Ok;
        });
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<frmUpdate*>(w))
                delete w;
        setUserMessageHandler(m_previous);
        qputenv("VIDMORA_SITE", m_oldSite);
        setAppPath(QString());
    }

    void offer(const QByteArray& versionLine, const QByteArray& extra = {}) {
        m_server.set("/qzrdata/version.ini",
                     {200, "[Update]\r\n" + versionLine + "\r\nDownloadURLQZR=" +
                               m_server.address().toUtf8() + "/files/vidmora-setup.deb\r\n" +
                               "Description=Faster downloads\r\n" + extra});
    }

    void offerInstaller(const QByteArray& digestOf) {
        offer("version=9.9.9",
              "SHA256=" + QCryptographicHash::hash(digestOf, QCryptographicHash::Sha256).toHex() +
                  "\r\n");
        m_server.set("/files/vidmora-setup.deb", {200, installerBody()});
    }

    frmUpdate* window() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<frmUpdate*>(w); f && f->isVisible())
                return f;
        return nullptr;
    }

    // Replaces the desktop seams with recorders; the save dialog answers with saveAs.
    void record(frmUpdate* w, const QString& saveAs) {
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
        w->endProgram = [this] { m_events.append(QStringLiteral("end")); };
    }

    std::function<void()> showMain() {
        return [this] { m_events.append(QStringLiteral("main")); };
    }

    TempDir m_app;
    TempDir m_downloads;
    TinyHttpServer m_server;
    QByteArray m_oldSite;
    UserMessageHandler m_previous;
    QStringList m_events;
    QList<MessageIcon> m_icons;
};

TEST_F(UpdateCheck, OnlyTheExactRunningVersionTextIsNotNew) {
    const QByteArray running = RunningVersionText().toUtf8();
    EXPECT_EQ(RunningVersionText(), QStringLiteral("%1.%2.%3")
                                        .arg(VIDMORA_VERSION_MAJOR)
                                        .arg(VIDMORA_VERSION_MINOR)
                                        .arg(VIDMORA_VERSION_PATCH));
    struct Case {
        QByteArray line;
        bool isNew;
    };
    const Case cases[] = {
        {"version=" + running, false},
        {"version=\"" + running + " \"", true}, // a trailing blank kept by the quotes
        {"version=0.0.1", true},                // older counts too
        {"version=" + running + ".0", true},    // written differently
        {"Version=V" + running, true},          // the key ignores case, the value does not
        {"version=", false},
        {"other=1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        offer(c.line, "SHA256=abc\r\n");
        UpdateOffer found;
        EXPECT_EQ(QueryNewVersion(found), c.isNew);
        EXPECT_EQ(QFile::exists(m_app.file(QStringLiteral("version.ini"))), !c.isNew);
        if (c.isNew) {
            EXPECT_EQ(found.downloadURL,
                      m_server.address() + QStringLiteral("/files/vidmora-setup.deb"));
            EXPECT_EQ(found.description, QStringLiteral("Faster downloads"));
            EXPECT_EQ(found.sha256, QStringLiteral("abc"));
        } else {
            EXPECT_TRUE(found.version.isEmpty());
        }
    }
    // Each check asks the server itself, past any cache.
    ASSERT_FALSE(m_server.requests.isEmpty());
    EXPECT_TRUE(m_server.requests.last().toLower().contains("cache-control: no-cache"));
}

TEST_F(UpdateCheck, NoDescriptionFileMeansNoNewVersion) {
    UpdateOffer found;
    EXPECT_FALSE(QueryNewVersion(found)); // 404
    EXPECT_FALSE(QFile::exists(m_app.file(QStringLiteral("version.ini"))));

    qputenv("VIDMORA_SITE", "http://127.0.0.1:1"); // nobody listens: no connection
    EXPECT_FALSE(QueryNewVersion(found));
}

TEST_F(UpdateCheck, UpdateFilesComeOverHttpsOrFromLoopbackOnly) {
    for (const char* a : {"https://www.vidmora.example/x", "http://127.0.0.1:8080/x",
                          "http://127.1.2.3/x", "http://[::1]:80/x", "http://localhost/x"})
        EXPECT_TRUE(isTrustedUpdateAddress(QUrl(QString::fromLatin1(a)))) << a;
    for (const char* a : {"http://www.vidmora.example/x", "http://192.0.2.1/x", "ftp://127.0.0.1/x",
                          "file:///tmp/x", "", "http://127.0.0.1.example/x"})
        EXPECT_FALSE(isTrustedUpdateAddress(QUrl(QString::fromLatin1(a)))) << a;

    qputenv("VIDMORA_SITE", "http://192.0.2.1");
    UpdateOffer found;
    EXPECT_FALSE(QueryNewVersion(found)); // refused before any traffic
}

TEST_F(UpdateCheck, NothingNewShowsTheMainWindowAndTheButtonSaysSo) {
    offer("version=" + RunningVersionText().toUtf8());
    EXPECT_FALSE(CheckUpdate(showMain()));
    EXPECT_EQ(m_events, QStringList{QStringLiteral("main")});
    EXPECT_EQ(window(), nullptr);

    m_events.clear();
    qputenv("VIDMORA_SITE", "http://127.0.0.1:1");
    CheckForUpdateNow(showMain());
    EXPECT_EQ(m_events, QStringList({QStringLiteral("main"),
                                     QStringLiteral("message This is the latest version!")}));
    EXPECT_EQ(m_icons, QList<MessageIcon>{MessageIcon::None});
}

TEST_F(UpdateCheck, TheWindowShowsBothVersionsAndCancelShowsTheMainWindow) {
    offer("version=3.05");
    ASSERT_TRUE(CheckUpdate(showMain()));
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

    w->btnRemind->click();
    EXPECT_EQ(m_events, QStringList{QStringLiteral("main")});
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }));

    // The close box at start-up must not leave the program without any window.
    m_events.clear();
    ASSERT_TRUE(CheckUpdate(showMain()));
    window()->close();
    EXPECT_EQ(m_events, QStringList{QStringLiteral("main")});
}

TEST_F(UpdateCheck, AVerifiedInstallerIsOfferedForInstall) {
    offerInstaller(installerBody());
    ASSERT_TRUE(CheckUpdate(showMain()));
    frmUpdate* w = window();
    ASSERT_TRUE(w);
    const QString target = m_downloads.file(QStringLiteral("setup.deb"));
    record(w, target);
    QStringList box;
    QTimer poll;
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
    EXPECT_FALSE(w->btnDownload->isEnabled());
    EXPECT_FALSE(w->btnRemind->isEnabled());
    EXPECT_TRUE(w->GGProgressBar1->isVisible());
    EXPECT_EQ(w->GGProgressBar1->format(), QStringLiteral("%p%"));
    ASSERT_TRUE(waitFor([&] { return m_events.contains(QStringLiteral("end")); }, 15000));
    EXPECT_EQ(box, QStringList({QStringLiteral("Update"), QStringLiteral("Download Completely!"),
                                QStringLiteral("Install"), QStringLiteral("Cancel")}));
    EXPECT_EQ(w->GGProgressBar1->value(), 100);
    EXPECT_EQ(m_events, QStringList({QStringLiteral("save ") + m_app.folder() +
                                         QStringLiteral("vidmora-setup.deb *.deb"),
                                     QStringLiteral("open ") + target, QStringLiteral("end")}));
    EXPECT_EQ(m_downloads.read(QStringLiteral("setup.deb")), installerBody());
}

TEST_F(UpdateCheck, AnInstallerThatDoesNotMatchIsOnlyRevealed) {
    for (const QByteArray& digestOf : {QByteArray("something else"), QByteArray()}) {
        SCOPED_TRACE(digestOf.constData());
        m_events.clear();
        if (digestOf.isEmpty()) {
            offer("version=9.9.9"); // no digest published at all
            m_server.set("/files/vidmora-setup.deb", {200, installerBody()});
        } else {
            offerInstaller(digestOf);
        }
        ASSERT_TRUE(CheckUpdate(showMain()));
        frmUpdate* w = window();
        ASSERT_TRUE(w);
        const QString target = m_downloads.file(QStringLiteral("setup.deb"));
        record(w, target);
        w->askInstall = [this] {
            m_events.append(QStringLiteral("asked"));
            return true;
        };
        w->btnDownload->click();
        ASSERT_TRUE(waitFor([&] { return m_events.contains(QStringLiteral("end")); }, 15000));
        ASSERT_EQ(m_events.size(), 4) << m_events.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(m_events[1].startsWith(
            QStringLiteral("message The downloaded file could not be verified")));
        EXPECT_EQ(m_events[2], QStringLiteral("reveal ") + target);
        delete w;
    }
}

TEST_F(UpdateCheck, ACancelledSaveOrAFailedDownloadLeavesNothingBehind) {
    offerInstaller(installerBody());
    ASSERT_TRUE(CheckUpdate(showMain()));
    frmUpdate* w = window();
    ASSERT_TRUE(w);
    record(w, QString());
    const qsizetype before = m_server.requests.size();
    w->btnDownload->click();
    EXPECT_TRUE(w->btnDownload->isEnabled());
    EXPECT_TRUE(w->btnRemind->isEnabled());
    EXPECT_EQ(m_server.requests.size(), before);

    m_server.set("/files/vidmora-setup.deb", {500, "broken"});
    const QString target = m_downloads.file(QStringLiteral("setup.deb"));
    record(w, target);
    w->btnDownload->click();
    ASSERT_TRUE(waitFor([&] { return m_server.requests.size() > before; }));
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_FALSE(w->btnDownload->isEnabled());
    EXPECT_FALSE(m_events.contains(QStringLiteral("end")));
    w->close(); // still closable, and the main window comes back
    EXPECT_TRUE(m_events.contains(QStringLiteral("main")));
}

} // namespace
