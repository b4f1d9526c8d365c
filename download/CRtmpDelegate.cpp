#include "download/CRtmpDelegate.h"

#include "download/NetworkProxy.h"
#include "startup/AppPath.h"

#include <QUrl>

CRtmpDelegate::Chunk CRtmpDelegate::parseChunk(const QString& chunk) {
    return parseRtmpChunk(chunk);
}

CRtmpDelegate::CRtmpDelegate(QObject* parent) : QObject(parent) {
    connect(&objDos, &CDOSOutputs::ReceiveOutputs, this, &CRtmpDelegate::receiveOutputs);
    connect(&objDos, &CDOSOutputs::CommandOver, this, &CRtmpDelegate::commandOver);
}

void CRtmpDelegate::BeginDownload(const QString& sURL, const QString& sFileName,
                                  const QString& sRtmpPlayPath) {
    m_currentKBytes = ByteCount();
    m_lastKBytes = ByteCount();
    m_reader.reset();
    m_complete = false;
    m_completeSeen = false;
    m_cancelled = false;
    m_proxyArguments = proxy::rtmpToolArguments(QUrl(sURL));
    objDos.ExecuteCommand(appPath() + QStringLiteral("rtmp.dll"),
                          QStringList{QStringLiteral("-r"), sURL, QStringLiteral("-y"),
                                      sRtmpPlayPath, QStringLiteral("-o"), sFileName} +
                              m_proxyArguments);
}

void CRtmpDelegate::commandOver() {
    if (m_completeSeen || m_cancelled)
        return;
    // A failed connection or a stream cut short ends without the completion message.
    QString why;
    if (objDos.exitedNormally())
        why = QStringLiteral("the RTMP tool ended with exit code %1").arg(objDos.exitCode());
    else
        why = QStringLiteral("the RTMP tool was ended before it finished");
    // The proxy is the first suspect when the tool could not connect at all.
    if (!m_proxyArguments.isEmpty())
        why += QStringLiteral(", through the SOCKS proxy ") + m_proxyArguments.last();
    emit DownloadError(QStringLiteral("The RTMP download ended before it was complete (") + why +
                       QStringLiteral(")."));
}

void CRtmpDelegate::receiveOutputs(const QString& chunk) {
    const RtmpChunk parsed = m_reader.read(chunk);
    m_currentKBytes = parsed.kiloBytes;
    if (parsed.kiloBytes != ByteCount())
        m_lastKBytes = parsed.kiloBytes;
    m_complete = parsed.complete;
    m_completeSeen = m_completeSeen || m_complete;
    // The completion names the amount of the whole download, also when its chunk held no figure.
    if (m_complete)
        emit DownloadComplete(m_currentKBytes != ByteCount() ? m_currentKBytes : m_lastKBytes);
    else
        emit DownloadProgress(m_currentKBytes);
}

void CRtmpDelegate::CancelDownload() {
    m_cancelled = true;
    objDos.StopProcess();
    // The amount received so far, not the figure of the last chunk, which may hold none.
    emit DownloadCancelled(m_lastKBytes);
}
