#include "core/transfer/StreamPlaylist.h"
#include "core/transfer/StreamProgress.h"
#include "core/transfer/StreamTracker.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <ostream>

// Found by gtest through the argument's namespace, the global one.
[[maybe_unused]] static void PrintTo(StreamKind kind, std::ostream* os) {
    *os << (kind == StreamKind::Hls ? "Hls" : kind == StreamKind::Dash ? "Dash" : "None");
}

namespace {

struct KindCase {
    const char* text;
    StreamKind kind;
};

TEST(StreamDetection, PlaylistByAddress) {
    const KindCase cases[] = {
        {"http://cdn.example/v/master.m3u8", StreamKind::Hls},
        {"https://cdn.example/v/MASTER.M3U8", StreamKind::Hls},
        {"http://cdn.example/v/index.m3u8?token=abc&exp=1", StreamKind::Hls},
        {"http://cdn.example/v/index.m3u8#t=10", StreamKind::Hls},
        {"http://cdn.example/v/manifest.mpd", StreamKind::Dash},
        {"http://cdn.example/v/Manifest.MPD?x=.mp4", StreamKind::Dash},
        // The suffix must end the path: a query naming it, or a longer suffix, is no playlist.
        {"http://cdn.example/play?u=index.m3u8", StreamKind::None},
        {"http://cdn.example/v/index.m3u8.jpg", StreamKind::None},
        {"http://cdn.example/v/list.m3u", StreamKind::None},
        {"http://cdn.example.m3u8/", StreamKind::None},
        {"http://cdn.example/v/seg_001.ts", StreamKind::None},
        {"", StreamKind::None},
    };
    for (const KindCase& c : cases)
        EXPECT_EQ(streamKindOfAddress(QString::fromLatin1(c.text)), c.kind) << c.text;
}

TEST(StreamDetection, PlaylistByContentType) {
    const KindCase cases[] = {
        {"application/vnd.apple.mpegurl", StreamKind::Hls},
        {"Application/VND.Apple.MpegURL; charset=UTF-8", StreamKind::Hls},
        {"application/x-mpegURL", StreamKind::Hls},
        {"audio/mpegurl", StreamKind::Hls},
        {" application/dash+xml ", StreamKind::Dash},
        {"APPLICATION/DASH+XML;profiles=x", StreamKind::Dash},
        {"video/mp2t", StreamKind::None},
        {"application/xml", StreamKind::None},
        {"text/plain", StreamKind::None},
    };
    for (const KindCase& c : cases)
        EXPECT_EQ(streamKindOfContentType(QString::fromLatin1(c.text)), c.kind) << c.text;
}

TEST(StreamDetection, Segments) {
    const struct {
        const char* address;
        bool segment;
    } addresses[] = {
        {"http://cdn.example/v0/seg_001.ts", true},
        {"http://cdn.example/v0/SEG_001.TS?range=1", true},
        {"http://cdn.example/d/chunk-stream0-00001.m4s", true},
        {"http://cdn.example/d/init-stream0.m4s", true},
        {"http://cdn.example/d/init.mp4", true},
        {"http://cdn.example/d/video_init.mp4", true},
        {"http://cdn.example/d/movie.mp4", false},
        {"http://cdn.example/d/initial-cut.flv", false},
        {"http://cdn.example/ts/file.flv", false},
    };
    for (const auto& c : addresses)
        EXPECT_EQ(isSegmentAddress(QString::fromLatin1(c.address)), c.segment) << c.address;
    EXPECT_TRUE(isSegmentContentType(QStringLiteral("video/MP2T")));
    EXPECT_TRUE(isSegmentContentType(QStringLiteral("video/iso.segment; x=1")));
    EXPECT_FALSE(isSegmentContentType(QStringLiteral("video/mp4")));
}

const char* const kMaster = "#EXTM3U\r\n"
                            "#EXT-X-VERSION:3\r\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180,"
                            "CODECS=\"avc1.42c00d,mp4a.40.2\"\r\n"
                            "v0/index.m3u8\r\n"
                            "#EXT-X-STREAM-INF:RESOLUTION=1280x720,BANDWIDTH=1300000\r\n"
                            "https://other.example/abs/v2.m3u8?sig=1\r\n"
                            "\r\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=640x360,"
                            "CODECS=\"avc1.42c016,mp4a.40.2\"\r\n"
                            "/root/v1/index.m3u8\r\n";

TEST(HlsPlaylist, MasterGivesVariantsHighestFirst) {
    const StreamInfo info = parseHlsPlaylist(QString::fromLatin1(kMaster),
                                             QStringLiteral("http://cdn.example/a/b/m.m3u8"));
    ASSERT_EQ(info.kind, StreamKind::Hls);
    EXPECT_TRUE(info.master);
    EXPECT_TRUE(info.segments.isEmpty());
    ASSERT_EQ(info.variants.size(), 3);
    const StreamVariant& top = info.variants[0];
    EXPECT_EQ(top.url, QStringLiteral("https://other.example/abs/v2.m3u8?sig=1"));
    EXPECT_EQ(top.width, 1280);
    EXPECT_EQ(top.height, 720);
    EXPECT_EQ(top.bandwidth, 1300000);
    // A variant holding its whole quality is read on its own.
    EXPECT_TRUE(top.maps.isEmpty());
    EXPECT_EQ(top.input, top.url);
    EXPECT_EQ(info.variants[1].url, QStringLiteral("http://cdn.example/root/v1/index.m3u8"));
    EXPECT_EQ(info.variants[1].codecs, QStringLiteral("avc1.42c016,mp4a.40.2"));
    EXPECT_EQ(info.variants[2].url, QStringLiteral("http://cdn.example/a/b/v0/index.m3u8"));
    EXPECT_EQ(info.variants[2].height, 180);
    EXPECT_EQ(info.variants[1].qualityText(), QStringLiteral("640x360, 600 kbit/s"));
}

TEST(HlsPlaylist, VariantsWithSeparateAudioAreReadThroughTheMaster) {
    QString text = QString::fromLatin1(kMaster);
    text.insert(
        text.indexOf(QLatin1String("#EXT-X-STREAM-INF")),
        QStringLiteral("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"a/en.m3u8\"\n"));
    const StreamInfo info = parseHlsPlaylist(text, QStringLiteral("http://cdn.example/m.m3u8"));
    ASSERT_EQ(info.variants.size(), 3);
    // ffmpeg numbers a master's programs in the master's order, not ours.
    EXPECT_EQ(info.variants[0].maps, QStringList{QStringLiteral("0:p:1")});
    EXPECT_EQ(info.variants[1].maps, QStringList{QStringLiteral("0:p:2")});
    EXPECT_EQ(info.variants[2].maps, QStringList{QStringLiteral("0:p:0")});
    EXPECT_TRUE(info.variants[0].input.isEmpty());
}

TEST(HlsPlaylist, MediaPlaylistDurationSegmentsAndLiveness) {
    const QString base = QStringLiteral("http://cdn.example/v1/index.m3u8");
    const QString body = QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                                        "#EXT-X-MAP:URI=\"init.mp4\"\n"
                                        "#EXTINF:2.000,\nseg_000.m4s\n"
                                        "#EXTINF:1.5,title\n/abs/seg_001.m4s\n");
    StreamInfo live = parseHlsPlaylist(body, base);
    EXPECT_FALSE(live.master);
    EXPECT_TRUE(live.live);
    EXPECT_LT(live.duration, 0);
    EXPECT_EQ(live.segments, (QStringList{QStringLiteral("http://cdn.example/v1/init.mp4"),
                                          QStringLiteral("http://cdn.example/v1/seg_000.m4s"),
                                          QStringLiteral("http://cdn.example/abs/seg_001.m4s")}));

    const StreamInfo ended = parseHlsPlaylist(body + QStringLiteral("#EXT-X-ENDLIST\n"), base);
    EXPECT_FALSE(ended.live);
    EXPECT_DOUBLE_EQ(ended.duration, 3.5);
    const StreamInfo vodType = parseHlsPlaylist(
        QStringLiteral("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4,\na.ts\n"), base);
    EXPECT_FALSE(vodType.live);
    EXPECT_DOUBLE_EQ(vodType.duration, 4.0);

    EXPECT_FALSE(parseHlsPlaylist(QStringLiteral("<html>#EXTM3U</html>"), base).isValid());
    EXPECT_FALSE(parseStreamPlaylist(QStringLiteral("not a playlist"), base).isValid());
    EXPECT_TRUE(parseStreamPlaylist(QStringLiteral("\uFEFF#EXTM3U\n"), base).isValid());
}

const char* const kManifest = R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT1M0.5S">
  <Period id="0" start="PT0.0S">
    <AdaptationSet id="0" contentType="video">
      <Representation id="0" mimeType="video/mp4" codecs="avc1.42c00d" bandwidth="204718" width="320" height="180"/>
      <Representation id="2" mimeType="video/mp4" codecs="avc1.42c01f" bandwidth="1215476" width="1280" height="720"/>
    </AdaptationSet>
    <AdaptationSet id="1" mimeType="audio/mp4">
      <Representation id="3" codecs="mp4a.40.2" bandwidth="48000"/>
      <Representation id="4" codecs="mp4a.40.2" bandwidth="128000"/>
    </AdaptationSet>
    <AdaptationSet id="2" mimeType="video/mp4">
      <Representation id="1" codecs="avc1.42c016" bandwidth="508356" width="640" height="360"/>
    </AdaptationSet>
  </Period>
  <Period id="1"><AdaptationSet contentType="video"><Representation width="1920" height="1080"/></AdaptationSet></Period>
</MPD>)";

TEST(DashManifest, RepresentationsAndDuration) {
    const QString base = QStringLiteral("http://cdn.example/d/manifest.mpd");
    const StreamInfo info = parseStreamPlaylist(QString::fromLatin1(kManifest), base);
    ASSERT_EQ(info.kind, StreamKind::Dash);
    EXPECT_FALSE(info.live);
    EXPECT_DOUBLE_EQ(info.duration, 60.5);
    ASSERT_EQ(info.variants.size(), 3); // the first period only
    EXPECT_EQ(info.variants[0].height, 720);
    EXPECT_EQ(info.variants[1].height, 360);
    EXPECT_EQ(info.variants[2].height, 180);
    EXPECT_EQ(info.variants[0].url, base);
    // Video streams are numbered in manifest order, the best audio (the second) goes along.
    EXPECT_EQ(info.variants[0].maps,
              (QStringList{QStringLiteral("0:v:1"), QStringLiteral("0:a:1?")}));
    EXPECT_EQ(info.variants[1].maps,
              (QStringList{QStringLiteral("0:v:2"), QStringLiteral("0:a:1?")}));
    EXPECT_EQ(info.variants[2].codecs, QStringLiteral("avc1.42c00d"));

    QString dynamic = QString::fromLatin1(kManifest);
    dynamic.replace(QStringLiteral("type=\"static\""), QStringLiteral("type=\"dynamic\""));
    const StreamInfo live = parseDashManifest(dynamic, base);
    EXPECT_TRUE(live.live);
    EXPECT_EQ(streamDurationText(live), QStringLiteral("unknown"));
    EXPECT_EQ(streamDurationText(info), QStringLiteral("1:01"));

    EXPECT_FALSE(parseDashManifest(QStringLiteral("<html><body/></html>"), base).isValid());
}

TEST(StreamProgressReader, BlocksSplitAnywhere) {
    const QString output = QStringLiteral(
        "[hls @ 0x55ff75d4d980] Opening 'http://h/seg_000.ts' for reading\n"
        "frame=20\nbitrate=N/A\ntotal_size=48128\nout_time_us=2000000\nout_time_ms=2000000\n"
        "speed=4x\nprogress=continue\n"
        "total_size=262144\nout_time_us=30500000\nprogress=continue\r\n"
        "[hls @ 0x1] Failed to open segment 3 of playlist 0\n"
        "http://h/x.m3u8: Invalid data found when processing input\n"
        "total_size=300000\nout_time_us=60000000\nprogress=end\n");
    StreamProgress whole;
    EXPECT_TRUE(whole.feed(output));
    for (int step : {1, 3, 7, 64}) {
        StreamProgress reader;
        int blocks = 0;
        for (qsizetype i = 0; i < output.size(); i += step) {
            if (reader.feed(output.mid(i, step)))
                ++blocks;
            if (i == 0) {
                EXPECT_EQ(reader.positionMs(), 0);
            }
        }
        EXPECT_GE(blocks, step == 64 ? 2 : 3) << step;
        EXPECT_EQ(reader.positionMs(), 60000) << step;
        EXPECT_EQ(reader.bytesWritten(), 300000) << step;
        EXPECT_TRUE(reader.ended()) << step;
        EXPECT_EQ(reader.lastLogLine(),
                  QStringLiteral("http://h/x.m3u8: Invalid data found when processing input"));
    }

    StreamProgress partial;
    partial.feed(QStringLiteral("out_time_us=30500000\nprogress=continue\n"));
    const struct {
        double duration;
        int percent;
    } percents[] = {{61.0, 50}, {30.0, 100}, {0.0, -1}, {-1.0, -1}};
    for (const auto& c : percents)
        EXPECT_EQ(partial.percentOf(c.duration), c.percent) << c.duration;

    StreamProgress junk;
    junk.feed(QStringLiteral("[mp4 @ 0x12] Starting second pass: moving the moov atom\n"
                             "out_time_us=N/A\ntotal_size=-5\n"));
    EXPECT_EQ(junk.positionMs(), 0);
    EXPECT_EQ(junk.bytesWritten(), 0);
    EXPECT_EQ(junk.lastLogLine(), QStringLiteral("Starting second pass: moving the moov atom"));
}

TEST(StreamJobText, RoundTripAndOnlyKnownMaps) {
    StreamJob job;
    job.live = true;
    job.duration = 61.25;
    job.maps = {QStringLiteral("0:v:2"), QStringLiteral("0:a:0?")};
    job.input = QStringLiteral("http://cdn.example/v 1/index.m3u8?a=1&b=x y");
    const std::optional<StreamJob> back = StreamJob::fromText(job.toText());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->input, QUrl(job.input).toString());
    EXPECT_TRUE(back->live);
    EXPECT_DOUBLE_EQ(back->duration, 61.25);
    EXPECT_EQ(back->maps, job.maps);

    EXPECT_FALSE(StreamJob::fromText(QString()));
    EXPECT_FALSE(StreamJob::fromText(QStringLiteral("rtmp something")));
    const std::optional<StreamJob> odd =
        StreamJob::fromText(QStringLiteral("stream vod 5 0:p:1 -i /etc/passwd 0:v:x"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->maps, QStringList{QStringLiteral("0:p:1")});
}

struct TrackerTest : ::testing::Test {
    qint64 now = 1000000;
    StreamTracker tracker;
    TrackerTest() {
        tracker.setClock([this] { return now; });
    }
};

TEST_F(TrackerTest, SegmentsOfAHostOrPageWithAPlaylistInTheLastTenMinutes) {
    const QString page = QStringLiteral("https://www.korvala.example/watch?v=1");
    EXPECT_FALSE(tracker.suppressesSegment(QStringLiteral("http://cdn.example/v0/seg_1.ts"), page));
    EXPECT_TRUE(tracker.notePlaylist(QStringLiteral("http://cdn.example/v/master.m3u8"),
                                     StreamKind::Hls, page));
    EXPECT_TRUE(tracker.suppressesSegment(QStringLiteral("http://CDN.example/v0/seg_1.ts"), {}));
    // Segments from another host of the same page count too; another page's do not.
    EXPECT_TRUE(tracker.suppressesSegment(QStringLiteral("http://edge2.example/s.ts"), page));
    EXPECT_FALSE(tracker.suppressesSegment(QStringLiteral("http://edge2.example/s.ts"),
                                           QStringLiteral("https://www.korvala.example/other")));
    now += StreamTracker::kSegmentWindowMs - 1;
    EXPECT_TRUE(tracker.suppressesSegment(QStringLiteral("http://cdn.example/v0/seg_9.ts"), {}));
    now += 2;
    EXPECT_FALSE(tracker.suppressesSegment(QStringLiteral("http://cdn.example/v0/seg_9.ts"), {}));
    EXPECT_FALSE(tracker.suppressesSegment(QStringLiteral("http://edge2.example/s.ts"), page));
}

TEST_F(TrackerTest, APlaylistIsOfferedOnceWhileAPlayerKeepsFetchingIt) {
    const QString live = QStringLiteral("http://cdn.example/live/index.m3u8");
    EXPECT_TRUE(tracker.notePlaylist(live, StreamKind::Hls, {}));
    for (int i = 0; i < 30; ++i) {
        now += 4000; // a player's reload interval
        EXPECT_FALSE(tracker.notePlaylist(live, StreamKind::Hls, {}));
    }
    now += StreamTracker::kRepeatWindowMs + 1;
    EXPECT_TRUE(tracker.notePlaylist(live, StreamKind::Hls, {}));
}

TEST_F(TrackerTest, VariantsOfAMasterReadAreNoNewStream) {
    const QString master = QStringLiteral("http://cdn.example/a/master.m3u8?tok=1");
    // A playlist found by its content type keeps its kind for the probe.
    tracker.notePlaylist(master, StreamKind::Hls, {});
    EXPECT_EQ(tracker.kindOf(master), StreamKind::Hls);
    EXPECT_EQ(tracker.kindOf(QStringLiteral("http://x.example/manifest?id=3")), StreamKind::None);
    tracker.setInfo(master, parseHlsPlaylist(QString::fromLatin1(kMaster), master));
    EXPECT_TRUE(tracker.isPartOfKnownStream(QStringLiteral("http://cdn.example/a/v0/index.m3u8")));
    EXPECT_TRUE(
        tracker.isPartOfKnownStream(QStringLiteral("https://other.example/abs/v2.m3u8?sig=1")));
    EXPECT_FALSE(tracker.notePlaylist(QStringLiteral("http://cdn.example/a/v0/index.m3u8"),
                                      StreamKind::Hls, {}));
    EXPECT_EQ(tracker.info(master).variants.size(), 3);
    EXPECT_FALSE(tracker.info(QStringLiteral("http://cdn.example/other.m3u8")).isValid());
}

TEST_F(TrackerTest, KeepsTheNewestPlaylistsHostsAndPagesUpToItsBound) {
    // Playlists one millisecond apart, and a burst of them within one millisecond (the clock's
    // resolution), which must not keep the table above its bound either.
    for (const qint64 step : {1, 0}) {
        SCOPED_TRACE(step);
        tracker.clear();
        const int total = StreamTracker::kCapacity + 500;
        auto address = [](int i) { return QStringLiteral("http://h%1.example/feed?id=%1").arg(i); };
        auto page = [](int i) { return QStringLiteral("https://www.korvala.example/w/%1").arg(i); };
        for (int i = 0; i < total; ++i) {
            tracker.notePlaylist(address(i), StreamKind::Hls, page(i));
            now += step;
        }
        int known = 0;
        for (int i = 0; i < total; ++i)
            known += tracker.kindOf(address(i)) == StreamKind::Hls;
        EXPECT_LE(known, StreamTracker::kCapacity);
        if (step == 0)
            continue; // a burst has no oldest
        // The oldest go first.
        for (int i = total - StreamTracker::kCapacity / 2; i < total; ++i)
            ASSERT_EQ(tracker.kindOf(address(i)), StreamKind::Hls) << i;
        EXPECT_EQ(tracker.kindOf(address(0)), StreamKind::None);
        const QString segment = QStringLiteral("http://edge.example/s.ts");
        EXPECT_TRUE(tracker.suppressesSegment(segment, page(total - 1)));
        EXPECT_FALSE(tracker.suppressesSegment(segment, page(0)));
        EXPECT_FALSE(tracker.suppressesSegment(QStringLiteral("http://h0.example/s.ts"), {}));
    }
}

} // namespace
