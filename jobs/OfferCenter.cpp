/*
 * Turns detected addresses into offers for the receiver of offerReady. Ordinary addresses are
 * given in turn to the five DownloaderIII size probes, and each progress report is judged by the
 * size and repeat rules before an offer is emitted. Addresses the stream tracker knows go to one
 * StreamProbe per host instead, and a valid playlist is offered with an unknown size without those
 * rules. Both paths skip addresses already in the offer registry.
 */
#include "jobs/OfferCenter.h"

#include "download/DownloaderIII.h"
#include "download/StreamProbe.h"
#include "download/StreamTracker.h"
#include "jobs/OfferRegistry.h"
#include "jobs/OfferRules.h"

#include <QUrl>

OfferCenter::OfferCenter(OfferRegistry& PopURLS, QObject* parent)
    : QObject(parent), m_popUrls(PopURLS), m_streams(&StreamTracker::shared()) {
    // A ring of three remembered sizes for the repeat rule.
    RecentSizes.Create(3);
    for (int i = 0; i < ProbeCount; ++i) {
        m_probes[size_t(i)] = new DownloaderIII(this);
        // The index is captured so each progress report is matched to the probe that sent it.
        connect(m_probes[size_t(i)], &DownloaderIII::DownloadProgress, this,
                [this, i] { probeProgress(i); });
    }
}

OfferCenter::~OfferCenter() = default;

void OfferCenter::PopDownloadWindow(const QString& strURL, const QString& RtmpPlayPath) {
    if (filter && filter(strURL))
        return;
    if (m_popUrls.containsUrl(strURL))
        return;
    // Only an address without a play path that the tracker knows as a stream is read as a
    // playlist.
    if (RtmpPlayPath.isEmpty() && m_streams->kindOf(strURL) != StreamKind::None) {
        probeStream(strURL);
        return;
    }
    DownloaderIII* probe = m_probes[size_t(NextProbe)];
    // Rotation example: with ProbeCount 5, NextProbe 4 becomes 0, so the probes are used 0, 1, 2,
    // 3, 4, 0.
    NextProbe = NextProbe + 1 >= ProbeCount ? 0 : NextProbe + 1;
    probe->RtmpPlayPath = RtmpPlayPath;
    probe->GetURLFileSize(strURL, RtmpPlayPath);
}

void OfferCenter::probeProgress(int index) {
    DownloaderIII* probe = m_probes[size_t(index)];
    JudgeFileSize(probe->FileSize(), probe->Url(), probe->RtmpPlayPath);
}

void OfferCenter::JudgeFileSize(ByteCount FileSize, const QString& strURL,
                                const QString& RtmpPlayPath) {
    if (!::JudgeFileSize(FileSize, strURL, advertisingFilter(), minimumSeconds(), RecentSizes))
        return;
    emit offerReady(FileSize, strURL, RtmpPlayPath);
}

void OfferCenter::probeStream(const QString& strURL) {
    const QString host = QUrl(strURL).host().toLower();
    // While a host's probe runs, further playlists of that host are queued, each address once.
    if (m_streamProbes.contains(host)) {
        QStringList& waiting = m_streamsWaiting[host];
        if (!waiting.contains(strURL))
            waiting << strURL;
        return;
    }
    auto* probe = new StreamProbe(*m_streams, this);
    m_streamProbes.insert(host, probe);
    connect(probe, &StreamProbe::finished, this,
            [this, probe](const QString& address, const StreamInfo& info) {
                streamProbed(probe, address, info);
            });
    probe->start(strURL);
}

void OfferCenter::streamProbed(StreamProbe* probe, const QString& strURL, const StreamInfo& info) {
    const QString host = QUrl(strURL).host().toLower();
    m_streamProbes.remove(host);
    probe->deleteLater();
    // The size of a stream is not known; its duration and qualities go with the offer through
    // the tracker.
    if (info.isValid() && !m_popUrls.containsUrl(strURL))
        emit offerReady(ByteCount::unknown(), strURL, QString());
    // Queued addresses that the finished playlist made part of a known stream are dropped; the
    // rest start over through PopDownloadWindow, where the first starts a new probe and later ones
    // queue behind it.
    const QStringList waiting = m_streamsWaiting.take(host);
    for (const QString& next : waiting) {
        if (!m_streams->isPartOfKnownStream(next))
            PopDownloadWindow(next, QString());
    }
}
