/*
 * Serves one named local socket in a folder of the running process and turns what its clients send
 * into textReceived signals. Each connection has its own FrameReader and queue. deliver emits
 * queued texts one at a time and hands the rest to a later turn after kTextsPerTurn. A connection
 * is dropped once its stream is invalid, or once it has disconnected and no delivery is under way.
 */
#include "PacketEndpoint.h"

#include "RuntimeFolder.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SO_PEERCRED gives the peer's pid, uid and gid as they were at connect time; the function returns
// false when the lookup fails.
bool peerCredentials(qintptr fd, ucred& credentials) {
    socklen_t size = sizeof credentials;
    return ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
}

} // namespace

// Refuses peers of another user before Qt reads a byte from them.
class PacketEndpoint::Server : public QLocalServer {
public:
    using QLocalServer::QLocalServer;

protected:
    void incomingConnection(quintptr descriptor) override {
        ucred credentials{};
        // A failed lookup is refused the same way as a foreign user; the descriptor is closed
        // here, so Qt never wraps it in a socket.
        if (!peerCredentials(static_cast<qintptr>(descriptor), credentials) ||
            credentials.uid != ::getuid()) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        QLocalServer::incomingConnection(descriptor);
    }
};

PacketEndpoint::PacketEndpoint(const QString& name, QObject* parent)
    : QObject(parent), m_name(name) {}

PacketEndpoint::~PacketEndpoint() {
    // Sockets are disconnected first, so their signals during teardown cannot reach an endpoint
    // that is half destroyed.
    for (auto it = m_clients.keyBegin(); it != m_clients.keyEnd(); ++it)
        (*it)->disconnect(this);
    if (m_server) {
        m_server->close();                      // removes the socket file
        QDir().rmdir(QFileInfo(m_path).path()); // the process folder, when nothing else is left
    }
}

bool PacketEndpoint::open(QString* error) {
    if (isOpen())
        return true;
    static bool swept = false;
    if (!swept) {
        swept = true;
        removeStaleEndpointFolders(); // left by runs that ended without cleaning up
    }
    QString folder = processEndpointFolder(error);
    if (folder.isEmpty())
        return false;
    m_path = folder + QLatin1Char('/') + m_name;
    QLocalServer::removeServer(m_path);
    auto* server = new Server(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        if (error)
            *error = server->errorString();
        // On failure the server is deleted and m_server stays null, so open may be called again.
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &PacketEndpoint::onNewConnection);
    return true;
}

bool PacketEndpoint::isOpen() const {
    return m_server && m_server->isListening();
}

void PacketEndpoint::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        Client client;
        ucred credentials{};
        if (peerCredentials(socket->socketDescriptor(), credentials))
            client.peerPid = credentials.pid;
        m_clients.insert(socket, client);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // Bytes may still wait in the socket's buffer; deliver them before letting go.
            onReadyRead(socket);
            auto it = m_clients.find(socket);
            // While a delivery is under way the drop is left to deliver, which finds the socket no
            // longer connected when it ends.
            if (it != m_clients.end() && !it->delivering)
                drop(socket);
        });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void PacketEndpoint::onReadyRead(QLocalSocket* socket) {
    auto it = m_clients.find(socket);
    if (it == m_clients.end() || it->delivering)
        return; // the delivery under way picks the new bytes up
    // The flag keeps a connection to one delivery at a time, and it stays set while a continuation
    // is queued.
    it->delivering = true;
    deliver(socket);
}

void PacketEndpoint::deliver(QLocalSocket* socket) {
    QPointer<PacketEndpoint> self(this);
    QPointer<QLocalSocket> alive(socket);
    for (int delivered = 0;; ++delivered) {
        auto it = m_clients.find(socket);
        // Once the stream turns invalid nothing more is read, but texts queued before that point
        // are still delivered.
        if (!it->invalid && socket->bytesAvailable() > 0)
            it->invalid = !it->reader.feed(socket->readAll(), it->queue);
        if (it->queue.isEmpty())
            break;
        // The queued continuation runs only while the endpoint, its context object, still exists
        // and the socket is still a client.
        if (delivered == kTextsPerTurn) {
            QMetaObject::invokeMethod(
                this,
                [this, alive] {
                    if (alive && m_clients.contains(alive))
                        deliver(alive);
                },
                Qt::QueuedConnection);
            return;
        }
        QByteArray text = it->queue.takeFirst();
        // A handler that lets events run may be handed texts of other connections meanwhile.
        const qint64 outerPeer = m_deliveringPeer;
        // m_deliveringPeer names the sender of the text being emitted; the outer value is restored
        // afterwards for nested deliveries.
        m_deliveringPeer = it->peerPid;
        emit textReceived(text);
        if (!self)
            return; // the endpoint went away inside a handler
        m_deliveringPeer = outerPeer;
        if (!alive || !m_clients.contains(socket))
            return; // the connection went away inside a handler
    }
    auto it = m_clients.find(socket);
    it->delivering = false;
    if (it->invalid || socket->state() != QLocalSocket::ConnectedState)
        drop(socket);
}

void PacketEndpoint::drop(QLocalSocket* socket) {
    // A second drop of the same socket does nothing. deleteLater is used because drop can run
    // inside the socket's own signal.
    if (!m_clients.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void PacketEndpoint::closeConnectionsOfEndedPeers() {
    const QList<QLocalSocket*> sockets = m_clients.keys();
    for (QLocalSocket* socket : sockets) {
        qint64 pid = m_clients.value(socket).peerPid;
        // Signal 0 only tests the pid, and only ESRCH counts as ended, so a live process of
        // another user keeps its connection; a pid of 0 or below is never tested.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            drop(socket);
    }
}
