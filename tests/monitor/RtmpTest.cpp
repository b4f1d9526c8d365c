#include "core/monitor/MRtmp.h"

#include "tests/monitor/PacketTexts.h"

#include "tests/monitor/PrintQString.h"

#include <gtest/gtest.h>

using namespace packettexts;

namespace {

const QString kServer = QStringLiteral("127.0.0.1");

struct Detection {
    MRtmp::Outcome outcome;
    QString streamAddress;
    QString playPath;
};

Detection detect(MRtmp& rtmp, const Observation& text) {
    // The address starts as "stale" so the tests see DetectRtmp clear it when it finds nothing,
    // rather than leave it.
    Detection d{MRtmp::Outcome::None, QStringLiteral("stale"), QString()};
    d.outcome = rtmp.DetectRtmp(text, d.streamAddress, d.playPath);
    return d;
}

// The payload after "connect.?" and "flashVer" cut short so that the application cannot be cut.
QByteArray connectWithoutRoom() {
    // The AMF string "connect", a number marker cut after two bytes, then the key "flashVer" with
    // no value behind it.
    return QByteArray("\x02\x00\x07", 3) + "connect" + QByteArray("\x00\x3f\xf0", 3) +
           QByteArray("\x00\x08", 2) + "flashVer";
}

} // namespace

TEST(MRtmp, ConnectThenPlayGivesTheStream) {
    MRtmp rtmp;
    const Detection connect = detect(rtmp, rtmpText(kServer, rtmpConnect("127.0.0.1", "vod")));
    // A connect only records; it hands nothing on and clears the address.
    EXPECT_EQ(connect.outcome, MRtmp::Outcome::None);
    EXPECT_EQ(connect.streamAddress, QString());
    EXPECT_EQ(rtmp.RtmpApps.value(QStringLiteral("K127.0.0.1")), QStringLiteral("vod/"));

    const Detection play = detect(rtmp, rtmpText(kServer, rtmpPlay("clip.flv")));
    EXPECT_EQ(play.outcome, MRtmp::Outcome::Stream);
    EXPECT_EQ(play.streamAddress, QStringLiteral("rtmp://127.0.0.1/vod/clip.flv"));
    EXPECT_EQ(play.playPath, QStringLiteral("clip.flv"));
}

TEST(MRtmp, PlayPathFollowsItsLength) {
    // Lengths whose low byte the capture shows as ".": 4, 46 (the "." itself), and a path too
    // long for the text, which is taken up to the end of the text.
    const QByteArray path46 = "mp4:videos/2010/03/some-long-clip-name-0001.mp4";
    // Guards the lengths the cases rely on: path46 is 47 bytes and exact46 is its first 46.
    ASSERT_EQ(path46.size(), 47);
    const QByteArray exact46 = path46.left(46);
    struct Case {
        QByteArray payload;
        QString playPath;
    } cases[] = {
        {rtmpPlay("clip"), QStringLiteral("clip")},
        {rtmpPlay(exact46), QString::fromLatin1(exact46)},
        {rtmpPlay(path46), QString::fromLatin1(path46)},
        {rtmpPlay("flv:a/b c?d=1"), QStringLiteral("flv:a/b c?d=1")},
        // The text ends inside the path: the rest of the text is the path.
        {rtmpPlay("clip.flv").left(rtmpPlay("clip.flv").indexOf("clip") + 3),
         QStringLiteral("cli")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playPath.toStdString());
        MRtmp rtmp;
        // The connect stores vod/, so each play can be turned into an address.
        detect(rtmp, rtmpText(kServer, rtmpConnect("127.0.0.1", "vod")));
        const Detection play = detect(rtmp, rtmpText(kServer, c.payload));
        EXPECT_EQ(play.outcome, MRtmp::Outcome::Stream);
        EXPECT_EQ(play.playPath, c.playPath);
        // In each case the address is the server, the stored vod/ and the path, so a cut path
        // shortens the address too.
        EXPECT_EQ(play.streamAddress, QStringLiteral("rtmp://127.0.0.1/vod/") + c.playPath);
    }
}

// A second connect to the same server returns Incomplete and keeps the first application. An
// application already ending in a slash gets no second one. Only the RTMP port counts. For the
// empty path, rtmpPlay("") is 41 bytes: a 12-byte header and a 29-byte body. Dropping the last 9
// bytes removes the trailing number, so the text ends right after the empty string and the result
// is None.
TEST(MRtmp, Outcomes) {
    using O = MRtmp::Outcome;
    // A second server, whose connect must not serve plays that come from kServer.
    const QString other = QStringLiteral("10.0.0.2");
    struct Case {
        const char* name;
        std::vector<Observation> before;
        Observation text;
        O outcome;
        const char* streamAddress;
    } cases[] = {
        {"play without a connect", {}, rtmpText(kServer, rtmpPlay("clip")), O::Incomplete, ""},
        {"play on another server",
         {rtmpText(other, rtmpConnect("10.0.0.2", "vod"))},
         rtmpText(kServer, rtmpPlay("clip")),
         O::Incomplete,
         ""},
        {"second connect keeps the first application",
         {rtmpText(kServer, rtmpConnect("127.0.0.1", "vod"))},
         rtmpText(kServer, rtmpConnect("127.0.0.1", "live")),
         O::Incomplete,
         ""},
        {"the first application stays in force",
         {rtmpText(kServer, rtmpConnect("127.0.0.1", "vod")),
          rtmpText(kServer, rtmpConnect("127.0.0.1", "live"))},
         rtmpText(kServer, rtmpPlay("clip")),
         O::Stream,
         "rtmp://127.0.0.1/vod/clip"},
        {"application ending in a slash",
         {rtmpText(kServer, rtmpConnect("127.0.0.1", "app/"))},
         rtmpText(kServer, rtmpPlay("clip")),
         O::Stream,
         "rtmp://127.0.0.1/app/clip"},
        {"connect to another port is not RTMP",
         {rtmpText(kServer, rtmpConnect("127.0.0.1", "vod"), 80)},
         rtmpText(kServer, rtmpPlay("clip")),
         O::Incomplete,
         ""},
        {"play to another port is not RTMP",
         {rtmpText(kServer, rtmpConnect("127.0.0.1", "vod"))},
         rtmpText(kServer, rtmpPlay("clip"), 19350),
         O::None,
         ""},
        {"connect too short to cut",
         {},
         rtmpText(kServer, connectWithoutRoom()),
         O::Incomplete,
         ""},
        {"play too short to cut",
         {rtmpText(kServer, rtmpConnect("127.0.0.1", "vod"))},
         rtmpText(kServer, QByteArray("\x02\x00\x04play\x00\x40", 9)),
         O::Incomplete,
         ""},
        {"play with an empty path",
         {rtmpText(kServer, rtmpConnect("127.0.0.1", "vod"))},
         rtmpText(kServer, rtmpPlay("").left(rtmpPlay("").size() - 9)),
         O::None,
         ""},
        {"not RTMP at all", {}, rtmpText(kServer, "GET / HTTP/1.1\r\n\r\n"), O::None, ""},
        {"port alone", {}, packetText(1935, QString(), 0, QByteArray()), O::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh MRtmp per case; the outcomes of the texts fed before are not checked.
        MRtmp rtmp;
        for (const Observation& text : c.before)
            detect(rtmp, text);
        const Detection d = detect(rtmp, c.text);
        EXPECT_EQ(d.outcome, c.outcome);
        EXPECT_EQ(d.streamAddress, QString::fromLatin1(c.streamAddress));
    }
}
