#pragma once

#include "core/monitor/OfferRules.h"
#include "core/transfer/ByteCount.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <functional>

class DownloaderIII;
class OfferRegistry;
class QTimer;
class StreamProbe;
class StreamTracker;
struct StreamInfo;

// The way from a detected address to an offer: the size probes, the minimum size and the repeat
// suppression. An address that passes is handed on through offerReady, whose receiver opens the
// offer window.
//
// Every address detected gets its probe: addresses wait in turn for one of the probes, and a
// probe takes the next address only once it has ended (with a size, an error, or its deadline).
class OfferCenter : public QObject {
    Q_OBJECT

public:
    // `PopURLS`: the addresses now on offer, which are not probed again. Not owned.
    explicit OfferCenter(OfferRegistry& PopURLS, QObject* parent = nullptr);
    ~OfferCenter() override;

    // The settings read for each probed size: "Enable Advertising Filter" and "FileSize" (seconds).
    std::function<bool()> advertisingFilter = [] { return true; };
    std::function<double()> minimumSeconds = [] { return 8.0; };
    // The request filter of the detection lists; true drops the address.
    std::function<bool(const QString&)> filter;

    // Asks a probe for the size of the address, unless it is filtered, already on offer or
    // already waiting for or in a probe. For an RTMP address (a play path given) the size, −1,
    // arrives inside this call when a probe is free.
    void PopDownloadWindow(const QString& strURL, const QString& RtmpPlayPath);
    // Opens an offer for a probed size unless it is too small, its address is on offer, or it was
    // offered just before.
    void JudgeFileSize(ByteCount FileSize, const QString& strURL, const QString& RtmpPlayPath);

    // Where stream playlists are looked up and recorded; the program's own by default.
    void setStreamTracker(StreamTracker& streams) { m_streams = &streams; }

    // Probes at once; further addresses wait.
    static constexpr int ProbeCount = 5;
    // Addresses waiting for a probe; beyond it the oldest waiting one is given up.
    static constexpr qsizetype kWaitingCapacity = 1000;
    // A probe whose server has not answered its headers by then is given up.
    static constexpr int kProbeDeadlineMs = 30000;
    // Playlists of one host waiting for the one being read.
    static constexpr qsizetype kStreamsWaitingPerHost = 100;

    DownloaderIII* probe(int index) const { return m_slots[size_t(index)].probe; }
    // Probes started since the program began.
    int probesStarted() const { return m_probesStarted; }
    qsizetype waitingCount() const { return qsizetype(m_waiting.size()); }

    RecentOffers Recent;

signals:
    void offerReady(ByteCount FileSize, const QString& strURL, const QString& RtmpPlayPath);

private:
    struct Waiting {
        QString url;
        QString playPath;
    };
    struct Slot {
        DownloaderIII* probe = nullptr;
        QTimer* deadline = nullptr;
        int activeRequests = 0;
        bool busy = false;
        QString url;
    };

    void startProbes();
    void scheduleStart();
    void probeAnswered(int index);
    void probeEnded(int index);
    void requestsIdle(int index);
    // Playlists of one host are read one after the other: a player asks for the variant right
    // after its master, and the variant is known as part of the master's stream only once the
    // master has been read.
    void probeStream(const QString& strURL);
    void streamProbed(StreamProbe* probe, const QString& strURL, const StreamInfo& info);

    OfferRegistry& m_popUrls;
    std::array<Slot, ProbeCount> m_slots{};
    std::deque<Waiting> m_waiting;
    QSet<QString> m_queued; // waiting or in a probe
    bool m_starting = false;
    bool m_startScheduled = false;
    int m_probesStarted = 0;
    StreamTracker* m_streams;
    QHash<QString, StreamProbe*> m_streamProbes;  // by host: the probe reading its playlist
    QHash<QString, QStringList> m_streamsWaiting; // by host: playlists to read after it
};
