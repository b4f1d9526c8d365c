#pragma once

#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "core/system/UpdateCheck.h"
#include "tests/fixtures/TestSupport.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslConfiguration>
#include <QSslServer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace updatetest {

// The checks answer from the event loop; these wait for the answer (false without one).
inline bool queryNow(UpdateOffer& found) {
    std::optional<bool> answer;
    QueryNewVersion([&](bool isNew, const UpdateOffer& offer) {
        answer = isNew;
        found = offer;
    });
    testsupport::waitFor([&] { return answer.has_value(); }, 90000);
    return answer.value_or(false);
}

// A minimal web server on loopback: one answer per path, one request per connection. With a TLS
// configuration it speaks https.
class TinyHttpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray location; // sent as "Location:" when not empty
    };

    explicit TinyHttpServer(const std::optional<QSslConfiguration>& tls = std::nullopt) {
        if (tls) {
            auto* server = new QSslServer;
            server->setSslConfiguration(*tls);
            m_server.reset(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        m_server->listen(QHostAddress::LocalHost);
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                if (socket->bytesAvailable() > 0)
                    answer(socket);
            }
        });
    }

    // The server's address under a host name (the loopback address unless told otherwise).
    QString address(const QString& host = QStringLiteral("127.0.0.1")) const {
        return QStringLiteral("%1://%2:%3")
            .arg(qobject_cast<QSslServer*>(m_server.get()) ? QStringLiteral("https")
                                                           : QStringLiteral("http"),
                 host)
            .arg(m_server->serverPort());
    }
    void set(const QByteArray& path, Answer a) { m_answers[path] = std::move(a); }
    QList<QByteArray> requests; // request heads, in order
    bool asked(const QByteArray& path) const {
        return std::any_of(requests.begin(), requests.end(), [&](const QByteArray& head) {
            return head.split(' ').value(1) == path;
        });
    }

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
        const Answer a = found != m_answers.end() ? found->second : Answer{404, "missing", {}};
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(a.status) +
                           " X\r\nContent-Length: " + QByteArray::number(a.body.size()) +
                           "\r\nConnection: close\r\n";
        if (!a.location.isEmpty())
            reply += "Location: " + a.location + "\r\n";
        socket->write(reply + "\r\n" + a.body);
        socket->disconnectFromHost();
    }

    std::unique_ptr<QTcpServer> m_server;
    std::map<QByteArray, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

// The program folder, the maker's site (a loopback server) and the user's messages, set up anew
// for each test; what the program said is recorded.
class UpdateSiteFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setAppPath(m_app.path());
        m_oldSite = qgetenv("VIDMORA_SITE");
        qputenv("VIDMORA_SITE", m_server.address().toUtf8());
        m_previous = setUserMessageHandler([this](const UserMessage& m) {
            m_events.append(QStringLiteral("message ") + m.text);
            m_icons.append(m.icon);
            return m.buttons == MessageButtons::YesNo ? m_yesNo : MessageAnswer::Ok;
        });
    }
    void TearDown() override {
        setUserMessageHandler(m_previous);
        qputenv("VIDMORA_SITE", m_oldSite);
        setAppPath(QString());
    }

    // A description file as the maker writes it, on the given site (the loopback one unless
    // told otherwise), naming the installer at installerAt.
    void offer(const QByteArray& versionLine, const QByteArray& extra = {},
               TinyHttpServer* site = nullptr, const QString& installerAt = QString()) {
        const QString installer =
            installerAt.isEmpty() ? m_server.address() + QStringLiteral("/files/vidmora-setup.deb")
                                  : installerAt;
        (site ? site : &m_server)
            ->set("/qzrdata/version.ini",
                  {200,
                   "[Update]\r\n" + versionLine + "\r\nDownloadURLQZR=" + installer.toUtf8() +
                       "\r\n" + "Description=Faster downloads\r\n" + extra,
                   {}});
    }

    testsupport::TempDir m_app;
    TinyHttpServer m_server;
    QByteArray m_oldSite;
    UserMessageHandler m_previous;
    QStringList m_events;
    QList<MessageIcon> m_icons;
    MessageAnswer m_yesNo = MessageAnswer::No;
};

} // namespace updatetest
