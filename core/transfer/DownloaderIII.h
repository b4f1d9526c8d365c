#pragma once

#include "core/transfer/ByteCount.h"
#include "core/transfer/RangePlanner.h"
#include "core/transfer/TransferPolicy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class CRtmpDelegate;
class StreamTransfer;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;
class QUrl;
class PartialFile;

// Fetches one media address at a time: over HTTP(S) with QNetworkAccessManager, or over RTMP
// through CRtmpDelegate, or an HLS or DASH stream through StreamTransfer. An instance serves either
// as a size probe (GetURLFileSize) or as a downloader (BeginDownload), never both.
//
// BeginDownload returns at once, whatever the kind of transfer; its events are raised on the
// caller's thread as it goes: DownloadProgress, then one of DownloadComplete, DownloadCancelled,
// DownloadError (an address refused, or a file that cannot be opened, raises it before the call
// returns). A handler may cancel, or start the next transfer, from inside any of them.
//
// An HTTP body goes to a partial file beside the target while it arrives (PartialFile); the target
// is created or replaced only when the transfer is complete, so a failure or a cancel leaves it as
// it was. A connection that drops, stays silent for Policy.stallMs or answers 5xx is tried again,
// up to MaxRetries times with a growing pause, from the bytes already there (Range, with If-Range
// carrying the first answer's validator); a server that answers with another version of the file,
// or ignores the range, makes the transfer start again from the first byte, so two versions are
// never spliced. The partial file stays after a cancel, a final failure or the end of the program,
// and a later BeginDownload of the same address into the same target continues it.
//
// With Connections above 1 the first request asks for the first FirstPartBytes only. A file of at
// least SegmentedMinLength whose answer is that range (with a validator) comes over up to
// Connections connections at once, the first answer going on as the first part's connection, each
// writing its part at its own offset into the partial file, which then has the full length from the
// start (RangePlanner hands out the parts and splits a slow one for a free connection). A server
// that then answers a range with anything but that range of that file makes the transfer start
// again from the first byte, over one connection.
//
// Only http and https addresses are read over HTTP, and only rtmp addresses go to the RTMP tool;
// any other address raises DownloadError at once and touches no file.
class DownloaderIII : public QObject {
    Q_OBJECT

public:
    // Without a manager the instance makes its own.
    explicit DownloaderIII(QObject* parent = nullptr, QNetworkAccessManager* manager = nullptr);
    ~DownloaderIII() override;

    // Average rate of the current transfer since BeginDownload, in bytes per millisecond,
    // rounded to the nearest integer with halves to even. Shown as "KB/S" without conversion.
    int Speed = 0;
    // The Abort argument of the last CancelAllDownload.
    bool Aborted = false;
    // A cancel was asked for the current transfer; false after GetURLFileSize and BeginDownload.
    bool Cancelled = false;
    // The current transfer goes through the RTMP tool (set by BeginDownload).
    bool IsRtmp = false;
    // Attached and read back by the owner; not used by the instance itself.
    QString RtmpPlayPath;
    // Attached by the owner before BeginDownload: for an HLS or DASH playlist, what the stream
    // job needs (StreamJob::toText); empty for every other address.
    QString StreamSpec;
    // The current transfer records a stream through ffmpeg (set by BeginDownload).
    bool IsStream = false;
    // Of a stream transfer: the percent of its duration written, -1 when not known (live).
    int streamPercent() const;
    // A live stream (also over RTMP, when the stream announces no end) is being recorded.
    bool isLiveStream() const;
    // Ends the recording of a running live stream with the file recorded so far: asks ffmpeg or
    // the RTMP tool to close it and returns. StreamFinished follows once it has, instead of any
    // other event; saved is true when the target holds the recording. False, and nothing follows,
    // when no such recording runs.
    bool FinishStream();
    // The RTMP tool or ffmpeg of the current transfer has not ended yet (also while a stream is
    // being finished, and after a cancel until the tool is gone).
    bool toolRunning() const;

    QString Url() const { return m_url; }
    // The target path of a transfer; for a probe a read name ("HHmmss" + "temp") naming no file.
    QString Filename() const { return m_filename; }
    // The total size the source announced: 0 until known, -1 after an RTMP probe.
    ByteCount FileSize() const { return m_fileSize; }

    // Starts a size probe. With a play path the answer (-1) is raised before the call returns;
    // otherwise the probe ends as soon as the answer's headers are in: with a size, FileSize and
    // one DownloadProgress; without one, FileSize stays 0 (also raised once), and the body is
    // never read.
    void GetURLFileSize(const QString& sURL, const QString& sRtmpPlayPath = QString());
    // Starts a transfer of sURL into the file sFileName (full path); with a play path, through
    // the RTMP tool.
    void BeginDownload(const QString& sURL, const QString& sFileName,
                       const QString& sRtmpPlayPath = QString());
    // Cancels the current transfer; true when it could be cancelled.
    bool CancelAllDownload(bool Abort = false);

    // The timings and the clock, handed in by the owner before BeginDownload.
    TransferPolicy Policy;

    // Tries after the first before a transfer fails (the pauses are the policy's). A try that
    // takes the file further than any before starts the count again. Over several connections
    // the count is kept per connection: one that took its part further since its last try starts
    // its count again, and the others' failures do not touch it.
    static constexpr int MaxRetries = 5;

    // Connections at once for one file (1 to MaxConnections; the owner sets it from the settings).
    int Connections = 1;
    static constexpr int MaxConnections = 16;
    static constexpr qint64 SegmentedMinLength = 8 * 1024 * 1024;
    // Over several connections the first request asks for this much from the first byte only;
    // its answer tells the length and brings the first part, and no bytes of it are dropped.
    static constexpr qint64 FirstPartBytes = 1024 * 1024;
    // Bytes all connections of a segmented transfer together may read ahead of the disk, shared
    // out evenly, but never less than SegmentBufferMinBytes each: Qt holds about as much again
    // for each connection, so a fixed amount per connection made memory grow with their number.
    static constexpr qint64 SegmentBufferBytes = 4 * 1024 * 1024;
    static constexpr qint64 SegmentBufferMinBytes = 256 * 1024;
    // The read buffer of each connection when `connections` run at once.
    static qint64 segmentBufferBytes(int connections);
    // Bytes the network may read ahead of the disk before it waits: large enough that the hand-over
    // from the network thread is not what limits a fast transfer, small enough to bound memory.
    static constexpr qint64 ReadBufferBytes = 4 * 1024 * 1024;

    // Bytes per millisecond rounded to the nearest integer, halves to even; 0 when no time
    // has passed. bytesRaw is in ten-thousandths of a byte.
    static int speedOf(qint64 bytesRaw, qint64 milliseconds);

signals:
    void DownloadProgress(ByteCount CurBytes);
    void DownloadComplete(ByteCount MaxBytes);
    void DownloadCancelled(ByteCount CurBytes);
    void DownloadError(const QString& strError);
    // The transfer is tried again (attempt from 1 to MaxRetries) after `reason`; the current
    // transfer goes on, and its events follow as usual.
    void DownloadRetrying(int attempt, const QString& reason);
    // Of FinishStream.
    void StreamFinished(bool saved);

private:
    void startRead();
    void startRead(const QUrl& address);
    // Every request of a transfer or probe, to its address or to where a redirect led.
    QNetworkRequest requestFor(QUrl target, QNetworkAccessManager* manager) const;
    // A redirect is followed by a new request of our own, never by Qt with the headers of the
    // request before it; false when the target must not be asked.
    bool mayFollow(const QUrl& target, int& redirects) const;
    // Syncs the partial file, then records what it holds (at most every Policy.recordMs, unless
    // now).
    void recordProgress(bool now);
    void onMetaData();
    void onReadyRead();
    void onProgress();
    void onFinished();
    void dropReply();
    void discardPartial();
    // Ends the transfer with DownloadError; the partial file stays when it holds bytes.
    void failTransfer(const QString& error);
    // A try that went wrong in a way that may pass: tries again, or fails after the last try.
    void retryTransfer(const QString& error);
    void nextTry();
    // Drops the bytes received so far; the next bytes are the file's first.
    bool restartFromZero();
    // The answer's headers of a transfer; `announced` is its Content-Length, -1 when none.
    void onPartialContent(qint64 announced);
    void onWholeContent(qint64 announced);
    void stopTimers();

    // Several connections (see the class comment).
    struct Segment;
    void startSegmented();
    void fillConnections();
    void startSegment(int part);
    void sendSegment(Segment* s, const QUrl& address);
    void onSegmentMetaData(Segment* s);
    // Takes what the connection has read; false when the segment has ended meanwhile.
    bool onSegmentReadyRead(Segment* s);
    void onSegmentFinished(Segment* s);
    // Ends the connection; its part goes back to the plan unless it waits for its next try.
    void endSegment(Segment* s, bool release = true);
    void segmentFailed(Segment* s, const QString& error, bool mayPass);
    // The server no longer answers ranges of this file: one connection from the first byte.
    void segmentsRefused(const QString& reason);
    void watchSegments();
    void notifySegmentProgress();
    void reportProgress();
    void dropSegments();
    void commitFile();
    void completeSegmented();
    // A manager with a connection to spare: Qt opens at most 6 at once to one server per manager.
    QNetworkAccessManager* managerForSegment();
    void onRtmpProgress(ByteCount kiloBytes);
    void beginStream();

    QNetworkAccessManager* m_manager;
    CRtmpDelegate* m_cRtmpDownload;
    StreamTransfer* m_stream;
    bool m_streamLive = false;

    QString m_url;
    QString m_filename;
    ByteCount m_fileSize;
    bool m_probe = false;
    qint64 m_bytesRead = 0;
    qint64 m_startTick = 0;
    qint64 m_lastTick = 0;
    bool m_rtmpCompleted = false;
    bool m_rtmpReported = false; // the run's outcome has been raised
    QPointer<QNetworkReply> m_reply;
    int m_redirects = 0;
    bool m_boundFirst = false; // the next request from the first byte asks for the first part
    qint64 m_firstPartEnd = 0; // the current answer is that of the first part, up to here
    static constexpr int kMaxRedirects = 20;
    std::unique_ptr<PartialFile> m_partial;
    QByteArray m_block;
    // Resume state of the transfer: where the current try's bytes go in the file, what the first
    // answer said the file is (validator, full length), the tries used and the last failure.
    qint64 m_offset = 0;
    qint64 m_bytesThisRun = 0;   // received since BeginDownload, for the speed
    bool m_headersTaken = false; // the current try's answer has been judged
    QByteArray m_validator;
    qint64 m_fullLength = 0; // 0: unknown
    int m_retries = 0;
    qint64 m_furthest = 0; // the most bytes the file has held in this transfer
    QTimer* m_retryTimer;
    QTimer* m_stallTimer;
    bool m_segmented = false;
    bool m_segmentsRefused = false; // this transfer stays on one connection
    RangePlanner m_plan;
    std::vector<std::unique_ptr<Segment>> m_segments;
    QTimer* m_segmentWatch;
    std::vector<QNetworkAccessManager*> m_extraManagers; // children, sharing m_manager's cookies
    QElapsedTimer m_sinceProgress;
    QElapsedTimer m_sinceRecord;
    // Of a segmented transfer: tries used per part, and which run of connections a pause
    // belongs to (a pause of an ended run must not start connections of the next).
    QHash<int, int> m_partTries;
    int m_segmentRun = 0;
};
