#pragma once

#include "FrameReader.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// A local stream socket at "<runtime folder>/<pid>/<name>" through which other processes of the
// same user hand texts to this process (the capture helper, a browser bridge, tests). Each
// connection carries framed texts (FrameReader); they are delivered in order on this thread.
//
// Connections whose peer runs under another user id are closed before anything is read. A frame
// longer than FrameReader::kMaxFrame closes its connection; the texts before it are delivered.
// The texts of one connection are delivered one after the other, a burst of them in turns of the
// event loop so that it never holds up the rest of the program: a text of another connection may
// come between two of them, and a handler of textReceived that lets events run may receive texts
// of other connections meanwhile, not of its own.
class PacketEndpoint : public QObject {
    Q_OBJECT
public:
    explicit PacketEndpoint(const QString& name, QObject* parent = nullptr);
    ~PacketEndpoint() override;

    // Creates the socket; false (error says why) when the runtime folder is not usable or the
    // socket cannot be created.
    bool open(QString* error = nullptr);
    bool isOpen() const;
    QString path() const { return m_path; }

    // Closes, without reading what they still hold, the connections whose peer process has
    // ended. Called after the capture helper has been stopped so nothing of it arrives later.
    void closeConnectionsOfEndedPeers();

    int connectionCount() const { return static_cast<int>(m_clients.size()); }

    // While textReceived is being handled: the process that sent the text (0 when unknown).
    // 0 outside the handling.
    qint64 deliveringPeer() const { return m_deliveringPeer; }

signals:
    void textReceived(const QByteArray& text);

private:
    class Server;
    struct Client {
        FrameReader reader;
        QList<QByteArray> queue;
        qint64 peerPid = 0;
        // From the first text of a burst to its last, across the turns of the event loop.
        bool delivering = false;
        bool invalid = false;
    };
    // The most texts handed on in one turn of the event loop; a burst goes on in later turns.
    static constexpr int kTextsPerTurn = 64;

    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    void deliver(QLocalSocket* socket);
    void drop(QLocalSocket* socket);

    QString m_name;
    QString m_path;
    Server* m_server = nullptr;
    QHash<QLocalSocket*, Client> m_clients;
    qint64 m_deliveringPeer = 0;
};
