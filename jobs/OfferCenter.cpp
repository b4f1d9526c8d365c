#include "jobs/OfferCenter.h"

#include "download/DownloaderIII.h"
#include "jobs/OfferRegistry.h"
#include "jobs/OfferRules.h"

OfferCenter::OfferCenter(OfferRegistry& PopURLS, QObject* parent)
    : QObject(parent), m_popUrls(PopURLS) {
    RecentSizes.Create(3);
    for (int i = 0; i < ProbeCount; ++i) {
        m_probes[size_t(i)] = new DownloaderIII(this);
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
    DownloaderIII* probe = m_probes[size_t(NextProbe)];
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
