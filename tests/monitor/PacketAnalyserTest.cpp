/*
 * Drives PacketAnalyser with observations built by the packettexts helpers and checks which
 * addresses it hands on to the download window, and in what order. A Harness owns the analyser
 * together with its own DetectionLists, MhSocketManager and MRtmp. It installs the monitor switch
 * and a callback that appends each hand-on to a vector, so a test can read both the hand-ons and
 * the tables the analyser filled. The table-driven cases each build a fresh Harness, because
 * socket URLs, RTMP applications and the last handed-on address carry over from packet to packet.
 * Further tests cover the switch, recorded content types, playlists with a StreamTracker attached,
 * and the bounds of the tables.
 */
#include "core/monitor/PacketAnalyser.h"
#include "core/monitor/DetectionLists.h"
#include "core/monitor/MRtmp.h"
#include "core/monitor/MhSocketManager.h"

#include "core/transfer/StreamTracker.h"

#include "tests/monitor/PacketTexts.h"

#include "tests/monitor/PrintQString.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

using namespace packettexts;

namespace {

// Semicolon-separated extensions with their dots. It names no .m3u8 or .mpd, so the stream tests
// show that playlists are offered without being listed.
const QString kDefaultTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;"
    ".wav;");

// One hand-on to the download window: the address and, for RTMP, the play path, which HTTP
// hand-ons leave empty. The defaulted == lets vectors of them be compared with EXPECT_EQ.
struct Pop {
    QString strURL;
    QString RtmpPlayPath;
    bool operator==(const Pop&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failing comparison prints each Pop as
// (url, path) instead of raw bytes.
void PrintTo(const Pop& pop, std::ostream* os) {
    *os << '(' << pop.strURL.toStdString() << ", " << pop.RtmpPlayPath.toStdString() << ')';
}

// An HTTP hand-on: the address read as Latin-1 and an empty play path.
Pop http(const char* url) {
    return Pop{QString::fromLatin1(url), QString()};
}

// One analyser with its own lists and tables, recording what it hands on.
struct Harness {
    DetectionLists lists;
    MhSocketManager sockets;
    MRtmp rtmp;
    // Declared after the three tables it is given, so those are constructed before it; moving them
    // below it would hand the analyser unbuilt objects.
    PacketAnalyser analyser{lists, sockets, rtmp};
    // Read through the switch callback, so a test can turn monitoring off or on between packets.
    bool bEnableVideoMonitor = true;
    std::vector<Pop> pops;

    Harness() {
        lists.SetSites();
        lists.SetFileTypes(kDefaultTypes);
        // Both callbacks capture this, so a Harness must stay where it was built; a copy or move
        // would leave them pointing at the old object.
        analyser.setMonitorSwitch([this] { return bEnableVideoMonitor; });
        analyser.setPopDownloadWindow([this](const QString& url, const QString& playPath) {
            pops.push_back(Pop{url, playPath});
        });
    }

    // Returns every hand-on since construction, not only those of these texts.
    std::vector<Pop> feed(const std::vector<Observation>& texts) {
        for (const Observation& text : texts)
            analyser.Sniffer1_OnPacket(text);
        return pops;
    }
};

// kCdn is the host of every request() text. kSiteCookie names the monitored site's domain, and the
// case of a response without it shows such a response is not traced back.
const QByteArray kCdn = "media.cdn.example";
const QByteArray kSiteCookie = "Set-Cookie: s=1; domain=.korvala.example; path=/\r\n";

Observation request(qint32 handle, const QByteArray& path) {
    return httpText(handle, getRequest(kCdn, path));
}

// A 200 response with the given headers placed between the fixed ones and the blank line that ends
// the head.
Observation response(qint32 handle, const QByteArray& headers) {
    return httpText(handle, "HTTP/1.1 200 OK\r\nServer: nginx\r\n" + headers +
                                "Content-Length: 5242880\r\n\r\n");
}

// A 302 to the target that carries the site cookie.
Observation redirect(qint32 handle, const QByteArray& target) {
    return httpText(handle, "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\n" + kSiteCookie +
                                "Content-Length: 0\r\n\r\n");
}

// A request as the browser bridge writes it: absolute form, with the tab's page line.
Observation bridgeRequest(qint32 handle, const QByteArray& url, const QByteArray& host) {
    // Port 443 and no server address. packetText does not set the source, so Bridge is set
    // afterwards. The request line holds the full URL, and the tab's page line stands where the
    // other requests have a Referer.
    Observation observation =
        packetText(443, QString(), handle,
                   "GET " + url + " HTTP/1.1\r\nHost: " + host +
                       "\r\nAccept: */*\r\nX-Tab-URL: https://www.korvala.test/watch.html\r\n\r\n");
    observation.source = Observation::Source::Bridge;
    return observation;
}

struct Case {
    const char* name;
    std::vector<Observation> texts;
    std::vector<Pop> pops;
};

// Built anew on each call, so each test that uses the list gets its own observations.
std::vector<Case> cases() {
    // watch1 is not a media address, but it records socket 42's URL so that later packets on that
    // socket can be traced to it.
    const Observation watch1 = request(42, "/watch?v=1");
    // clip and other are alternated in the repeat cases to show that an address is dropped only
    // when it repeats straight after itself.
    const Observation clip = request(3, "/v/clip.flv");
    const Observation other = request(4, "/v/other.mp4");
    const Observation rtmpConnectText =
        rtmpText(QStringLiteral("127.0.0.1"), rtmpConnect("127.0.0.1", "vod"));
    // A media content type on a socket with no recorded URL still hands on an empty address, as
    // the scanscout, audio and missing-HTTP/ cases expect. Bridge requests take the address from
    // the absolute request line, not from Host. A Location or Host line without a line end changes
    // what is found, as the named cases show.
    return {
        {"media request from a page of the site",
         {clip},
         {http("http://media.cdn.example/v/clip.flv")}},
        {"type before a query, capitals kept",
         {request(3, "/v/CLIP.FLV?start=0")},
         {http("http://media.cdn.example/v/CLIP.FLV?start=0")}},
        {"site missing",
         {httpText(3, getRequest(kCdn, "/v/clip.flv", "http://other.example/"))},
         {}},
        {"site only in capitals",
         {httpText(3, getRequest(kCdn, "/v/clip.flv", "http://www.KORVALA.example/"))},
         {}},
        {"stream markers",
         {request(3, "/videoplayback?id=1"), request(3, "/get_video?video_id=1"),
          httpText(3, getRequest("www.youtube.example", "/get_video?video_id=2")),
          request(3, "/getFLV.php?id=1")},
         {http("http://media.cdn.example/videoplayback?id=1"),
          http("http://www.youtube.example/get_video?video_id=2"),
          http("http://media.cdn.example/getFLV.php?id=1")}},
        {"page resource is not handed on", {request(3, "/img/clip.flv.jpg")}, {}},
        {"a query after .jpg is not filtered",
         {request(3, "/thumb.jpg?for=clip.flv")},
         {http("http://media.cdn.example/thumb.jpg?for=clip.flv")}},
        {"filtered request falls through to its content type",
         {watch1, httpText(42, "GET /player.swf HTTP/1.1\r\nHost: media.cdn.example\r\nReferer: "
                               "http://www.korvala.example/\r\nContent-Type: video/mp4\r\n\r\n")},
         {http("http://media.cdn.example/watch?v=1")}},
        {"\"Error\" skips the request, not the content type",
         {watch1, httpText(42, "GET /v/clip.flv HTTP/1.1\r\nHost: media.cdn.example\r\nX-Error: "
                               "1\r\nContent-Type: video/x-flv\r\n\r\n")},
         {http("http://media.cdn.example/watch?v=1")}},
        {"\"scanscout\" skips the request, not the content type",
         {httpText(9, "GET /scanscout/ad.flv HTTP/1.1\r\nHost: ads.example\r\nContent-Type: "
                      "video/flv\r\n\r\n")},
         {http("")}},
        {"lower-case Content-type is not recognised",
         {watch1, response(42, "Content-type: video/mp4\r\n" + kSiteCookie)},
         {}},
        {"video response traced back to its request",
         {watch1, response(42, "Content-Type: video/mp4\r\n" + kSiteCookie)},
         {http("http://media.cdn.example/watch?v=1")}},
        {"audio response on a socket with nothing recorded",
         {response(43, "Content-Type: audio/mpeg\r\n" + kSiteCookie)},
         {http("")}},
        {"response that does not mention the site",
         {watch1, response(42, "Content-Type: video/mp4\r\n")},
         {}},
        {"two requests on one socket: the first is traced",
         {watch1, request(42, "/watch?v=2"),
          response(42, "Content-Type: video/x-flv\r\n" + kSiteCookie)},
         {http("http://media.cdn.example/watch?v=1")}},
        {"redirect to a media address",
         {redirect(5, "http://cdn2.example/v/clip.flv")},
         {http("http://cdn2.example/v/clip.flv")}},
        {"redirect without scheme and host", {redirect(5, "/v/clip.mp4")}, {http("/v/clip.mp4")}},
        {"redirect without a line end stops the analysis",
         {httpText(5, "HTTP/1.1 302 Found\r\n" + kSiteCookie +
                          "Content-Type: video/mp4\r\nLocation: /v/clip.mp4")},
         {}},
        {"request and redirect in one text",
         {httpText(5, "GET /watch?v=1 HTTP/1.1\r\nHost: media.cdn.example\r\nLocation: "
                      "http://cdn2.example/clip.mp4\r\n" +
                          kSiteCookie + "\r\n")},
         {http("http://cdn2.example/clip.mp4")}},
        {"the same address twice", {clip, clip}, {http("http://media.cdn.example/v/clip.flv")}},
        {"the same address after another one",
         {clip, other, clip},
         {http("http://media.cdn.example/v/clip.flv"), http("http://media.cdn.example/v/other.mp4"),
          http("http://media.cdn.example/v/clip.flv")}},
        {"a non-media address in between counts as another one",
         {clip, watch1, clip},
         {http("http://media.cdn.example/v/clip.flv"),
          http("http://media.cdn.example/v/clip.flv")}},
        {"Host without a line end loses the request",
         {httpText(3,
                   "GET /v/clip.flv HTTP/1.1\r\nReferer: http://www.korvala.example/\r\nHost: h")},
         {}},
        {"Host without a line end falls through to the redirect",
         {httpText(3, "GET /v/clip.flv HTTP/1.1\r\nLocation: http://x.example/y.mp4\r\nReferer: "
                      "http://www.korvala.example/\r\nHost: h")},
         {http("http://x.example/y.mp4")}},
        {"request without HTTP/ goes to the content type",
         {httpText(
             8, "GET /v/clip.flv\r\nHost: h\r\nReferer: korvala\r\nContent-Type: video/mp4\r\n")},
         {http("")}},
        {"RTMP stream",
         {rtmpConnectText, rtmpText(QStringLiteral("127.0.0.1"), rtmpPlay("clip.flv"))},
         {Pop{QStringLiteral("rtmp://127.0.0.1/vod/clip.flv"), QStringLiteral("clip.flv")}}},
        {"RTMP play without a connect ends the analysis",
         {rtmpText(QStringLiteral("127.0.0.1"),
                   rtmpPlay("korvala/clip.flv") + "GET /v/clip.flv HTTP/1.1\r\nHost: h\r\n\r\n")},
         {}},
        {"RTMP port with an HTTP request",
         {packetText(1935, QStringLiteral("127.0.0.1"), 3, getRequest(kCdn, "/v/clip.flv"))},
         {http("http://media.cdn.example/v/clip.flv")}},
        {"absolute https address with port and query, traced by its content type",
         {bridgeRequest(1000000007, "https://media.korvala.test:8443/stream/v123?token=abc",
                        "media.korvala.test:8443"),
          response(1000000007, "Content-Type: video/mp4\r\n" + kSiteCookie)},
         {http("https://media.korvala.test:8443/stream/v123?token=abc")}},
        {"absolute https address without port",
         {bridgeRequest(1000000008, "https://media.korvala.test/v/Clip.MP4", "media.korvala.test")},
         {http("https://media.korvala.test/v/Clip.MP4")}},
        {"absolute http address with a query; Host does not count",
         {bridgeRequest(1000000009, "http://cdn.example:8080/v/clip.flv?start=0", "elsewhere")},
         {http("http://cdn.example:8080/v/clip.flv?start=0")}},
        {"absolute address of a page resource is not handed on",
         {bridgeRequest(1000000010, "https://cdn.example/v/clip.flv.jpg", "cdn.example")},
         {}},
        {"the plain form comes first and wins over a later absolute form",
         {httpText(3, getRequest(kCdn, "/v/clip.flv") + "X-Echo: GET https://x.example/a.mp4 "
                                                        "HTTP/1.1\r\n")},
         {http("http://media.cdn.example/v/clip.flv")}},
        {"empty and short texts",
         {Observation(), packetText(80, QString(), 0, QByteArray()), httpText(0, "socketHandle:")},
         {}},
    };
}

} // namespace

// A fresh Harness per case keeps one case's socket URLs, RTMP applications and last address out of
// the next.
TEST(PacketAnalyser, HandsOnWhatThePacketsName) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Harness h;
        EXPECT_EQ(h.feed(c.texts), c.pops);
    }
}

TEST(PacketAnalyser, SwitchedOffIgnoresEverything) {
    // One Harness takes every case's packets with the switch off, and nothing may be handed on or
    // recorded.
    Harness h;
    h.bEnableVideoMonitor = false;
    for (const Case& c : cases())
        h.feed(c.texts);
    EXPECT_TRUE(h.pops.empty());
    // Empty tables show that the switch stops the analysis itself, not only the hand-on.
    EXPECT_EQ(h.rtmp.RtmpApps.size(), 0);
    EXPECT_EQ(h.sockets.GetSocketURL(42), QString());

    // The switch is read per packet.
    h.bEnableVideoMonitor = true;
    // Since feed returns every hand-on so far, a size of 1 means that this packet was handed on
    // and nothing before it was.
    EXPECT_EQ(h.feed({request(3, "/v/clip.flv")}).size(), 1u);
}

// The analyser fills two tables: socket to request URL, and that URL to the content type of its
// response.
TEST(PacketAnalyser, RecordsRequestsAndContentTypes) {
    Harness h;
    h.feed(
        {request(42, "/watch?v=1"), response(42, "Content-Type: video/x-flv\r\n" + kSiteCookie)});
    EXPECT_EQ(h.sockets.GetSocketURL(42), QStringLiteral("http://media.cdn.example/watch?v=1"));
    // At most fifteen characters from the second one after the colon, cut at the line end.
    EXPECT_EQ(h.sockets.GetURLContentType(QStringLiteral("http://media.cdn.example/watch?v=1")),
              QStringLiteral("video/x-flv"));
}

// A short content type must name the file's extension, so the header after it may not stick to it.
TEST(PacketAnalyser, ContentTypeEndsWithItsHeaderLine) {
    // The second case ends lines with a bare newline. The third shows the fifteen-character cut:
    // "application/oct" is exactly 15 characters long and maps to no extension.
    const struct {
        const char* header;
        const char* type;
        const char* extension;
    } cases[] = {
        {"Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\n", "video/mp4", "mp4"},
        {"Content-Type: video/x-flv\nServer: x\n", "video/x-flv", "flv"},
        {"Content-Type: application/octet-stream\r\n", "application/oct", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        Harness h;
        // The site cookie is appended so the response is traced to the request on socket 42.
        h.feed({request(42, "/watch?v=1"), response(42, c.header + kSiteCookie)});
        const QString type =
            h.sockets.GetURLContentType(QStringLiteral("http://media.cdn.example/watch?v=1"));
        EXPECT_EQ(type, QLatin1String(c.type));
        // The recorded type is what picks the extension, so a type that swallowed the next header
        // line would find none.
        EXPECT_EQ(DetectionLists::extensionForContentType(type), QLatin1String(c.extension));
    }
}

TEST(PacketAnalyser, TextsAreAnalysedInTheirOrder) {
    Harness h;
    const Observation clip = request(3, "/v/clip.flv");
    const Observation other = request(4, "/v/other.mp4");
    EXPECT_EQ(h.feed({clip, other, clip}),
              (std::vector<Pop>{http("http://media.cdn.example/v/clip.flv"),
                                http("http://media.cdn.example/v/other.mp4"),
                                http("http://media.cdn.example/v/clip.flv")}));
    // The same new address twice in a row is the browser asking again: handed on once.
    const Observation third = request(5, "/v/third.flv");
    // Only the second batch is compared, and feed returns all earlier hand-ons too.
    h.pops.clear();
    EXPECT_EQ(h.feed({third, third}),
              (std::vector<Pop>{http("http://media.cdn.example/v/third.flv")}));
}

// Streamed video: a player asks for a playlist, then for many segments, and maybe again and
// again for the same playlist (live) or for a variant of it.
struct StreamHarness : Harness {
    StreamTracker streams;
    // The tracker is attached in the constructor body, after the base Harness and its analyser
    // have been built.
    StreamHarness() { analyser.setStreamTracker(streams); }
};

TEST(PacketAnalyserStreams, OnePlaylistOneOffer) {
    // Pop{master, {}} equals http() of the same address; the playlist's query stays part of it.
    const QString master = QStringLiteral("http://media.cdn.example/v/master.m3u8?tok=1");
    // A playlist is offered once per address, even when it is fetched again or its content type is
    // seen again. After a host's playlist, its segments give no offer by address, by content type
    // or as an init segment, while whole files beside the stream still do. A playlist type on a
    // socket with no recorded URL offers nothing, unlike a video type in cases(), which hands on
    // an empty address.
    const struct {
        const char* name;
        std::vector<Observation> texts;
        std::vector<Pop> pops;
    } cases[] = {
        {"a playlist address is offered whatever file types are monitored",
         {request(1, "/v/master.m3u8?tok=1")},
         {Pop{master, {}}}},
        {"DASH, in capitals",
         {request(1, "/d/Manifest.MPD")},
         {http("http://media.cdn.example/d/Manifest.MPD")}},
        {"fetched again, also after other addresses, it gives no second offer",
         {request(1, "/v/master.m3u8?tok=1"), request(2, "/v/clip.flv"),
          request(3, "/v/master.m3u8?tok=1"),
          response(3, "Content-Type: application/x-mpegURL\r\n" + kSiteCookie)},
         {Pop{master, {}}, http("http://media.cdn.example/v/clip.flv")}},
        {"a playlist found by its content type only (any letter case)",
         {request(4, "/play/manifest?id=7"),
          response(4,
                   "Content-Type: Application/VND.Apple.MpegURL; charset=utf-8\r\n" + kSiteCookie)},
         {http("http://media.cdn.example/play/manifest?id=7")}},
        {"DASH by content type",
         {request(4, "/play/manifest?id=8"),
          response(4, "Content-Type: application/dash+xml\r\n" + kSiteCookie)},
         {http("http://media.cdn.example/play/manifest?id=8")}},
        {"a playlist response on a socket without an address offers nothing",
         {response(9, "Content-Type: application/vnd.apple.mpegurl\r\n" + kSiteCookie)},
         {}},
        {"segments after the playlist: no offer by address, by type or as init segment",
         {request(1, "/v/master.m3u8?tok=1"), request(5, "/v/v1/seg_000.ts"),
          response(5, "Content-Type: video/MP2T\r\n" + kSiteCookie), request(6, "/d/init.mp4"),
          request(7, "/d/chunk-stream0-00001.m4s"),
          response(7, "Content-Type: video/iso.segment\r\n" + kSiteCookie),
          request(8, "/d/seg.bin"), response(8, "Content-Type: video/mp2t\r\n" + kSiteCookie)},
         {Pop{master, {}}}},
        {"segments of a host without a playlist are as before",
         {request(5, "/v/v1/seg_000.ts"),
          response(5, "Content-Type: video/mp2t\r\n" + kSiteCookie)},
         {http("http://media.cdn.example/v/v1/seg_000.ts")}},
        {"a whole file beside a stream is still offered",
         {request(1, "/v/master.m3u8?tok=1"), request(2, "/v/clip.flv")},
         {Pop{master, {}}, http("http://media.cdn.example/v/clip.flv")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness and tracker per case.
        StreamHarness h;
        EXPECT_EQ(h.feed(c.texts), c.pops);
    }
}

TEST(PacketAnalyserStreams, SegmentsFromAnotherHostOfThePageThroughTheBridge) {
    StreamHarness h;
    // The segment comes from another host and its response carries no site cookie, only the tab's
    // page line; it still counts as part of the playlist's stream and offers nothing.
    h.feed(
        {bridgeRequest(1000000001, "https://media.korvala.test/v/index.m3u8", "media.korvala.test"),
         bridgeRequest(1000000002, "https://edge7.cdn.test/v/seg_001.ts", "edge7.cdn.test"),
         httpText(1000000002, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n"
                              "X-Tab-URL: https://www.korvala.test/watch.html\r\n\r\n")});
    EXPECT_EQ(h.pops, (std::vector<Pop>{http("https://media.korvala.test/v/index.m3u8")}));
}

TEST(PacketAnalyserStreams, VariantAfterItsMasterWasRead) {
    StreamHarness h;
    h.feed({request(1, "/v/master.m3u8")});
    // Stands for the master playlist once read: an HLS master that lists one variant at
    // v1/index.m3u8.
    StreamInfo master;
    master.kind = StreamKind::Hls;
    master.master = true;
    StreamVariant variant;
    variant.url = QStringLiteral("http://media.cdn.example/v/v1/index.m3u8");
    master.variants << variant;
    // Keyed by the master's address as it was offered.
    h.streams.setInfo(QStringLiteral("http://media.cdn.example/v/master.m3u8"), master);
    // The variant's request is matched to that master, so the master stays the only hand-on.
    h.feed({request(2, "/v/v1/index.m3u8")});
    EXPECT_EQ(h.pops, (std::vector<Pop>{http("http://media.cdn.example/v/master.m3u8")}));
}

// Whatever the browsers send, the tables the analyser fills stay within their bounds, and what
// came last is still there.
TEST(PacketAnalyser, TablesFedByTrafficStayBounded) {
    Harness h;
    // One hundred more than the socket table holds, so the oldest entries must be evicted.
    const int n = int(MhSocketManager::kCapacity) + 100;
    for (int i = 0; i < n; ++i) {
        const QByteArray id = QByteArray::number(i);
        // A page resource of the site, then its response; an RTMP connect to a server of its own.
        h.analyser.Sniffer1_OnPacket(
            httpText(i, getRequest("www.korvala.com", "/page/" + id, "http://www.korvala.com/")));
        h.analyser.Sniffer1_OnPacket(httpText(i, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                                 "X-Tab-URL: http://www.korvala.com/\r\n\r\n"));
        const QString server =
            QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255);
        // Each connect names a new server, so each adds an application entry.
        h.analyser.Sniffer1_OnPacket(rtmpText(server, rtmpConnect(server.toLatin1(), "vod")));
    }
    // Both tables stop at exactly their capacity.
    EXPECT_EQ(h.sockets.size(), MhSocketManager::kCapacity);
    EXPECT_EQ(h.rtmp.RtmpApps.size(), MRtmp::kCapacity);
    const QString last = QStringLiteral("http://www.korvala.com/page/%1").arg(n - 1);
    // The newest socket and its content type are kept, while socket 0, the oldest, is gone.
    EXPECT_EQ(h.sockets.GetSocketURL(n - 1), last);
    EXPECT_EQ(h.sockets.GetURLContentType(last), QStringLiteral("text/html"));
    EXPECT_EQ(h.sockets.GetSocketURL(0), QString());
}
