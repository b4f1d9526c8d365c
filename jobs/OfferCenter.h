#pragma once

#include "download/ByteCount.h"
#include "download/CQueueCurrency.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class DownloaderIII;
class OfferRegistry;
class StreamProbe;
class StreamTracker;
struct StreamInfo;

// The way from a detected address to an offer: the five size probes used in turn, the minimum
// size and the repeat suppression. An address that passes is handed on through offerReady, whose
// receiver opens the offer window.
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

    // Asks the next probe for the size of the address, unless it is filtered or already on
    // offer. For an RTMP address (a play path given) the size, −1, arrives inside this call.
    void PopDownloadWindow(const QString& strURL, const QString& RtmpPlayPath);
    // Opens an offer for a probed size unless it is too small or was offered just before.
    void JudgeFileSize(ByteCount FileSize, const QString& strURL, const QString& RtmpPlayPath);

    // Where stream playlists are looked up and recorded; the program's own by default.
    void setStreamTracker(StreamTracker& streams) { m_streams = &streams; }

    static constexpr int ProbeCount = 5;
    DownloaderIII* probe(int index) const { return m_probes[size_t(index)]; }
    int NextProbe = 0;
    CQueueCurrency RecentSizes;

signals:
    void offerReady(ByteCount FileSize, const QString& strURL, const QString& RtmpPlayPath);

private:
    void probeProgress(int index);
    // Playlists of one host are read one after the other: a player asks for the variant right
    // after its master, and the variant is known as part of the master's stream only once the
    // master has been read.
    void probeStream(const QString& strURL);
    void streamProbed(StreamProbe* probe, const QString& strURL, const StreamInfo& info);

    OfferRegistry& m_popUrls;
    std::array<DownloaderIII*, ProbeCount> m_probes{};
    StreamTracker* m_streams;
    QHash<QString, StreamProbe*> m_streamProbes;  // by host: the probe reading its playlist
    QHash<QString, QStringList> m_streamsWaiting; // by host: playlists to read after it
};
