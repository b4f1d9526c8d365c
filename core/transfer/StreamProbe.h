#pragma once

#include "core/transfer/StreamPlaylist.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class StreamTracker;

// The size probe of a stream: reads the playlist the way the browser did (its Referer,
// User-Agent and, to its own host only, its cookie), parses it, and for a master playlist also
// reads the highest variant, which gives the duration and whether the stream is live. What it
// learnt goes to the tracker. One probe at a time per instance.
class StreamProbe : public QObject {
    Q_OBJECT

public:
    // A playlist larger than this is not one a player would read.
    static constexpr qint64 kMaxPlaylistBytes = 4 * 1024 * 1024;
    static constexpr int kTimeoutMs = 20000;

    // Without a manager the instance makes its own. The tracker must outlive the probe.
    explicit StreamProbe(StreamTracker& tracker, QObject* parent = nullptr,
                         QNetworkAccessManager* manager = nullptr);

    void start(const QString& address);
    QString address() const { return m_address; }
    bool isRunning() const { return m_reply != nullptr; }

signals:
    // Raised once per start, after the call returned. An invalid info: the address gave no
    // playlist that can be read.
    void finished(const QString& address, const StreamInfo& info);

private:
    void fetch(const QString& address);
    void onFinished();
    void done(const StreamInfo& info);

    StreamTracker& m_tracker;
    QNetworkAccessManager* m_manager;
    QPointer<QNetworkReply> m_reply;
    QString m_address;
    StreamInfo m_master; // valid while the variant of a master is read
};
