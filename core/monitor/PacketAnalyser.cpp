#include "core/monitor/PacketAnalyser.h"

#include "core/monitor/DetectionLists.h"
#include "core/monitor/MRtmp.h"
#include "core/monitor/MhSocketManager.h"

#include "core/transfer/BrowserHeaders.h"
#include "core/transfer/StreamTracker.h"

#include <QStringMatcher>

#include <algorithm>

namespace {

// A word every text is searched for. Qt 6.4 builds the skip table of a word anew on every search
// of a long text, and hashes every character of a short one; with a text per captured segment,
// that was most of the analyser's time. Each word here keeps its table.
class Word {
public:
    explicit Word(QLatin1String word) : m_matcher(QString(word)), m_size(word.size()) {}
    qsizetype in(const QString& text, qsizetype from = 0) const {
        return m_matcher.indexIn(text, from);
    }
    qsizetype size() const { return m_size; }

private:
    QStringMatcher m_matcher;
    qsizetype m_size;
};

const Word kGet(QLatin1String("GET /"));
// The browser bridge writes its requests in absolute form, as a browser does only to a proxy.
const Word kGetAbsolute(QLatin1String("GET http"));
const Word kHttp(QLatin1String("HTTP/"));
const Word kHost(QLatin1String("Host: "));
const Word kLocation(QLatin1String("Location: "));
const Word kContentType(QLatin1String("Content-Type:"));
const Word kScanscout(QLatin1String("scanscout"));
const Word kError(QLatin1String("Error"));
const Word kTabUrl(QLatin1String("\r\nX-Tab-URL: "));
const Word kReferer(QLatin1String("\r\nReferer: "));
const auto kCrLf = QLatin1String("\r\n");

// The content type is read as this many characters, whatever follows it in the header.
constexpr qsizetype kContentTypeLength = 15;
// Longest header value read whole.
constexpr qsizetype kMaxHeaderValue = 256;

// The value of the header whose name ends at `from`, up to its line end, trimmed.
QString headerLine(const QString& cPacket, qsizetype from) {
    qsizetype end = from;
    while (end < cPacket.size() && end - from < kMaxHeaderValue &&
           cPacket.at(end) != QLatin1Char('\r') && cPacket.at(end) != QLatin1Char('\n'))
        ++end;
    return cPacket.mid(from, end - from).trimmed();
}

// The page that asked for a request: the bridge names the tab's page, a browser's request its
// Referer. Empty when neither is there.
QString pageOf(const QString& cPacket) {
    for (const Word* name : {&kTabUrl, &kReferer}) {
        const qsizetype at = name->in(cPacket);
        if (at >= 0)
            return headerLine(cPacket, at + name->size());
    }
    return QString();
}

} // namespace

PacketAnalyser::PacketAnalyser(const DetectionLists& lists)
    : PacketAnalyser(lists, MhSocketManager::shared(), MRtmp::shared()) {}

PacketAnalyser::PacketAnalyser(const DetectionLists& lists, MhSocketManager& sockets, MRtmp& rtmp)
    : PacketAnalyser(lists, sockets, rtmp, BrowserHeadersTable::shared()) {}

PacketAnalyser::PacketAnalyser(const DetectionLists& lists, MhSocketManager& sockets, MRtmp& rtmp,
                               BrowserHeadersTable& headers)
    : m_lists(lists), m_sockets(sockets), m_rtmp(rtmp), m_headers(headers),
      m_streams(&StreamTracker::shared()) {}

void PacketAnalyser::recordRequestHeaders(qint32 handle, const QString& cPacket,
                                          const QString& address) {
    // The first request of a handle stays, as in the socket table: it is the one a response on
    // that handle is traced back to.
    if (m_requestHeaders.contains(handle))
        return;
    m_requestHeaders.insert(handle, BrowserHeaders::fromRequest(cPacket, address));
    m_requestOrder.append(handle);
    while (m_requestOrder.size() > kRequestHeadersKept)
        m_requestHeaders.remove(m_requestOrder.takeFirst());
}

void PacketAnalyser::Sniffer1_OnPacket(const Observation& observation) {
    if (!m_monitorSwitch || !m_monitorSwitch())
        return;
    const QString& cPacket = observation.text;

    {
        QString streamAddress;
        QString playPath;
        switch (m_rtmp.DetectRtmp(observation, streamAddress, playPath)) {
        case MRtmp::Outcome::Stream:
            pop(streamAddress, playPath);
            return;
        case MRtmp::Outcome::Incomplete:
            return;
        case MRtmp::Outcome::None:
            break;
        }
    }

    const qint32 handle = observation.handle;

    // Advertising and error pages are never searched for addresses; their content type still
    // counts.
    if (kScanscout.in(cPacket) < 0 && kError.in(cPacket) < 0) {
        // A site may be named by the server's address as well as in the traffic itself.
        if (!m_lists.passesSiteTest(cPacket) && !m_lists.passesSiteTest(observation.server))
            return;

        QString address;
        bool absolute = false;
        Next next = request(cPacket, address, absolute);
        // Requests in absolute form come from the browser bridge; they carry the browser's
        // headers that the probe and the download must send again.
        if (next == Next::NewAddress && absolute)
            recordRequestHeaders(handle, cPacket, address);
        // Ends by itself: after a tested address the redirect search finds nothing or always the
        // same target, and a target tested here equals strLastURL on the next round.
        while (next != Next::ContentType) {
            if (next == Next::Redirect) {
                next = redirect(cPacket, address);
                if (next == Next::Stop)
                    return;
                if (next == Next::ContentType)
                    break;
            }
            if (address == strLastURL)
                break;
            strLastURL = address;
            // Playlists are what a player of streamed video asks for first, whatever file types
            // the user monitors.
            if (const StreamKind kind = streamKindOfAddress(address); kind != StreamKind::None) {
                popPlaylist(handle, address, kind, cPacket);
                return;
            }
            if (isMediaAddress(m_lists, address)) {
                if (!isSuppressedSegment(address, cPacket, QString()))
                    popHttp(handle, address);
                return;
            }
            m_sockets.AddSocketURL(handle, address);
            next = Next::Redirect;
        }
    }

    contentType(cPacket, handle);
}

// The first absolute-form request line ("GET http://" or "GET https://"), or -1.
static qsizetype absoluteRequestLine(const QString& cPacket) {
    for (qsizetype at = kGetAbsolute.in(cPacket); at >= 0; at = kGetAbsolute.in(cPacket, at + 1)) {
        const QStringView rest = QStringView(cPacket).mid(at + kGetAbsolute.size());
        if (rest.startsWith(QLatin1String("://")) || rest.startsWith(QLatin1String("s://")))
            return at;
    }
    return -1;
}

PacketAnalyser::Next PacketAnalyser::request(const QString& cPacket, QString& address,
                                             bool& absolute) const {
    const qsizetype get = kGet.in(cPacket);
    const qsizetype absoluteLine = absoluteRequestLine(cPacket);
    absolute = absoluteLine >= 0 && (get < 0 || absoluteLine < get);
    if (absolute)
        return absoluteRequest(cPacket, absoluteLine, address);
    if (get < 0)
        return Next::Redirect;
    const qsizetype http = kHttp.in(cPacket, get);
    if (http < 0)
        return Next::ContentType;
    // From the "/" of "GET /" up to the blank in front of "HTTP/", query included.
    const qsizetype pathLength = http - get - 5;
    const QString path = pathLength > 0 ? cPacket.mid(get + 4, pathLength) : QString();
    if (DetectionLists::Filter(path))
        return Next::ContentType;
    const qsizetype host = kHost.in(cPacket);
    if (host < 0)
        return Next::ContentType;
    const qsizetype lineEnd = cPacket.indexOf(kCrLf, host);
    if (lineEnd < 0)
        return Next::Redirect;
    const qsizetype hostStart = host + kHost.size();
    QString hostName = cPacket.mid(hostStart, lineEnd - hostStart);
    hostName.remove(kCrLf);
    address = QLatin1String("http://") + hostName + path;
    return Next::NewAddress;
}

// The address stands in the request line as written, scheme, host, port and query included, so
// it is taken whole instead of being assembled from the Host header.
PacketAnalyser::Next PacketAnalyser::absoluteRequest(const QString& cPacket, qsizetype get,
                                                     QString& address) {
    const qsizetype http = kHttp.in(cPacket, get);
    if (http < 0)
        return Next::ContentType;
    const qsizetype start = get + 4; // after "GET "
    const qsizetype length = http - start - 1;
    const QString url = length > 0 ? cPacket.mid(start, length) : QString();
    if (DetectionLists::Filter(url))
        return Next::ContentType;
    address = url;
    return Next::NewAddress;
}

PacketAnalyser::Next PacketAnalyser::redirect(const QString& cPacket, QString& address) {
    const qsizetype location = kLocation.in(cPacket);
    if (location < 0)
        return Next::ContentType;
    const qsizetype lineEnd = cPacket.indexOf(QLatin1Char('\r'), location);
    if (lineEnd < 0)
        return Next::Stop;
    const qsizetype start = location + kLocation.size();
    address = cPacket.mid(start, lineEnd - start);
    return Next::NewAddress;
}

bool PacketAnalyser::isMediaAddress(const DetectionLists& lists, const QString& address) {
    if (lists.passesFileTypeTest(address))
        return true;
    const QString lower = address.toLower();
    if (lower.contains(QLatin1String("videoplayback?")))
        return true;
    if (lower.contains(QLatin1String("get_video?")) && lower.contains(QLatin1String("youtube")))
        return true;
    return lower.contains(QLatin1String("getflv"));
}

void PacketAnalyser::contentType(const QString& cPacket, qint32 handle) {
    const qsizetype header = kContentType.in(cPacket);
    if (header < 0)
        return;
    // It starts at the second character after the colon and ends with its header line: the next
    // header glued to it would keep the type from naming a file extension.
    QString type = cPacket.mid(header + kContentType.size() + 1, kContentTypeLength);
    for (qsizetype i = 0; i < type.size(); ++i) {
        if (type.at(i) == QLatin1Char('\r') || type.at(i) == QLatin1Char('\n')) {
            type.truncate(i);
            break;
        }
    }
    m_sockets.AddSocketContentType(handle, type);
    // Playlist types are longer than the part read above; they are read up to the line end.
    const QString fullType = headerLine(cPacket, header + kContentType.size());
    if (const StreamKind kind = streamKindOfContentType(fullType); kind != StreamKind::None) {
        const QString address = m_sockets.GetSocketURL(handle);
        if (!address.isEmpty())
            popPlaylist(handle, address, kind, cPacket);
        return;
    }
    if (!DetectionLists::passesContentTypeTest(type))
        return;
    const QString address = m_sockets.GetSocketURL(handle);
    if (isSuppressedSegment(address, cPacket, fullType))
        return;
    popHttp(handle, address);
}

void PacketAnalyser::popPlaylist(qint32 handle, const QString& strURL, StreamKind kind,
                                 const QString& cPacket) {
    if (m_streams->notePlaylist(strURL, kind, pageOf(cPacket)))
        popHttp(handle, strURL);
}

bool PacketAnalyser::isSuppressedSegment(const QString& strURL, const QString& cPacket,
                                         const QString& contentType) const {
    if (!isSegmentAddress(strURL) && !isSegmentContentType(contentType) &&
        !m_streams->isPartOfKnownStream(strURL))
        return false;
    return m_streams->suppressesSegment(strURL, pageOf(cPacket));
}

void PacketAnalyser::popHttp(qint32 handle, const QString& strURL) {
    // The headers of the handle's request go with the offer; a redirect target on another host
    // does not get the cookie.
    const auto it = m_requestHeaders.constFind(handle);
    if (it != m_requestHeaders.constEnd() && !strURL.isEmpty())
        m_headers.add(strURL, it->forAddress(strURL));
    pop(strURL, QString());
}

void PacketAnalyser::pop(const QString& strURL, const QString& RtmpPlayPath) const {
    if (m_pop)
        m_pop(strURL, RtmpPlayPath);
}
