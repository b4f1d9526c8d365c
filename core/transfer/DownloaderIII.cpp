#include "core/transfer/DownloaderIII.h"

#include "core/transfer/BrowserHeaders.h"
#include "core/transfer/CRtmpDelegate.h"
#include "core/transfer/NetworkProxy.h"
#include "core/transfer/PartialFile.h"
#include "core/transfer/RtmpOutput.h"
#include "core/transfer/StreamTransfer.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <optional>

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

// Failures of the connection, which a later try may not meet. Proxy failures, refused redirects
// and TLS failures are not among them: trying again only delays the message.
bool mayPass(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProtocolFailure:
        return true;
    default:
        return false;
    }
}

// What If-Range may carry: a strong ETag, else the Last-Modified date; empty when neither.
QByteArray validatorOf(const QNetworkReply* reply) {
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return reply->rawHeader("Last-Modified").trimmed();
}

struct ContentRange {
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = 0; // 0: "*", unknown
};

// "bytes first-last/total"; nothing when the header is missing or malformed.
std::optional<ContentRange> contentRangeOf(const QNetworkReply* reply) {
    QByteArray value = reply->rawHeader("Content-Range").trimmed();
    if (!value.startsWith("bytes "))
        return std::nullopt;
    value = value.mid(6).trimmed();
    const qsizetype slash = value.indexOf('/');
    const qsizetype dash = value.indexOf('-');
    if (slash < 0 || dash < 0 || dash > slash)
        return std::nullopt;
    ContentRange range;
    bool okFirst = false, okLast = false, okTotal = true;
    range.first = value.left(dash).toLongLong(&okFirst);
    range.last = value.mid(dash + 1, slash - dash - 1).toLongLong(&okLast);
    const QByteArray total = value.mid(slash + 1);
    range.total = total == "*" ? 0 : total.toLongLong(&okTotal);
    if (!okFirst || !okLast || !okTotal || range.first < 0 || range.last < range.first ||
        range.total < 0 || (range.total > 0 && range.last >= range.total))
        return std::nullopt;
    return range;
}

} // namespace

// One connection of a segmented transfer: it fetches the rest of one part of the plan.
struct DownloaderIII::Segment {
    QPointer<QNetworkReply> reply;
    QNetworkAccessManager* manager = nullptr;
    int part = 0;
    bool judged = false;    // its answer is the range asked for
    QElapsedTimer quiet;    // since its last bytes
    qint64 doneAtStart = 0; // the part's bytes when this try began
    int redirects = 0;
};

DownloaderIII::DownloaderIII(QObject* parent, QNetworkAccessManager* manager)
    : QObject(parent), m_manager(manager ? manager : new QNetworkAccessManager(this)),
      m_cRtmpDownload(new CRtmpDelegate(this)), m_stream(new StreamTransfer(this)),
      m_retryTimer(new QTimer(this)), m_stallTimer(new QTimer(this)),
      m_segmentWatch(new QTimer(this)) {
    m_stream->setClock([this] { return Policy.now(); });
    m_retryTimer->setSingleShot(true);
    m_stallTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &DownloaderIII::nextTry);
    connect(m_segmentWatch, &QTimer::timeout, this, &DownloaderIII::watchSegments);
    connect(m_stallTimer, &QTimer::timeout, this, [this] {
        retryTransfer(QStringLiteral("No data received for %1 s").arg(Policy.stallMs / 1000.0));
    });
    if (!manager)
        m_manager->setProxyFactory(new proxy::Factory);
    connect(m_cRtmpDownload, &CRtmpDelegate::DownloadProgress, this,
            &DownloaderIII::onRtmpProgress);
    connect(m_cRtmpDownload, &CRtmpDelegate::DownloadComplete, this, [this](ByteCount kb) {
        m_rtmpCompleted = m_rtmpReported = true;
        emit DownloadComplete(rtmpKiloBytesToBytes(kb));
    });
    connect(m_cRtmpDownload, &CRtmpDelegate::DownloadCancelled, this, [this](ByteCount kb) {
        m_rtmpReported = true;
        emit DownloadCancelled(rtmpKiloBytesToBytes(kb));
    });
    // A run that ended short (failed connection, stream cut) is reported as the tool ends, so its
    // job gives its slot back at once even while other runs still go on.
    connect(m_cRtmpDownload, &CRtmpDelegate::DownloadError, this, [this](const QString& error) {
        m_rtmpReported = true;
        if (IsRtmp && !m_rtmpCompleted && !Cancelled)
            emit DownloadError(error);
    });
    connect(m_cRtmpDownload, &CRtmpDelegate::RecordingFinished, this, [this](bool saved) {
        m_rtmpReported = true;
        emit StreamFinished(saved);
    });
    // A tool that could not be started has had its box; its job must not wait for ever.
    connect(m_cRtmpDownload, &CRtmpDelegate::RunOver, this, [this] {
        if (IsRtmp && !m_rtmpReported && !Cancelled)
            emit DownloadError(QStringLiteral("The RTMP tool could not be started."));
    });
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
    connect(m_stream, &StreamTransfer::Finished, this,
            [this](bool saved) { emit StreamFinished(saved); });
}

int DownloaderIII::streamPercent() const {
    if (!IsStream || m_streamLive)
        return -1;
    const std::optional<StreamJob> job = StreamJob::fromText(StreamSpec);
    return job ? m_stream->progress().percentOf(job->duration) : -1;
}

bool DownloaderIII::isLiveStream() const {
    if (IsRtmp)
        return m_cRtmpDownload->isLive();
    return IsStream && m_streamLive;
}

bool DownloaderIII::FinishStream() {
    if (IsRtmp)
        return m_cRtmpDownload->FinishDownload();
    return IsStream && m_stream->Finish();
}

bool DownloaderIII::toolRunning() const {
    return (IsRtmp && m_cRtmpDownload->isRunning()) || (IsStream && m_stream->isRunning());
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
    dropSegments();
    discardPartial();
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
    stopTimers();
    dropReply();
    dropSegments();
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
    stopTimers();
    dropReply();
    dropSegments();
    discardPartial();
    m_segmentsRefused = false;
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
    m_startTick = m_lastTick = Policy.now();

    const QUrl url(m_url);
    if (IsRtmp) {
        if (!isRtmpAddress(url)) {
            emit DownloadError(refusedAddressText(m_url));
            return;
        }
        m_rtmpCompleted = false;
        m_rtmpReported = false;
        if (!m_cRtmpDownload->BeginDownload(m_url, m_filename, sRtmpPlayPath))
            emit DownloadError(QStringLiteral("The RTMP tool could not be started."));
        return;
    }
    if (IsStream) {
        beginStream();
        return;
    }
    if (!isHttpAddress(url)) {
        emit DownloadError(refusedAddressText(m_url));
        return;
    }

    // The target stays as it is until the transfer is complete.
    m_partial = std::make_unique<PartialFile>(m_filename);
    if (!m_partial->open()) {
        const QString error = m_partial->errorString();
        m_partial.reset();
        emit DownloadError(error);
        return;
    }
    m_retries = 0;
    m_bytesThisRun = 0;
    // Bytes of an earlier run continue only when they are of this address and the server gave
    // a validator to check the rest against.
    const std::optional<PartialFile::Record> record = PartialFile::readRecord(m_filename);
    m_sinceRecord.invalidate();
    m_partTries.clear();
    qint64 kept = m_partial->size();
    if (record && record->url == m_url && !record->validator.isEmpty() &&
        !record->spans.isEmpty() && kept == record->length) {
        QList<RangePlanner::Part> parts;
        for (const PartialFile::Span& span : record->spans) {
            RangePlanner::Part part;
            part.begin = span.begin;
            part.end = span.end;
            part.done = span.done;
            parts << part;
        }
        m_plan = RangePlanner(parts);
        m_validator = record->validator;
        m_fullLength = m_plan.length();
        m_bytesRead = m_plan.doneBytes();
        m_fileSize = ByteCount::fromBytes(m_fullLength);
        m_furthest = m_bytesRead;
        m_segmented = true;
        m_sinceProgress.start();
        m_segmentWatch->start(std::max(100, Policy.stallMs / 4));
        fillConnections();
        return;
    }
    // Of the bytes in the file only those the record names are known to be on disk.
    if (record && record->kept >= 0)
        kept = std::min(kept, record->kept);
    if (record && record->url == m_url && !record->validator.isEmpty() && record->spans.isEmpty() &&
        kept > 0 && (record->length == 0 || kept < record->length) && m_partial->keepFirst(kept)) {
        m_validator = record->validator;
        m_fullLength = record->length;
        m_bytesRead = kept;
        m_fileSize = ByteCount::fromBytes(m_fullLength);
    } else if (!restartFromZero()) {
        const QString error = m_partial->errorString();
        m_partial.reset();
        emit DownloadError(error);
        return;
    }
    m_furthest = m_bytesRead;
    m_boundFirst = Connections > 1 && m_bytesRead == 0;
    startRead();
}

void DownloaderIII::startRead() {
    if (const QString address = proxy::unusableAddress(); !address.isEmpty()) {
        if (m_probe)
            return;
        failTransfer(QStringLiteral("The proxy address %1 is not of the form http://host:port or "
                                    "socks5://host:port")
                         .arg(address));
        return;
    }
    m_redirects = 0;
    startRead(QUrl(m_url));
}

void DownloaderIII::startRead(const QUrl& address) {
    QNetworkRequest request = requestFor(address, m_manager);
    if (m_probe) {
        // Where ranges are served the answer is the headers and one byte; elsewhere the read
        // ends at the headers.
        request.setRawHeader("Range", "bytes=0-0");
    } else {
        m_offset = m_bytesRead;
        m_headersTaken = false;
        m_firstPartEnd = 0;
        if (m_offset == 0 && m_boundFirst) {
            m_firstPartEnd = FirstPartBytes;
            request.setRawHeader("Range", "bytes=0-" + QByteArray::number(FirstPartBytes - 1));
        } else if (m_offset > 0) {
            // The server answers the rest only while the file is still the one begun; any
            // other version comes whole, with 200.
            request.setRawHeader("Range", "bytes=" + QByteArray::number(m_offset) + '-');
            request.setRawHeader("If-Range", m_validator);
        }
        m_stallTimer->start(Policy.stallMs);
    }
    QNetworkReply* reply = m_manager->get(request);
    m_reply = reply;
    // A slow disk then holds the network back instead of the body piling up in memory.
    reply->setReadBufferSize(ReadBufferBytes);
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        if (reply != m_reply)
            return;
        if (mayFollow(target, m_redirects)) {
            dropReply();
            startRead(target);
            return;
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
// and cookie go with the probe and every request of the transfer of an address found through the
// browser, as far as BrowserHeaders::forTarget lets them go. Credentials in an address go only
// to that address, never to where its server sends the transfer.
QNetworkRequest DownloaderIII::requestFor(QUrl target, QNetworkAccessManager* manager) const {
    if (target != QUrl(m_url))
        target.setUserInfo(QString());
    QNetworkRequest request{target};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    const BrowserHeaders browser =
        BrowserHeadersTable::shared().find(m_url).forTarget(m_url, target);
    if (!browser.Referer.isEmpty())
        request.setRawHeader("Referer", browser.Referer);
    if (!browser.UserAgent.isEmpty())
        request.setRawHeader("User-Agent", browser.UserAgent);
    if (browser.Cookie.isEmpty())
        return request;
    // Through the cookie jar as host-only cookies, which the manager gives to their own host
    // only, beside any the server sets.
    QList<QNetworkCookie> cookies;
    for (const QByteArray& pair : browser.Cookie.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        const qsizetype equals = trimmed.indexOf('=');
        if (trimmed.isEmpty() || equals == 0)
            continue;
        QNetworkCookie cookie(equals < 0 ? QByteArray() : trimmed.left(equals),
                              equals < 0 ? trimmed : trimmed.mid(equals + 1));
        cookie.setPath(QStringLiteral("/"));
        cookie.setSecure(target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
        cookies.append(cookie);
    }
    manager->cookieJar()->setCookiesFromUrl(cookies, target);
    return request;
}

bool DownloaderIII::mayFollow(const QUrl& target, int& redirects) const {
    const bool downgrade = QUrl(m_url).scheme().toLower() == QLatin1String("https") &&
                           target.scheme().toLower() == QLatin1String("http");
    return isHttpAddress(target) && !downgrade && ++redirects <= kMaxRedirects;
}

void DownloaderIII::onMetaData() {
    QNetworkReply* const judged = m_reply;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && m_reply->hasRawHeader("Location"))
        return; // the answer that counts comes after the redirect
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 announced = length.isValid() ? length.toLongLong() : 0;
    if (!m_probe) {
        const QString statusText =
            QStringLiteral("HTTP %1 %2")
                .arg(status)
                .arg(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        if (status == 416 && m_firstPartEnd > 0) {
            // An empty file has no first part: it is asked for whole.
            m_boundFirst = false;
            dropReply();
            startRead();
            return;
        }
        if (status >= 500)
            retryTransfer(statusText);
        else if (status >= 400)
            failTransfer(statusText);
        else if (m_headersTaken)
            return; // headers that change again mid-body must not drop what came
        else if (status == 206)
            onPartialContent(length.isValid() ? announced : -1);
        else if (status >= 200 && status < 300)
            onWholeContent(length.isValid() ? announced : -1);
        // Unless a new request has taken its place meanwhile.
        if (m_reply == judged)
            m_headersTaken = true;
        return;
    }

    // A probe ends with the headers: the size is in them or nowhere.
    qint64 size = announced;
    if (status == 206) {
        const std::optional<ContentRange> range = contentRangeOf(m_reply);
        size = range ? range->total : 0;
    }
    dropReply();
    if (status >= 400)
        return; // an error page's length is no file size
    m_fileSize = ByteCount::fromBytes(size);
    emit DownloadProgress(ByteCount());
}

// The rest of the file, asked for with Range: it is spliced on only when it starts where the
// partial file ends and belongs to the same version of the file.
void DownloaderIII::onPartialContent(qint64 announced) {
    const std::optional<ContentRange> range = contentRangeOf(m_reply);
    const QByteArray validator = validatorOf(m_reply);
    QString mismatch;
    if (m_firstPartEnd > 0) {
        // The first part: the file's first answer.
        m_boundFirst = false;
        if (range && range->first == 0 && range->last < m_firstPartEnd) {
            m_firstPartEnd = range->last + 1;
            m_validator = validator;
            m_fullLength = range->total;
            m_fileSize = ByteCount::fromBytes(m_fullLength);
            if (!m_segmentsRefused && !m_validator.isEmpty() &&
                m_fullLength >= SegmentedMinLength) {
                recordProgress(true);
                startSegmented();
                return;
            }
            if (m_firstPartEnd == m_fullLength) {
                recordProgress(true);
                return; // the whole file
            }
            // One connection it is: the file is asked for whole, before its first part has
            // come, so that its rest never has to be spliced on.
            dropReply();
            if (!restartFromZero()) {
                failTransfer(m_partial->errorString());
                return;
            }
            startRead();
            return;
        }
        mismatch = QStringLiteral("The server answered with a range that was not asked for");
    } else if (m_offset == 0 || !range)
        mismatch = QStringLiteral("The server answered with a range that was not asked for");
    else if (range->first != m_offset)
        mismatch = QStringLiteral("The server answered from byte %1 instead of %2")
                       .arg(range->first)
                       .arg(m_offset);
    else if (m_fullLength > 0 && range->total > 0 && range->total != m_fullLength)
        mismatch = QStringLiteral("The file's length changed from %1 to %2 bytes")
                       .arg(m_fullLength)
                       .arg(range->total);
    else if (!validator.isEmpty() && validator != m_validator)
        mismatch = QStringLiteral("The file changed on the server");
    if (!mismatch.isEmpty()) {
        dropReply();
        if (!restartFromZero()) {
            failTransfer(m_partial->errorString());
            return;
        }
        retryTransfer(mismatch);
        return;
    }
    if (m_fullLength == 0 && range->total > 0) {
        m_fullLength = range->total;
        recordProgress(true);
    }
    m_fileSize = ByteCount::fromBytes(
        m_fullLength > 0 ? m_fullLength : (announced >= 0 ? m_offset + announced : 0));
}

// A whole file: the first answer, or a server that ignored the range or has another version
// of the file now. Whatever the partial file holds is dropped.
void DownloaderIII::onWholeContent(qint64 announced) {
    m_boundFirst = false;
    m_firstPartEnd = 0;
    if (m_bytesRead > 0 && !restartFromZero()) {
        failTransfer(m_partial->errorString());
        return;
    }
    m_offset = 0;
    m_validator = validatorOf(m_reply);
    m_fullLength = std::max<qint64>(announced, 0);
    m_fileSize = ByteCount::fromBytes(m_fullLength);
    recordProgress(true);
    const bool ranges = m_reply->rawHeader("Accept-Ranges").trimmed().toLower() == "bytes";
    if (Connections > 1 && !m_segmentsRefused && ranges && !m_validator.isEmpty() &&
        m_fullLength >= SegmentedMinLength)
        startSegmented();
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
        m_bytesThisRun += n;
        m_stallTimer->start(Policy.stallMs);
        recordProgress(false);
    }
}

// The size is the one the headers announced: at the end of a body without a length the client
// reports the bytes read as a total, which the source never announced.
void DownloaderIII::onProgress() {
    reportProgress();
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
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error != QNetworkReply::NoError) {
        if (mayPass(error))
            retryTransfer(proxy::errorText(*m_reply));
        else
            failTransfer(proxy::errorText(*m_reply));
        return;
    }
    if (status >= 300) {
        failTransfer(QStringLiteral("HTTP %1").arg(status));
        return;
    }
    // A body that ended early is a cut connection; one that ran past the announced length is
    // not the file that was announced.
    if (m_fullLength > 0 && m_bytesRead != m_fullLength) {
        const QString text = QStringLiteral("The connection ended after %1 of %2 bytes")
                                 .arg(m_bytesRead)
                                 .arg(m_fullLength);
        if (m_bytesRead < m_fullLength)
            retryTransfer(text);
        else
            failTransfer(text);
        return;
    }
    stopTimers();
    dropReply();
    commitFile();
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
    stopTimers();
    dropReply();
    dropSegments();
    discardPartial();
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

// The partial file stays for a later resume when it holds bytes that can be checked against the
// server's file; anything else is of no use and goes.
void DownloaderIII::discardPartial() {
    if (!m_partial)
        return;
    if (m_bytesRead > 0 && !m_validator.isEmpty()) {
        recordProgress(true);
        m_partial->close();
    } else {
        m_partial->discard();
    }
    m_segmented = false;
    m_partial.reset();
}

void DownloaderIII::failTransfer(const QString& error) {
    stopTimers();
    dropReply();
    dropSegments();
    discardPartial();
    emit DownloadError(error);
}

void DownloaderIII::retryTransfer(const QString& error) {
    m_stallTimer->stop();
    dropReply();
    if (m_bytesRead > m_furthest) {
        m_furthest = m_bytesRead;
        m_retries = 0;
    }
    if (m_retries >= MaxRetries) {
        failTransfer(error);
        return;
    }
    ++m_retries;
    m_retryTimer->start(Policy.retryBaseMs << (m_retries - 1));
    emit DownloadRetrying(m_retries, error);
}

void DownloaderIII::nextTry() {
    if (!m_partial || Cancelled)
        return;
    if (m_segmented) {
        fillConnections();
        return;
    }
    // Without a validator nothing shows that the rest would belong to the same file.
    if (m_bytesRead > 0 && m_validator.isEmpty() && !restartFromZero()) {
        failTransfer(m_partial->errorString());
        return;
    }
    startRead();
}

bool DownloaderIII::restartFromZero() {
    m_bytesRead = 0;
    m_offset = 0;
    m_validator.clear();
    m_fullLength = 0;
    return m_partial->restart();
}

void DownloaderIII::stopTimers() {
    m_retryTimer->stop();
    m_stallTimer->stop();
    m_segmentWatch->stop();
}

qint64 DownloaderIII::segmentBufferBytes(int connections) {
    return std::max(SegmentBufferMinBytes,
                    SegmentBufferBytes / std::clamp(connections, 1, MaxConnections));
}

void DownloaderIII::startSegmented() {
    m_stallTimer->stop();
    if (!m_partial->allocate(m_fullLength)) {
        failTransfer(m_partial->errorString());
        return;
    }
    const int connections = std::clamp(Connections, 1, MaxConnections);
    // The answer of the first part goes on as that part's connection; a whole answer is
    // dropped at its headers, its bytes coming again by range with the rest.
    const qint64 first = m_firstPartEnd;
    if (first > 0) {
        QList<RangePlanner::Part> parts;
        RangePlanner::Part head;
        head.end = first;
        parts << head;
        const RangePlanner rest(m_fullLength - first, std::max(1, connections - 1));
        for (RangePlanner::Part p : rest.parts()) {
            p.begin += first;
            p.end += first;
            parts << p;
        }
        m_plan = RangePlanner(parts);
    } else {
        dropReply();
        m_plan = RangePlanner(m_fullLength, connections);
    }
    m_partTries.clear();
    m_segmented = true;
    m_bytesRead = 0;
    m_firstPartEnd = 0;
    m_sinceProgress.start();
    recordProgress(true);
    m_segmentWatch->start(std::max(100, Policy.stallMs / 4));
    if (first > 0) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->setReadBufferSize(segmentBufferBytes(connections));
        auto segment = std::make_unique<Segment>();
        Segment* s = segment.get();
        s->reply = reply;
        s->manager = m_manager;
        s->part = m_plan.take().value_or(0); // the first part, the lowest
        s->judged = true;
        s->quiet.start();
        m_segments.push_back(std::move(segment));
        connect(reply, &QNetworkReply::readyRead, this, [this, s] {
            if (onSegmentReadyRead(s))
                notifySegmentProgress();
        });
        connect(reply, &QNetworkReply::finished, this, [this, s] { onSegmentFinished(s); });
    }
    fillConnections();
}

void DownloaderIII::fillConnections() {
    if (!m_segmented)
        return;
    if (m_plan.complete() && m_segments.empty()) {
        completeSegmented();
        return;
    }
    const size_t most = size_t(std::clamp(Connections, 1, MaxConnections));
    while (m_segments.size() < most) {
        const std::optional<int> part = m_plan.take();
        if (!part)
            break;
        startSegment(*part);
    }
}

void DownloaderIII::startSegment(int part) {
    auto segment = std::make_unique<Segment>();
    Segment* s = segment.get();
    s->manager = managerForSegment();
    s->part = part;
    s->doneAtStart = m_plan.part(part)->done;
    m_segments.push_back(std::move(segment));
    sendSegment(s, QUrl(m_url));
}

void DownloaderIII::sendSegment(Segment* s, const QUrl& address) {
    const RangePlanner::Part* p = m_plan.part(s->part);
    QNetworkRequest request = requestFor(address, s->manager);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(p->next()) + '-' +
                                      QByteArray::number(p->end - 1));
    request.setRawHeader("If-Range", m_validator);
    QNetworkReply* reply = s->manager->get(request);
    reply->setReadBufferSize(segmentBufferBytes(Connections));
    s->reply = reply;
    s->judged = false;
    s->quiet.start();
    connect(reply, &QNetworkReply::redirected, this, [this, s, reply](const QUrl& target) {
        if (s->reply != reply)
            return;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        if (mayFollow(target, s->redirects))
            sendSegment(s, target);
        else
            failTransfer(QStringLiteral("Redirect refused: ") + target.toString());
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, s] { onSegmentMetaData(s); });
    connect(reply, &QNetworkReply::readyRead, this, [this, s] {
        if (onSegmentReadyRead(s))
            notifySegmentProgress();
    });
    connect(reply, &QNetworkReply::finished, this, [this, s] { onSegmentFinished(s); });
}

void DownloaderIII::onSegmentMetaData(Segment* s) {
    if (s->judged)
        return;
    const int status = s->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && s->reply->hasRawHeader("Location"))
        return; // followed
    const QString statusText =
        QStringLiteral("HTTP %1 %2")
            .arg(status)
            .arg(s->reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    if (status >= 500) {
        segmentFailed(s, statusText, true);
        return;
    }
    if (status >= 400) {
        failTransfer(statusText);
        return;
    }
    const RangePlanner::Part* p = m_plan.part(s->part);
    const std::optional<ContentRange> range = contentRangeOf(s->reply);
    const QByteArray validator = validatorOf(s->reply);
    if (status != 206 || !range || range->first != p->next() ||
        (range->total > 0 && range->total != m_plan.length()) ||
        (!validator.isEmpty() && validator != m_validator)) {
        segmentsRefused(status == 206
                            ? QStringLiteral("The server answered another range")
                            : QStringLiteral("The server sent the whole file for a range"));
        return;
    }
    s->judged = true;
}

bool DownloaderIII::onSegmentReadyRead(Segment* s) {
    if (!s->judged)
        return true; // its headers decide first
    if (m_block.isEmpty())
        m_block.resize(256 * 1024);
    for (;;) {
        const qint64 n = s->reply->read(m_block.data(), m_block.size());
        if (n <= 0) {
            recordProgress(false);
            return true;
        }
        const RangePlanner::Part* p = m_plan.part(s->part);
        // A part whose upper half another connection took ends early.
        const qint64 take = std::min(n, p->left());
        if (take > 0 && !m_partial->writeAt(p->next(), m_block.constData(), take)) {
            failTransfer(m_partial->errorString());
            return false;
        }
        m_plan.received(s->part, take);
        m_bytesRead = m_plan.doneBytes();
        m_bytesThisRun += take;
        s->quiet.start();
        if (m_plan.part(s->part)->left() == 0) {
            endSegment(s);
            fillConnections();
            return false;
        }
    }
}

void DownloaderIII::onSegmentFinished(Segment* s) {
    if (!onSegmentReadyRead(s))
        return; // it has ended, its part done
    const QNetworkReply::NetworkError error = s->reply->error();
    if (error == QNetworkReply::NoError)
        segmentFailed(s, QStringLiteral("The connection ended before the end of its part"), true);
    else
        segmentFailed(s, s->reply->errorString(), mayPass(error));
}

void DownloaderIII::endSegment(Segment* s, bool release) {
    for (auto it = m_segments.begin(); it != m_segments.end(); ++it) {
        if (it->get() != s)
            continue;
        if (release)
            m_plan.release(s->part);
        if (QNetworkReply* reply = s->reply) {
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
        m_segments.erase(it);
        return;
    }
}

// Each connection counts its own tries: a server restart cuts them all at once, and each one
// that had brought bytes since its last try comes back with its count started again.
void DownloaderIII::segmentFailed(Segment* s, const QString& error, bool mayPass) {
    const int part = s->part;
    const RangePlanner::Part* p = m_plan.part(part);
    const bool progressed = p && p->done > s->doneAtStart;
    if (!mayPass) {
        endSegment(s);
        failTransfer(error);
        return;
    }
    int& tries = m_partTries[part];
    if (progressed)
        tries = 0;
    if (tries >= MaxRetries) {
        endSegment(s);
        failTransfer(error);
        return;
    }
    ++tries;
    // The part stays taken during its pause (a free connection may still take its upper half),
    // then waits for the next free connection.
    endSegment(s, false);
    const int run = m_segmentRun;
    QTimer::singleShot(Policy.retryBaseMs << (tries - 1), this, [this, part, run] {
        if (run != m_segmentRun || !m_segmented || Cancelled)
            return;
        m_plan.release(part);
        fillConnections();
    });
    emit DownloadRetrying(tries, error);
}

void DownloaderIII::segmentsRefused(const QString& reason) {
    dropSegments();
    m_segmented = false;
    m_segmentsRefused = true;
    m_segmentWatch->stop();
    if (!restartFromZero()) {
        failTransfer(m_partial->errorString());
        return;
    }
    retryTransfer(reason);
}

void DownloaderIII::watchSegments() {
    std::vector<Segment*> silent;
    for (const auto& s : m_segments) {
        if (s->quiet.elapsed() >= Policy.stallMs)
            silent.push_back(s.get());
    }
    for (Segment* s : silent) {
        if (!m_segmented)
            return;
        segmentFailed(s, QStringLiteral("No data received for %1 s").arg(Policy.stallMs / 1000.0),
                      true);
    }
}

// As for one connection, but at most every 20 ms: several connections notify far more often.
void DownloaderIII::notifySegmentProgress() {
    if (m_sinceProgress.elapsed() < 20)
        return;
    m_sinceProgress.start();
    if (!m_segmented || Cancelled)
        return;
    reportProgress();
}

// Speed over this run and the bytes so far, once time has passed since the run began.
void DownloaderIII::reportProgress() {
    const qint64 now = Policy.now();
    if (now - m_startTick <= 0)
        return;
    m_lastTick = now;
    Speed = speedOf(m_bytesThisRun * ByteCount::Scale, m_lastTick - m_startTick);
    emit DownloadProgress(ByteCount::fromBytes(m_bytesRead));
}

void DownloaderIII::dropSegments() {
    ++m_segmentRun;
    while (!m_segments.empty())
        endSegment(m_segments.back().get());
}

// The record names only bytes that have reached the disk (PartialFile::writeRecord syncs first),
// so a resume after a crash of the machine never trusts bytes that were lost on the way.
void DownloaderIII::recordProgress(bool now) {
    if (!m_partial ||
        (!now && m_sinceRecord.isValid() && m_sinceRecord.elapsed() < Policy.recordMs))
        return;
    m_sinceRecord.start();
    PartialFile::Record record{m_url, m_validator, m_fullLength, {}, m_bytesRead};
    if (m_segmented) {
        record.length = m_plan.length();
        record.kept = -1;
        for (const RangePlanner::Part& p : m_plan.parts())
            record.spans << PartialFile::Span{p.begin, p.end, p.done};
    }
    m_partial->writeRecord(record);
}

QNetworkAccessManager* DownloaderIII::managerForSegment() {
    constexpr int PerManager = 6;
    const auto load = [this](QNetworkAccessManager* m) {
        return std::count_if(m_segments.begin(), m_segments.end(),
                             [m](const auto& s) { return s->manager == m; });
    };
    if (load(m_manager) < PerManager)
        return m_manager;
    for (QNetworkAccessManager* m : m_extraManagers) {
        if (load(m) < PerManager)
            return m;
    }
    auto* extra = new QNetworkAccessManager(this);
    // The jar keeps its parent, so this manager does not take it over.
    extra->setCookieJar(m_manager->cookieJar());
    // The same proxy choice as the first connection, read again at each request.
    if (dynamic_cast<proxy::Factory*>(m_manager->proxyFactory()))
        extra->setProxyFactory(new proxy::Factory);
    else
        extra->setProxy(m_manager->proxy());
    m_extraManagers.push_back(extra);
    return extra;
}

void DownloaderIII::completeSegmented() {
    stopTimers();
    dropSegments();
    m_segmented = false;
    commitFile();
}

// The complete file takes the target's place.
void DownloaderIII::commitFile() {
    if (!m_partial->commit()) {
        const QString error = m_partial->errorString();
        m_partial.reset();
        emit DownloadError(error);
        return;
    }
    m_partial.reset();
    emit DownloadComplete(ByteCount::fromBytes(m_bytesRead));
}

void DownloaderIII::onRtmpProgress(ByteCount kiloBytes) {
    const qint64 now = Policy.now();
    if (now - m_startTick <= 0)
        return;
    m_lastTick = now;
    const ByteCount bytes = rtmpKiloBytesToBytes(kiloBytes);
    Speed = speedOf(bytes.raw(), m_lastTick - m_startTick);
    emit DownloadProgress(bytes);
}
