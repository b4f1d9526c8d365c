#pragma once

#include "download/ByteCount.h"
#include "download/CDOSOutputs.h"
#include "download/RtmpOutput.h"

#include <QObject>
#include <QString>

// Downloads an RTMP stream into a file by running the RTMP tool "rtmp.dll" from the program
// folder and reading its progress messages. Figures are kilobytes as the tool prints them.
//
// The tool gets its parameters on its standard input, never on its command line, which every
// local user can read: the address and the play path may carry a token. It writes to
// "<file>.part", which takes the file's place only once the tool has said the download is
// complete (or the user has stopped a live recording): a stopped or failed run leaves a file
// that was there as it was.
//
// BeginDownload returns only after the tool has ended; every event is raised from inside it, and
// CancelDownload is meant to be called from an event that runs meanwhile. A run that ends without
// the completion message and was not cancelled raises DownloadError when the tool ends, not when
// BeginDownload returns: runs started meanwhile nest inside this one's call and would hold the
// report back until they end too. A tool that cannot be started shows the runner's box and raises
// nothing.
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
    void BeginDownload(const QString& sURL, const QString& sFileName, const QString& sRtmpPlayPath);
    // Stops the tool and raises DownloadCancelled with the last figure of the run; what the run
    // wrote goes.
    void CancelDownload();

    // The running stream announces no end (the tool said so): a live broadcast.
    bool isLive() const { return m_live && objDos.isRunning(); }
    // Ends a live recording the way the user's Stop does: asks the tool to stop, runs events until
    // it has closed the file (at most timeoutMs) and puts the recording under the target. Raises
    // no event. True when the target holds the recording.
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

private:
    void receiveOutputs(const QString& chunk);
    void commandOver();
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
    QString m_commitError; // why the complete download could not take the target's place
    QString m_target;
    QString m_partial;
    QStringList m_proxyArguments;
};
