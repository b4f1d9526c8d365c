#pragma once

#include "core/monitor/Observation.h"
#include "core/transfer/BrowserHeaders.h"
#include "core/transfer/StreamPlaylist.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class DetectionLists;
class MhSocketManager;
class MRtmp;
class StreamTracker;

// Finds the media addresses in what the capture and the browser bridge observe of the user's
// browsers: RTMP stream requests, HTTP requests and redirects to media files, and responses of
// video or audio type, and hands each one to the main window's PopDownloadWindow. Needs no
// window: the main window hands in its monitor switch and PopDownloadWindow.
//
// Each observation is analysed to its end before the next, in the order they arrive; nothing in
// an analysis lets events run. Bursts of them are cut into turns of the event loop where they
// are delivered (PacketEndpoint).
class PacketAnalyser {
public:
    using MonitorSwitch = std::function<bool()>;
    // Takes the address and the RTMP play path (empty for HTTP addresses); returns at once.
    using PopDownloadWindowFunction =
        std::function<void(const QString& strURL, const QString& RtmpPlayPath)>;

    // The lists and tables must outlive the analyser.
    explicit PacketAnalyser(const DetectionLists& lists);
    PacketAnalyser(const DetectionLists& lists, MhSocketManager& sockets, MRtmp& rtmp);
    // The browser's headers of each offered address that a bridge request named go to headers.
    PacketAnalyser(const DetectionLists& lists, MhSocketManager& sockets, MRtmp& rtmp,
                   BrowserHeadersTable& headers);

    // Reads bEnableVideoMonitor; without one the monitor counts as switched off.
    void setMonitorSwitch(MonitorSwitch monitorSwitch) {
        m_monitorSwitch = std::move(monitorSwitch);
    }
    void setPopDownloadWindow(PopDownloadWindowFunction pop) { m_pop = std::move(pop); }
    // Where stream playlists are recorded and segments looked up; the program's own by default.
    void setStreamTracker(StreamTracker& streams) { m_streams = &streams; }

    // Analyses one observation; calls PopDownloadWindow at most once.
    void Sniffer1_OnPacket(const Observation& observation);

    // The last address that reached the new-address tests; never cleared.
    QString strLastURL;

private:
    enum class Next { Redirect, NewAddress, ContentType, Stop };

    // absolute: the request line was in absolute form.
    Next request(const QString& cPacket, QString& address, bool& absolute) const;
    static Next absoluteRequest(const QString& cPacket, qsizetype get, QString& address);
    static Next redirect(const QString& cPacket, QString& address);
    static bool isMediaAddress(const DetectionLists& lists, const QString& address);
    void contentType(const QString& cPacket, qint32 handle);
    void pop(const QString& strURL, const QString& RtmpPlayPath) const;
    void popHttp(qint32 handle, const QString& strURL);
    // A stream playlist is offered once, however often the player fetches it.
    void popPlaylist(qint32 handle, const QString& strURL, StreamKind kind, const QString& cPacket);
    bool isSuppressedSegment(const QString& strURL, const QString& cPacket,
                             const QString& contentType) const;
    void recordRequestHeaders(qint32 handle, const QString& cPacket, const QString& address);

    // The browser's headers of recent bridge requests, by socket handle, until an address of
    // theirs is offered; at most this many.
    static constexpr qsizetype kRequestHeadersKept = 512;

    const DetectionLists& m_lists;
    MhSocketManager& m_sockets;
    MRtmp& m_rtmp;
    BrowserHeadersTable& m_headers;
    StreamTracker* m_streams;
    QHash<qint32, BrowserHeaders> m_requestHeaders;
    QList<qint32> m_requestOrder;
    MonitorSwitch m_monitorSwitch;
    PopDownloadWindowFunction m_pop;
};
