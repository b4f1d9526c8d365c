#include "download/DownloaderIII.h"

#include "download/BrowserHeaders.h"
#include "download/CRtmpDelegate.h"
#include "download/PartialFile.h"
#include "download/RtmpOutput.h"
#include "download/StreamTransfer.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTime>
#include <QUrl>

#include <chrono>
#include <limits>

namespace {

bool isHttpAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// rtmp, rtmpt, rtmpe, rtmps, rtmpte, rtmpts: the forms the RTMP tool takes.
bool isRtmpAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           url.scheme().toLower().startsWith(QLatin1String("rtmp"));
}

QString refusedAddressText(const QString& address) {
    return QStringLiteral("Unsupported address: ") + address;
}

} // namespace

DownloaderIII::DownloaderIII(QObject* parent, QNetworkAccessManager* manager)
    : QObject(parent), m_manager(manager ? manager : new QNetworkAccessManager(this)),
      m_cRtmpDownload(new CRtmpDelegate(this)), m_stream(new StreamTransfer(this)), m_clock([] {
          return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
      }) {
    connect(m_cRtmpDownload, &CRtmpDelegate::DownloadProgress, this,
            &DownloaderIII::onRtmpProgress);
    connect(m_cRtmpDownload, &CRtmpDelegate::DownloadComplete, this, [this](ByteCount kb) {
        m_rtmpCompleted = true;
        emit DownloadComplete(rtmpKiloBytesToBytes(kb));
    });
    connect(m_cRtmpDownload, &CRtmpDelegate::DownloadCancelled, this,
            [this](ByteCount kb) { emit DownloadCancelled(rtmpKiloBytesToBytes(kb)); });
    // A run that ended short (failed connection, stream cut, tool missing) is reported as the
    // tool ends, so its job gives its slot back at once even while later runs still go on.
    connect(m_cRtmpDownload, &CRtmpDelegate::DownloadError, this, [this](const QString& error) {
        if (IsRtmp && !m_rtmpCompleted && !Cancelled)
            emit DownloadError(error);
    });
    connect(&m_cRtmpDownload->runner(), &CDOSOutputs::CommandOver, this,
            [this] { m_rtmpRunOver = true; });
    connect(m_stream, &StreamTransfer::Progress, this, [this](qint64 bytes, int) {
        m_bytesRead = bytes;
        Speed = m_stream->speed();
        emit DownloadProgress(ByteCount::fromBytes(bytes));
    });
    connect(m_stream, &StreamTransfer::Complete, this,
            [this](qint64 bytes) { emit DownloadComplete(ByteCount::fromBytes(bytes)); });
    connect(m_stream, &StreamTransfer::Cancelled, this,
            [this](qint64 bytes) { emit DownloadCancelled(ByteCount::fromBytes(bytes)); });
    connect(m_stream, &StreamTransfer::Error, this,
            [this](const QString& error) { emit DownloadError(error); });
}

int DownloaderIII::streamPercent() const {
    if (!IsStream || m_streamLive)
        return -1;
    const std::optional<StreamJob> job = StreamJob::fromText(StreamSpec);
    return job ? m_stream->progress().percentOf(job->duration) : -1;
}

bool DownloaderIII::isLiveStream() const {
    return IsStream && m_streamLive;
}

bool DownloaderIII::FinishStream() {
    return IsStream && m_stream->isRunning() && m_stream->Finish();
}

void DownloaderIII::beginStream() {
    const std::optional<StreamJob> job = StreamJob::fromText(StreamSpec);
    const QString input = job && !job->input.isEmpty() ? job->input : m_url;
    if (!job || !isHttpAddress(QUrl(m_url)) || !isHttpAddress(QUrl(input))) {
        emit DownloadError(refusedAddressText(input));
        return;
    }
    m_streamLive = job->live;
    // The browser's headers are those of the offered playlist, whichever variant is read.
    m_stream->BeginDownload(input, m_filename, *job, BrowserHeadersTable::shared().find(m_url));
}

DownloaderIII::~DownloaderIII() {
    dropReply();
    discardPartial();
}

void DownloaderIII::setClock(Clock clock) {
    m_clock = std::move(clock);
}

int DownloaderIII::speedOf(qint64 bytesRaw, qint64 milliseconds) {
    if (milliseconds <= 0 || bytesRaw <= 0)
        return 0;
    const qint64 divisor = milliseconds * ByteCount::Scale;
    qint64 quotient = bytesRaw / divisor;
    const qint64 remainder = bytesRaw % divisor;
    if (remainder > divisor - remainder || (remainder == divisor - remainder && quotient % 2 == 1))
        ++quotient;
    return int(std::min<qint64>(quotient, std::numeric_limits<int>::max()));
}

void DownloaderIII::GetURLFileSize(const QString& sURL, const QString& sRtmpPlayPath) {
    // A probe reused before its earlier answer came would report that answer under the new
    // address; the earlier read is dropped.
    dropReply();
    discardPartial();
    m_filename = QTime::currentTime().toString(QStringLiteral("HHmmss")) + QStringLiteral("temp");
    m_url = sURL;
    m_fileSize = ByteCount();
    Cancelled = false;
    m_probe = true;

    if (!sRtmpPlayPath.isEmpty()) {
        m_fileSize = m_cRtmpDownload->GetURLFileSize();
        emit DownloadProgress(m_fileSize);
        return;
    }
    if (!isHttpAddress(QUrl(m_url))) {
        emit DownloadError(refusedAddressText(m_url));
        return;
    }
    startRead();
}

void DownloaderIII::BeginDownload(const QString& sURL, const QString& sFileName,
                                  const QString& sRtmpPlayPath) {
    dropReply();
    discardPartial();
    m_filename = sFileName;
    m_fileSize = ByteCount();
    m_url = sURL;
    Cancelled = false;
    IsRtmp = !sRtmpPlayPath.isEmpty();
    IsStream = !IsRtmp && !StreamSpec.isEmpty();
    m_streamLive = false;
    m_probe = false;
    m_bytesRead = 0;
    Speed = 0;
    m_startTick = m_lastTick = m_clock();

    const QUrl url(m_url);
    if (IsRtmp) {
        if (!isRtmpAddress(url)) {
            emit DownloadError(refusedAddressText(m_url));
            return;
        }
        m_rtmpCompleted = false;
        m_rtmpRunOver = false;
        QPointer<DownloaderIII> self(this);
        m_cRtmpDownload->BeginDownload(m_url, m_filename, sRtmpPlayPath);
        // A tool that could not be started has had its box; its job must not wait for ever.
        if (self && !m_rtmpRunOver && !Cancelled)
            emit DownloadError(QStringLiteral("The RTMP tool could not be started."));
        return;
    }
    if (IsStream) {
        beginStream(); // returns when ffmpeg has ended
        return;
    }
    if (!isHttpAddress(url)) {
        emit DownloadError(refusedAddressText(m_url));
        return;
    }

    QFile target(m_filename);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        emit DownloadError(target.errorString());
        return;
    }
    target.close();
    m_partial = std::make_unique<PartialFile>(m_filename);
    if (!m_partial->open()) {
        const QString error = m_partial->errorString();
        discardPartial();
        emit DownloadError(error);
        return;
    }
    startRead();
}

void DownloaderIII::startRead() {
    m_cookieHost = BrowserHeadersTable::shared().find(m_url).CookieHost;
    m_cookieRedirects = 0;
    startRead(QUrl(m_url));
}

void DownloaderIII::startRead(const QUrl& address) {
    QNetworkRequest request{address};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    sendBrowserHeaders(request);
    QNetworkReply* reply = m_manager->get(request);
    m_reply = reply;
    // A slow disk then holds the network back instead of the body piling up in memory.
    reply->setReadBufferSize(ReadBufferBytes);
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        if (reply != m_reply)
            return;
        const bool downgrade = QUrl(m_url).scheme().toLower() == QLatin1String("https") &&
                               target.scheme().toLower() == QLatin1String("http");
        if (isHttpAddress(target) && !downgrade) {
            // Qt would repeat the request's cookie header to the new host. The browser sent the
            // cookie to its own host only, so another host is asked afresh, without it.
            if (!m_cookieHost.isEmpty() &&
                target.host().compare(m_cookieHost, Qt::CaseInsensitive) != 0) {
                if (++m_cookieRedirects <= kMaxCookieRedirects) {
                    dropReply();
                    startRead(target);
                    return;
                }
            } else {
                emit reply->redirectAllowed();
                return;
            }
        }
        if (m_probe)
            dropReply();
        else
            failTransfer(QStringLiteral("Redirect refused: ") + target.toString());
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply == m_reply)
            onMetaData();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_reply && !m_probe)
            onReadyRead();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply] {
        if (reply == m_reply && !m_probe)
            onProgress();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == m_reply)
            onFinished();
    });
}

// Many video servers serve a file only to the page's visitor: the browser's Referer, User-Agent
// and cookie go with the probe and the transfer of an address found through the browser.
void DownloaderIII::sendBrowserHeaders(QNetworkRequest& request) {
    const BrowserHeaders browser = BrowserHeadersTable::shared().find(m_url);
    const QUrl url = request.url();
    if (!browser.Referer.isEmpty())
        request.setRawHeader("Referer", browser.Referer);
    if (!browser.UserAgent.isEmpty())
        request.setRawHeader("User-Agent", browser.UserAgent);
    if (browser.Cookie.isEmpty() || browser.CookieHost.isEmpty())
        return;
    // Through the cookie jar as host-only cookies, which the manager gives to their own host
    // only; a redirect elsewhere is asked afresh (startRead).
    if (url.host().compare(browser.CookieHost, Qt::CaseInsensitive) != 0)
        return;
    QList<QNetworkCookie> cookies;
    for (const QByteArray& pair : browser.Cookie.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        const qsizetype equals = trimmed.indexOf('=');
        if (trimmed.isEmpty() || equals == 0)
            continue;
        QNetworkCookie cookie(equals < 0 ? QByteArray() : trimmed.left(equals),
                              equals < 0 ? trimmed : trimmed.mid(equals + 1));
        cookie.setPath(QStringLiteral("/"));
        cookie.setSecure(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
        cookies.append(cookie);
    }
    m_manager->cookieJar()->setCookiesFromUrl(cookies, url);
}

void DownloaderIII::onMetaData() {
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && m_reply->hasRawHeader("Location"))
        return; // the answer that counts comes after the redirect
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 announced = length.isValid() ? length.toLongLong() : 0;
    if (!m_probe) {
        if (status >= 400)
            failTransfer(
                QStringLiteral("HTTP %1 %2")
                    .arg(status)
                    .arg(
                        m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        else
            m_fileSize = ByteCount::fromBytes(announced);
        return;
    }

    // A probe ends with the headers: the size is in them or nowhere.
    dropReply();
    if (status >= 400)
        return; // an error page's length is no file size
    m_fileSize = ByteCount::fromBytes(announced);
    emit DownloadProgress(ByteCount());
}

void DownloaderIII::onReadyRead() {
    if (!m_partial)
        return;
    // One buffer for the whole transfer: no allocation per block received.
    if (m_block.isEmpty())
        m_block.resize(256 * 1024);
    for (;;) {
        const qint64 n = m_reply->read(m_block.data(), m_block.size());
        if (n <= 0)
            return;
        if (m_partial->write(m_block.constData(), n) != n) {
            failTransfer(m_partial->errorString());
            return;
        }
        m_bytesRead += n;
    }
}

// The size is the one the headers announced: at the end of a body without a length the client
// reports the bytes read as a total, which the source never announced.
void DownloaderIII::onProgress() {
    if (m_inNotification)
        return; // the outer notification reports the newer figures
    QPointer<DownloaderIII> self(this);
    QPointer<QNetworkReply> reply = m_reply;
    m_inNotification = true;
    QCoreApplication::processEvents();
    if (!self)
        return;
    m_inNotification = false;
    // A handler that ran meanwhile may have cancelled or restarted the transfer.
    if (!reply || reply != m_reply || Cancelled)
        return;

    const qint64 now = m_clock();
    if (now - m_startTick <= 0)
        return;
    m_lastTick = now;
    Speed = speedOf(m_bytesRead * ByteCount::Scale, m_lastTick - m_startTick);
    emit DownloadProgress(ByteCount::fromBytes(m_bytesRead));
}

void DownloaderIII::onFinished() {
    if (m_probe) {
        dropReply(); // a probe never writes and raises nothing at the end
        return;
    }
    onReadyRead();
    if (!m_reply)
        return; // the last write failed and was reported
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (m_reply->error() != QNetworkReply::NoError) {
        failTransfer(m_reply->errorString());
        return;
    }
    if (status >= 300) {
        failTransfer(QStringLiteral("HTTP %1").arg(status));
        return;
    }
    if (length.isValid() && length.toLongLong() != m_bytesRead) {
        failTransfer(QStringLiteral("The connection ended after %1 of %2 bytes")
                         .arg(m_bytesRead)
                         .arg(length.toLongLong()));
        return;
    }
    dropReply();
    if (!m_partial->commit()) {
        const QString error = m_partial->errorString();
        m_partial.reset();
        emit DownloadError(error);
        return;
    }
    m_partial.reset();
    emit DownloadComplete(ByteCount::fromBytes(m_bytesRead));
}

bool DownloaderIII::CancelAllDownload(bool Abort) {
    Aborted = Abort;
    Cancelled = true;
    if (IsRtmp) {
        m_cRtmpDownload->CancelDownload();
        return true;
    }
    if (IsStream) {
        m_stream->Stop();
        return true;
    }
    discardPartial();
    dropReply();
    emit DownloadCancelled(ByteCount::fromBytes(m_bytesRead));
    return true;
}

void DownloaderIII::dropReply() {
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void DownloaderIII::discardPartial() {
    if (!m_partial)
        return;
    m_partial->cancelWriting();
    m_partial.reset(); // removes the partial file
}

void DownloaderIII::failTransfer(const QString& error) {
    dropReply();
    discardPartial();
    emit DownloadError(error);
}

void DownloaderIII::onRtmpProgress(ByteCount kiloBytes) {
    const qint64 now = m_clock();
    if (now - m_startTick <= 0)
        return;
    m_lastTick = now;
    const ByteCount bytes = rtmpKiloBytesToBytes(kiloBytes);
    Speed = speedOf(bytes.raw(), m_lastTick - m_startTick);
    emit DownloadProgress(bytes);
}
