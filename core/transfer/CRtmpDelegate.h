#pragma once

#include "core/transfer/ByteCount.h"
#include "core/transfer/CDOSOutputs.h"
#include "core/transfer/RtmpOutput.h"

#include <QObject>
#include <QString>

class QTimer;

// Downloads an RTMP stream into a file by running the RTMP tool "rtmp.dll" from the program
// folder and reading its progress messages. Figures are kilobytes as the tool prints them.
//
// The tool gets its parameters on its standard input, never on its command line, which every
// local user can read: the address and the play path may carry a token. It writes to
// "<file>.part", which takes the file's place only once the tool has said the download is
// complete (or the user has stopped a live recording): a stopped or failed run leaves a file
// that was there as it was.
//
// BeginDownload returns as soon as the tool runs; the run's events follow from the event loop:
// DownloadProgress for each chunk, DownloadComplete with the completion message, DownloadError when
// the tool ends without it, DownloadCancelled at CancelDownload, and last of all RunOver. A tool
// that cannot be started has had the runner's box: RunOver alone is raised, before BeginDownload
// returns.
class CRtmpDelegate : public QObject {
    Q_OBJECT

public:
    // What one chunk of the tool's output says, read alone (parseRtmpChunk). Each chunk raises
    // exactly one event; the delegate also reads the unfinished last line of the previous chunk,
    // so that a message split between two chunks is still seen once (RtmpOutputReader).
    using Chunk = RtmpChunk;
    static Chunk parseChunk(const QString& chunk);

    explicit CRtmpDelegate(QObject* parent = nullptr);

    // The size of a stream is not known in advance.
    ByteCount GetURLFileSize() const { return ByteCount::unknown(); }

    // Runs <program folder>rtmp.dll with the options -r sURL -y sRtmpPlayPath -o sFileName.part,
    // and -S host:port when the address goes through a SOCKS proxy, on its standard input: each
    // word ended by a NUL byte.
    // False, and nothing is raised, while an earlier run has not ended: it would take over that
    // run's partial file.
    bool BeginDownload(const QString& sURL, const QString& sFileName, const QString& sRtmpPlayPath);
    // Stops the tool and raises DownloadCancelled with the last figure of the run; what the run
    // wrote goes.
    void CancelDownload();

    // From BeginDownload until RunOver.
    bool isRunning() const { return m_busy; }
    // The running stream announces no end (the tool said so): a live broadcast.
    bool isLive() const { return m_live && objDos.isRunning(); }
    // Ends a live recording the way the user's Stop does: asks the tool to stop and returns.
    // RecordingFinished follows once the tool has closed the file (or, after timeoutMs, has been
    // killed), saved true when the recording then lies under the target; RunOver follows it. No
    // other event is raised. False, and nothing follows, when no tool runs.
    bool FinishDownload(int timeoutMs = 15000);

    // The parameters as the tool reads them on its standard input.
    static QByteArray toolInput(const QString& sURL, const QString& partialPath,
                                const QString& sRtmpPlayPath, const QStringList& proxyArguments);

    // The runner of the tool, for its command line and exit status.
    const CDOSOutputs& runner() const { return objDos; }

signals:
    void DownloadProgress(ByteCount CurKBytes);
    void DownloadComplete(ByteCount MaxKBytes);
    void DownloadCancelled(ByteCount CurKBytes);
    void DownloadError(const QString& strError);
    void RecordingFinished(bool saved);
    void RunOver();

private:
    void receiveOutputs(const QString& chunk);
    void commandOver();
    void endRun();
    bool commit();
    void removePartial();

    CDOSOutputs objDos;
    ByteCount m_currentKBytes; // figure of the last chunk, 0 when it held none
    ByteCount m_lastKBytes;    // last figure of the run
    RtmpOutputReader m_reader;
    bool m_complete = false;
    bool m_completeSeen = false; // in any chunk of the run
    bool m_cancelled = false;
    bool m_live = false;
    bool m_finishing = false;
    bool m_committed = false;
    bool m_busy = false; // BeginDownload called, RunOver not yet raised
    QTimer* m_finishDeadline;
    QString m_commitError; // why the complete download could not take the target's place
    QString m_target;
    QString m_partial;
    QStringList m_proxyArguments;
};
