#pragma once

#include "download/ByteCount.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class CRtmpDelegate;
class StreamTransfer;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;
class PartialFile;

// Fetches one media address at a time: over HTTP(S) with QNetworkAccessManager, or over RTMP
// through CRtmpDelegate, or an HLS or DASH stream through StreamTransfer. An instance serves either
// as a size probe (GetURLFileSize) or as a downloader (BeginDownload), never both.
//
// Events are raised synchronously on the caller's thread: DownloadProgress, DownloadComplete,
// DownloadCancelled, DownloadError. Before each HTTP progress event pending events run, so owners'
// handlers (a cancel, say) may run in between. An RTMP BeginDownload returns only after the tool
// has ended, running events meanwhile.
//
// An HTTP body goes to a partial file beside the target while it arrives; the target itself is
// emptied at the start and gets the body only when the transfer completes, so after a cancel or a
// failure it is empty. Only http and https addresses are read over HTTP, and only rtmp addresses
// go to the RTMP tool; any other address raises DownloadError at once and touches no file.
class DownloaderIII : public QObject {
    Q_OBJECT

public:
    // Milliseconds from any fixed origin; a test may put its own clock in.
    using Clock = std::function<qint64()>;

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
    bool isLiveStream() const;
    // Ends the recording of a running stream with the file recorded so far, running events
    // until ffmpeg has closed it; raises no event. True when the target holds it.
    bool FinishStream();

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
    // Starts a transfer of sURL into the file sFileName (full path). With a play path, runs the
    // RTMP tool and returns when it has ended.
    void BeginDownload(const QString& sURL, const QString& sFileName,
                       const QString& sRtmpPlayPath = QString());
    // Cancels the current transfer; true when it could be cancelled.
    bool CancelAllDownload(bool Abort = false);

    void setClock(Clock clock);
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

private:
    void startRead();
    void startRead(const QUrl& address);
    void sendBrowserHeaders(QNetworkRequest& request);
    void onMetaData();
    void onReadyRead();
    void onProgress();
    void onFinished();
    void dropReply();
    void discardPartial();
    void failTransfer(const QString& error);
    void onRtmpProgress(ByteCount kiloBytes);
    void beginStream();

    QNetworkAccessManager* m_manager;
    CRtmpDelegate* m_cRtmpDownload;
    StreamTransfer* m_stream;
    bool m_streamLive = false;
    Clock m_clock;

    QString m_url;
    QString m_filename;
    ByteCount m_fileSize;
    bool m_probe = false;
    qint64 m_bytesRead = 0;
    qint64 m_startTick = 0;
    qint64 m_lastTick = 0;
    bool m_inNotification = false;
    bool m_rtmpCompleted = false;
    bool m_rtmpRunOver = false; // the tool ran and has ended
    QPointer<QNetworkReply> m_reply;
    // The host the browser sent the cookie of this address to; empty without a cookie.
    QString m_cookieHost;
    int m_cookieRedirects = 0;
    static constexpr int kMaxCookieRedirects = 20;
    std::unique_ptr<PartialFile> m_partial;
    QByteArray m_block;
};
