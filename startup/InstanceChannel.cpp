#include "startup/InstanceChannel.h"

#include "startup/PrivateFolder.h"

#include <QEventLoop>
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

bool InstanceChannel::ask(const QStringList& arguments, int timeoutMs) {
    const QString at = path();
    if (at.isEmpty())
        return false;
    // Events run while it waits: the answer may come from this very process's event loop (when
    // the caller is a test), and a window of this process may have to answer its display.
    QLocalSocket socket;
    QEventLoop loop;
    bool taken = false;
    QTimer retry;
    retry.setSingleShot(true);
    retry.setInterval(50);
    QObject::connect(&retry, &QTimer::timeout, &loop, [&] { socket.connectToServer(at); });
    bool connected = false;
    QObject::connect(&socket, &QLocalSocket::connected, &loop, [&] {
        connected = true;
        socket.write(encode(arguments));
    });
    // The running instance may be between taking the lock and opening its socket; once it has
    // taken the connection, an end without the answer is its refusal.
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &loop, [&] {
        if (connected)
            loop.quit();
        else if (socket.state() == QLocalSocket::UnconnectedState && !retry.isActive())
            retry.start();
    });
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        taken = socket.read(1) == QByteArray(1, kTaken);
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    socket.connectToServer(at);
    if (!taken)
        loop.exec();
    retry.stop();
    socket.disconnect(&loop);
    socket.abort();
    return taken;
}
