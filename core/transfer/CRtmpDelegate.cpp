#include "core/transfer/CRtmpDelegate.h"

#include "core/settings/AppPath.h"
#include "core/transfer/NetworkProxy.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>

CRtmpDelegate::Chunk CRtmpDelegate::parseChunk(const QString& chunk) {
    return parseRtmpChunk(chunk);
}

CRtmpDelegate::CRtmpDelegate(QObject* parent)
    : QObject(parent), m_finishDeadline(new QTimer(this)) {
    m_finishDeadline->setSingleShot(true);
    // The tool did not end in time: what it wrote is not a closed file, and goes as the run ends.
    connect(m_finishDeadline, &QTimer::timeout, this, [this] {
        if (m_finishing)
            objDos.StopProcess();
    });
    connect(&objDos, &CDOSOutputs::ReceiveOutputs, this, &CRtmpDelegate::receiveOutputs);
    connect(&objDos, &CDOSOutputs::CommandOver, this, &CRtmpDelegate::commandOver);
}

QByteArray CRtmpDelegate::toolInput(const QString& sURL, const QString& partialPath,
                                    const QString& sRtmpPlayPath,
                                    const QStringList& proxyArguments) {
    const QStringList words = QStringList{QStringLiteral("-r"), sURL, QStringLiteral("-y"),
                                          sRtmpPlayPath, QStringLiteral("-o")};
    QByteArray input;
    for (const QString& word : words)
        input += word.toUtf8() + '\0';
    input += QFile::encodeName(partialPath) + '\0';
    for (const QString& word : proxyArguments)
        input += word.toUtf8() + '\0';
    return input;
}

bool CRtmpDelegate::BeginDownload(const QString& sURL, const QString& sFileName,
                                  const QString& sRtmpPlayPath) {
    if (m_busy)
        return false;
    m_busy = true;
    m_currentKBytes = ByteCount();
    m_lastKBytes = ByteCount();
    m_reader.reset();
    m_complete = false;
    m_completeSeen = false;
    m_cancelled = false;
    m_live = false;
    m_finishing = false;
    m_committed = false;
    m_commitError.clear();
    m_target = sFileName;
    m_partial = sFileName + QStringLiteral(".part");
    m_proxyArguments = proxy::rtmpToolArguments(QUrl(sURL));
    objDos.setStandardInput(toolInput(sURL, m_partial, sRtmpPlayPath, m_proxyArguments));
    // A tool that could not be started has had its box; the run is over at once.
    if (!objDos.Start(appPath() + QStringLiteral("rtmp.dll"), QStringList()))
        endRun();
    return true;
}

void CRtmpDelegate::endRun() {
    m_finishDeadline->stop();
    m_busy = false;
    emit RunOver();
}

// The target is touched only here, replaced in one step by the whole download.
bool CRtmpDelegate::commit() {
    if (std::rename(QFile::encodeName(m_partial).constData(),
                    QFile::encodeName(m_target).constData()) == 0) {
        m_committed = true;
        return true;
    }
    m_commitError = QStringLiteral("The RTMP download could not be saved as %1: %2")
                        .arg(m_target, QString::fromLocal8Bit(std::strerror(errno)));
    removePartial();
    return false;
}

void CRtmpDelegate::removePartial() {
    if (!m_partial.isEmpty() && !m_committed)
        QFile::remove(m_partial);
}

void CRtmpDelegate::commandOver() {
    if (m_finishing) {
        bool saved = m_committed;
        // Stopped, the tool exits normally after closing the file.
        if (!m_completeSeen)
            saved = objDos.exitedNormally() && objDos.exitCode() == 0 &&
                    QFileInfo(m_partial).size() > 0 && commit();
        if (!saved)
            removePartial();
        emit RecordingFinished(saved);
        endRun();
        return;
    }
    // CancelDownload has reported; a completion message has been reported as it came.
    if (!m_cancelled && !m_completeSeen) {
        removePartial();
        // A failed connection or a stream cut short ends without the completion message.
        QString why;
        if (objDos.exitedNormally())
            why = QStringLiteral("the RTMP tool ended with exit code %1").arg(objDos.exitCode());
        else
            why = QStringLiteral("the RTMP tool was ended before it finished");
        // The proxy is the first suspect when the tool could not connect at all.
        if (!m_proxyArguments.isEmpty())
            why += QStringLiteral(", through the SOCKS proxy ") + m_proxyArguments.last();
        emit DownloadError(QStringLiteral("The RTMP download ended before it was complete (") +
                           why + QStringLiteral(")."));
    }
    endRun();
}

void CRtmpDelegate::receiveOutputs(const QString& chunk) {
    const RtmpChunk parsed = m_reader.read(chunk);
    m_currentKBytes = parsed.kiloBytes;
    if (parsed.kiloBytes != ByteCount())
        m_lastKBytes = parsed.kiloBytes;
    m_live = m_live || parsed.live;
    // The tool says so once, after it has closed the file; a second saying changes nothing.
    m_complete = parsed.complete && !m_completeSeen && !m_cancelled;
    if (m_complete) {
        m_completeSeen = true;
        if (!commit()) {
            if (!m_finishing)
                emit DownloadError(m_commitError);
            return;
        }
        if (m_finishing)
            return; // the stream ended by itself while the user stopped it: FinishDownload says
        // The completion names the amount of the whole download, also when its chunk held no
        // figure.
        emit DownloadComplete(m_currentKBytes != ByteCount() ? m_currentKBytes : m_lastKBytes);
    } else {
        emit DownloadProgress(m_currentKBytes);
    }
}

void CRtmpDelegate::CancelDownload() {
    const bool running = objDos.isRunning() && !m_cancelled && !m_finishing;
    m_cancelled = true;
    objDos.StopProcess();
    if (running)
        removePartial();
    // The amount received so far, not the figure of the last chunk, which may hold none.
    emit DownloadCancelled(m_lastKBytes);
}

bool CRtmpDelegate::FinishDownload(int timeoutMs) {
    if (!objDos.isRunning() || m_cancelled || m_finishing)
        return false;
    m_finishing = true;
    objDos.InterruptProcess();
    m_finishDeadline->start(timeoutMs);
    return true;
}
