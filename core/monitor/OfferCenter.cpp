#include "core/monitor/OfferCenter.h"

#include "core/monitor/OfferRegistry.h"
#include "core/transfer/DownloaderIII.h"
#include "core/transfer/NetworkProxy.h"
#include "core/transfer/StreamProbe.h"
#include "core/transfer/StreamTracker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace {

// A probe's own manager, which tells when none of the probe's requests is left: a probe that
// fails (an error page, a refused redirect, a broken connection) ends without an event, and its
// place must not stay taken.
class ProbeManager : public QNetworkAccessManager {
public:
    std::function<void(int)> countChanged;

    explicit ProbeManager(QObject* parent) : QNetworkAccessManager(parent) {
        setProxyFactory(new proxy::Factory);
    }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override {
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
        // The probe deletes each reply it is done with (later, so a reply it replaces by a new
        // request is counted out after the new one is counted in).
        if (countChanged)
            countChanged(+1);
        connect(reply, &QObject::destroyed, this, [this] {
            if (countChanged)
                countChanged(-1);
        });
        return reply;
    }
};

} // namespace

OfferCenter::OfferCenter(OfferRegistry& PopURLS, QObject* parent)
    : QObject(parent), m_popUrls(PopURLS), m_streams(&StreamTracker::shared()) {
    for (int i = 0; i < ProbeCount; ++i) {
        Slot& slot = m_slots[size_t(i)];
        auto* manager = new ProbeManager(nullptr);
        manager->countChanged = [this, i](int change) {
            Slot& s = m_slots[size_t(i)];
            s.activeRequests += change;
            if (s.activeRequests == 0)
                requestsIdle(i);
        };
        slot.probe = new DownloaderIII(this, manager);
        // Goes with its probe, after the probe has let go of its requests.
        manager->setParent(slot.probe);
        slot.deadline = new QTimer(this);
        slot.deadline->setSingleShot(true);
        connect(slot.deadline, &QTimer::timeout, this, [this, i] {
            // Raises DownloadCancelled, which ends the probe.
            m_slots[size_t(i)].probe->CancelAllDownload();
        });
        connect(slot.probe, &DownloaderIII::DownloadProgress, this,
                [this, i] { probeAnswered(i); });
        connect(slot.probe, &DownloaderIII::DownloadError, this, [this, i] { probeEnded(i); });
        connect(slot.probe, &DownloaderIII::DownloadCancelled, this, [this, i] { probeEnded(i); });
    }
}

OfferCenter::~OfferCenter() {
    // The probes' requests report to the slots, which must still be there.
    for (Slot& slot : m_slots)
        delete slot.probe;
}

void OfferCenter::PopDownloadWindow(const QString& strURL, const QString& RtmpPlayPath) {
    // A response whose request was never seen has no address to probe.
    if (strURL.isEmpty())
        return;
    if (filter && filter(strURL))
        return;
    if (m_popUrls.containsUrl(strURL))
        return;
    if (RtmpPlayPath.isEmpty() && m_streams->kindOf(strURL) != StreamKind::None) {
        probeStream(strURL);
        return;
    }
    // A player asks for the same file again and again while the first probe is on its way.
    if (m_queued.contains(strURL))
        return;
    if (qsizetype(m_waiting.size()) >= kWaitingCapacity) {
        m_queued.remove(m_waiting.front().url);
        m_waiting.pop_front();
    }
    m_waiting.push_back({strURL, RtmpPlayPath});
    m_queued.insert(strURL);
    startProbes();
}

void OfferCenter::startProbes() {
    // An RTMP probe answers inside GetURLFileSize; the loop below goes on with the next address.
    if (m_starting)
        return;
    m_starting = true;
    for (int i = 0; i < ProbeCount && !m_waiting.empty(); ++i) {
        Slot& slot = m_slots[size_t(i)];
        if (slot.busy)
            continue;
        const Waiting next = m_waiting.front();
        m_waiting.pop_front();
        slot.busy = true;
        slot.url = next.url;
        ++m_probesStarted;
        slot.deadline->start(kProbeDeadlineMs);
        slot.probe->RtmpPlayPath = next.playPath;
        slot.probe->GetURLFileSize(next.url, next.playPath);
        // A probe that ended at once without an event (it could not even send its request)
        // frees its place as well.
        if (slot.busy && slot.url == next.url && next.playPath.isEmpty() &&
            slot.activeRequests == 0)
            QTimer::singleShot(0, this, [this, i] { requestsIdle(i); });
        if (!slot.busy)
            i = -1; // freed at once: it may take the next address
    }
    m_starting = false;
}

void OfferCenter::scheduleStart() {
    // Not from inside the probe's own signal: the probe is still in the middle of its answer.
    if (m_startScheduled)
        return;
    m_startScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_startScheduled = false;
        startProbes();
    });
}

void OfferCenter::probeAnswered(int index) {
    Slot& slot = m_slots[size_t(index)];
    if (!slot.busy)
        return;
    DownloaderIII* probe = slot.probe;
    const ByteCount size = probe->FileSize();
    const QString url = probe->Url();
    const QString playPath = probe->RtmpPlayPath;
    probeEnded(index);
    JudgeFileSize(size, url, playPath);
}

void OfferCenter::probeEnded(int index) {
    Slot& slot = m_slots[size_t(index)];
    if (!slot.busy)
        return;
    slot.busy = false;
    slot.deadline->stop();
    m_queued.remove(slot.url);
    slot.url.clear();
    if (m_starting)
        return; // the starting loop sees the free place
    scheduleStart();
}

void OfferCenter::requestsIdle(int index) {
    Slot& slot = m_slots[size_t(index)];
    // Requests may end and be deleted while the probe has not sent its own yet.
    if (slot.busy && slot.activeRequests == 0 && slot.probe->RtmpPlayPath.isEmpty())
        probeEnded(index);
}

void OfferCenter::JudgeFileSize(ByteCount FileSize, const QString& strURL,
                                const QString& RtmpPlayPath) {
    // The window may have been opened for the address while its probe was on its way.
    if (m_popUrls.containsUrl(strURL))
        return;
    if (!::JudgeFileSize(FileSize, strURL, advertisingFilter(), minimumSeconds(), Recent))
        return;
    emit offerReady(FileSize, strURL, RtmpPlayPath);
}

void OfferCenter::probeStream(const QString& strURL) {
    const QString host = QUrl(strURL).host().toLower();
    if (m_streamProbes.contains(host)) {
        QStringList& waiting = m_streamsWaiting[host];
        if (!waiting.contains(strURL)) {
            if (waiting.size() >= kStreamsWaitingPerHost)
                waiting.removeFirst();
            waiting << strURL;
        }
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
    const QStringList waiting = m_streamsWaiting.take(host);
    for (const QString& next : waiting) {
        if (!m_streams->isPartOfKnownStream(next))
            PopDownloadWindow(next, QString());
    }
}
