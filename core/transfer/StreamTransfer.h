#pragma once

#include "core/transfer/BrowserHeaders.h"
#include "core/transfer/StreamPlaylist.h"
#include "core/transfer/StreamProgress.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class CDOSOutputs;
class QTimer;

// Downloads one HLS or DASH stream into one MP4 file with the distribution's ffmpeg, run
// through the console runner with an argument vector. ffmpeg copies the chosen quality into a
// partial file beside the target ("<target>.part"), which is renamed over the target only when
// ffmpeg has ended well.
//
// BeginDownload returns as soon as ffmpeg runs. Events, raised from the event loop of the caller's
// thread: Progress for each progress block ffmpeg writes, then exactly one of Complete, Cancelled
// (Stop), Error (ffmpeg failed; the text is ffmpeg's last log line where it wrote one) or, after
// Finish, Finished. When ffmpeg cannot be started, Error is raised before BeginDownload returns.
class StreamTransfer : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    explicit StreamTransfer(QObject* parent = nullptr);
    ~StreamTransfer() override;

    // ffmpeg's arguments for a run. Only Referer and User-Agent of the browser go along: any
    // user may read a command line, so a cookie never does.
    static QStringList arguments(const QString& url, const StreamJob& job,
                                 const BrowserHeaders& headers, const QString& partialPath);
    // The ffmpeg that runs; empty when none is installed.
    static QString ffmpegProgram();

    void BeginDownload(const QString& url, const QString& target, const StreamJob& job,
                       const BrowserHeaders& headers);
    // Ends ffmpeg at once and removes the partial file; raises Cancelled.
    void Stop();
    // Asks ffmpeg to close the file and end, and returns. Finished follows once it has (or, after
    // timeoutMs, has been stopped), saved true when the file recorded so far has become the
    // target. False, and nothing follows, when ffmpeg does not run.
    // ffmpeg acts on the request when its next packet arrives: a live stream delivers one per
    // segment, so this takes up to a segment's duration.
    bool Finish(int timeoutMs = 30000);
    // From BeginDownload until its outcome is raised.
    bool isRunning() const { return m_running; }

    QString target() const { return m_target; }
    const StreamProgress& progress() const { return m_progress; }
    // Bytes per millisecond since the start, as the HTTP transfers count it.
    int speed() const;
    void setClock(Clock clock) { m_clock = std::move(clock); }

signals:
    void Progress(qint64 bytesWritten, int percent);
    void Complete(qint64 bytesWritten);
    void Cancelled(qint64 bytesWritten);
    void Error(const QString& reason);
    void Finished(bool saved);

private:
    void start(const QStringList& arguments);
    void onOutput(const QString& chunk);
    void onOver();
    bool commit();
    void removePartial();
    QString failureText() const;

    CDOSOutputs* m_runner;
    Clock m_clock;
    QTimer* m_finishDeadline;
    StreamProgress m_progress;
    StreamJob m_job;
    QString m_target;
    QString m_partial;
    qint64 m_start = 0;
    bool m_running = false;
    bool m_stopped = false;   // Stop was called: the run ends as cancelled
    bool m_finishing = false; // Finish was called: the run ends as recorded
    bool m_reported = false;  // the outcome was raised
};
