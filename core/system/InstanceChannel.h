#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalSocket;
class InstanceRequest;

// How a later start of the program reaches the running instance: a local stream socket in the
// user's private runtime folder, open only to processes of the same user. A later start hands over
// its command-line arguments (none: the running program is to show itself) and ends once the
// running instance has taken them.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(QObject* parent = nullptr);
    ~InstanceChannel() override;

    // For the running instance, which holds the single-instance lock: creates the socket, in place
    // of any a previous run left behind. False (error says why) when that is not possible.
    bool listen(QString* error = nullptr);
    bool isListening() const;

    // For a later start: hands the arguments to the running instance. The request answers once,
    // from the event loop: taken when the running instance has taken them, false when none
    // answered within the bound. It then deletes itself.
    static InstanceRequest* ask(const QStringList& arguments, int timeoutMs = 5000);

    // The socket's place; empty without a usable runtime folder.
    static QString path();

    // The largest request taken; a longer one closes its connection unread.
    static constexpr qint64 kMaxRequest = 256 * 1024;

signals:
    // A later start asked; arguments as it was given them.
    void requested(const QStringList& arguments);

private:
    class Server;
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    Server* m_server = nullptr;
};

// One later start's request to the running instance (see InstanceChannel::ask).
class InstanceRequest : public QObject {
    Q_OBJECT
public:
    InstanceRequest(const QString& path, const QStringList& arguments, int timeoutMs);

signals:
    void answered(bool taken);

private:
    void connectNow();
    void finish(bool taken);

    QLocalSocket* m_socket;
    QString m_path;
    QByteArray m_request;
    bool m_connected = false;
    bool m_done = false;
};
