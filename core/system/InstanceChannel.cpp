#include "core/system/InstanceChannel.h"

#include "core/settings/PrivateFolder.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

// A request is a 32-bit big-endian length, then that many bytes: the arguments in UTF-8, each
// ended by a zero byte. The running instance answers with one byte once it has acted on them.

namespace {

constexpr char kTaken = '\1';

QByteArray encode(const QStringList& arguments) {
    QByteArray body;
    for (const QString& argument : arguments)
        body += argument.toUtf8() + '\0';
    QByteArray request(4, '\0');
    qToBigEndian(quint32(body.size()), request.data());
    return request + body;
}

} // namespace

// Refuses peers of another user before a byte is read from them.
class InstanceChannel::Server : public QLocalServer {
public:
    using QLocalServer::QLocalServer;

protected:
    void incomingConnection(quintptr descriptor) override {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            credentials.uid != ::getuid()) {
            ::close(int(descriptor));
            return;
        }
        QLocalServer::incomingConnection(descriptor);
    }
};

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel() {
    if (m_server)
        m_server->close(); // removes the socket file
}

QString InstanceChannel::path() {
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance");
}

bool InstanceChannel::listen(QString* error) {
    if (isListening())
        return true;
    const QString at = path();
    if (at.isEmpty()) {
        if (error)
            *error = QStringLiteral("no usable runtime folder");
        return false;
    }
    // Only the holder of the instance lock gets here, so a socket already there is a dead run's.
    QLocalServer::removeServer(at);
    auto* server = new Server(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(at)) {
        if (error)
            *error = server->errorString();
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::onNewConnection);
    return true;
}

bool InstanceChannel::isListening() const {
    return m_server && m_server->isListening();
}

void InstanceChannel::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void InstanceChannel::onReadyRead(QLocalSocket* socket) {
    if (socket->property("taken").toBool() || socket->bytesAvailable() < 4)
        return;
    QByteArray head = socket->peek(4);
    const qint64 length = qFromBigEndian<quint32>(head.constData());
    if (length > kMaxRequest) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + length)
        return;
    socket->read(4);
    const QByteArray body = socket->read(length);
    socket->setProperty("taken", true);
    QStringList arguments;
    for (const QByteArray& argument : body.split('\0').mid(0, body.count('\0')))
        arguments << QString::fromUtf8(argument);
    emit requested(arguments);
    socket->write(&kTaken, 1);
    socket->flush();
    socket->disconnectFromServer();
}

InstanceRequest* InstanceChannel::ask(const QStringList& arguments, int timeoutMs) {
    return new InstanceRequest(path(), arguments, timeoutMs);
}

InstanceRequest::InstanceRequest(const QString& path, const QStringList& arguments, int timeoutMs)
    : m_socket(new QLocalSocket(this)), m_path(path), m_request(encode(arguments)) {
    // The answer always comes from the event loop, never from inside ask: it may come from this
    // very process (when the caller is a test), and the caller connects to it after ask returns.
    if (m_path.isEmpty()) {
        QTimer::singleShot(0, this, [this] { finish(false); });
        return;
    }
    auto* retry = new QTimer(this);
    retry->setSingleShot(true);
    retry->setInterval(50);
    connect(retry, &QTimer::timeout, this, &InstanceRequest::connectNow);
    connect(m_socket, &QLocalSocket::connected, this, [this] {
        m_connected = true;
        m_socket->write(m_request);
    });
    // The running instance may be between taking the lock and opening its socket; once it has
    // taken the connection, an end without the answer is its refusal.
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this, retry] {
        if (m_connected)
            finish(false);
        else if (m_socket->state() == QLocalSocket::UnconnectedState && !retry->isActive())
            retry->start();
    });
    connect(m_socket, &QLocalSocket::readyRead, this,
            [this] { finish(m_socket->read(1) == QByteArray(1, kTaken)); });
    QTimer::singleShot(timeoutMs, this, [this] { finish(false); });
    QTimer::singleShot(0, this, &InstanceRequest::connectNow);
}

void InstanceRequest::connectNow() {
    if (!m_done)
        m_socket->connectToServer(m_path);
}

void InstanceRequest::finish(bool taken) {
    if (m_done)
        return;
    m_done = true;
    m_socket->disconnect(this);
    m_socket->abort();
    emit answered(taken);
    deleteLater();
}
