/*
 * Fetches a playlist over HTTP or HTTPS and reports through finished what parseStreamPlaylist
 * makes of it. start resets the probe and calls fetch. For an HLS master, onFinished fetches its
 * first, highest variant once more to learn liveness and duration. done ends every probe: it
 * clears the stored master and records a valid result in the StreamTracker under the probed
 * address.
 */
#include "core/transfer/StreamProbe.h"

#include "core/transfer/BrowserHeaders.h"
#include "core/transfer/StreamTracker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

StreamProbe::StreamProbe(StreamTracker& tracker, QObject* parent, QNetworkAccessManager* manager)
    : QObject(parent), m_tracker(tracker),
      m_manager(manager ? manager : new QNetworkAccessManager(this)) {}

void StreamProbe::start(const QString& address) {
    // The old reply is disconnected before it is aborted, so its finished signal cannot reach
    // onFinished for the new address.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_address = address;
    m_master = StreamInfo{};
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Raised from the event loop, as for every other outcome.
        QTimer::singleShot(0, this, [this] { done(StreamInfo{}); });
        return;
    }
    fetch(address);
}

void StreamProbe::fetch(const QString& address) {
    QNetworkRequest request{QUrl(address)};
    request.setTransferTimeout(kTimeoutMs);
    // Referer and User-Agent are looked up for the probed address, so a variant fetch sends the
    // same ones; the cookie is chosen for the address actually being fetched.
    const BrowserHeaders headers = BrowserHeadersTable::shared().find(m_address);
    if (!headers.Referer.isEmpty())
        request.setRawHeader("Referer", headers.Referer);
    if (!headers.UserAgent.isEmpty())
        request.setRawHeader("User-Agent", headers.UserAgent);
    const BrowserHeaders forHere = headers.forAddress(address);
    if (!forHere.Cookie.isEmpty()) {
        request.setRawHeader("Cookie", forHere.Cookie);
        // A redirect to another host must not take the cookie along.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::SameOriginRedirectPolicy);
    }
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &StreamProbe::onFinished);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        // A body beyond kMaxPlaylistBytes is cut off, and the aborted reply then finishes with an
        // error.
        if (m_reply && received > kMaxPlaylistBytes)
            m_reply->abort();
    });
}

void StreamProbe::onFinished() {
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        // A master whose variant cannot be read is still offered, with an unknown duration.
        done(m_master);
        return;
    }
    const QByteArray body = reply->read(kMaxPlaylistBytes);
    // The reply's own address, after any redirects, is the base against which relative addresses
    // resolve.
    const QString base = reply->url().toString();
    const StreamInfo info = parseStreamPlaylist(QString::fromUtf8(body), base);

    // A stored master means this reply is its first variant. Only a valid media playlist lends the
    // master its liveness and duration, and it is recorded under its own address.
    if (m_master.isValid()) {
        StreamInfo master = m_master;
        if (info.isValid() && !info.master) {
            master.live = info.live;
            master.duration = info.duration;
            m_tracker.setInfo(base, info);
        }
        done(master);
        return;
    }
    if (info.master && !info.variants.isEmpty()) {
        m_master = info;
        fetch(info.variants.first().url);
        return;
    }
    done(info);
}

void StreamProbe::done(const StreamInfo& info) {
    m_master = StreamInfo{};
    if (info.isValid())
        m_tracker.setInfo(m_address, info);
    emit finished(m_address, info);
}
