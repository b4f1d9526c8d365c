/*
 * These tests build a small two-variant HLS stream once with ffmpeg and serve it from a local HTTP
 * server. They then check that the stream downloader turns a playlist into one MP4 file. Each
 * fixture test first asserts that the stream exists, points the server at it, clears the shared
 * browser header table and wires the downloader's signals into `percents` and `outcome`. Only
 * after that does `run` start a job. One test checks the ffmpeg argument list without running
 * anything. The others cover choosing a variant, refusing playlists that name local files,
 * stopping a job, and finishing a live recording.
 */
#include "core/transfer/StreamTransfer.h"
#include "core/transfer/BrowserHeaders.h"
#include "core/transfer/DownloaderIII.h"
#include "core/transfer/StreamProbe.h"
#include "core/transfer/StreamTracker.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::runTool;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// Used as the browser's Referer, and checked on every request the server receives in the variant
// test.
const QByteArray kReferer = "http://www.korvala.example/watch?v=9";

// Builds ffmpeg and ffprobe argument lists from Latin-1 literals, so that no argument needs its
// own `QStringLiteral`.
QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* word : list)
        out << QString::fromLatin1(word);
    return out;
}

// A 6-second clip as a two-variant HLS stream (320x180 and 160x90, 2-second segments), made
// once per run: small and fast enough for every test here.
class StreamFixture {
public:
    // The function-local static is built on the first call only, so ffmpeg runs once per process.
    // A failed build stays failed, which is why each `SetUp` asserts `ok()`.
    static const StreamFixture& get() {
        static StreamFixture fixture;
        return fixture;
    }
    QString folder() const { return m_dir.path(); }
    QByteArray read(const QString& name) const { return m_dir.read(name); }
    // The fixture is shared across the whole run, so a change written here stays in place for
    // every later test in the same process.
    bool write(const QString& name, const QByteArray& data) const {
        return m_dir.write(name, data);
    }
    bool ok() const { return m_ok; }

private:
    // The 320x180 test pattern is split into a full copy and a 160x90 copy, each paired with the
    // sine audio, giving variants v0 and v1. At 5 fps, `-g 10` puts a keyframe every 2 seconds,
    // and `-sc_threshold 0` stops extra keyframes at scene cuts. Each 2-second segment therefore
    // starts cleanly, so 6 s / 2 s gives the 3 segments per variant that the variant test counts.
    StreamFixture() {
        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(m_dir.path());
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     words({"-v",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc2=size=320x180:rate=5:duration=6",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:sample_rate=22050:duration=6",
                            "-filter_complex",
                            "[0:v]split=2[a][b];[b]scale=160:90[s]",
                            "-map",
                            "[a]",
                            "-map",
                            "1:a",
                            "-map",
                            "[s]",
                            "-map",
                            "1:a",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "ultrafast",
                            "-g",
                            "10",
                            "-sc_threshold",
                            "0",
                            "-c:a",
                            "aac",
                            "-b:a",
                            "32k",
                            "-f",
                            "hls",
                            "-hls_time",
                            "2",
                            "-hls_playlist_type",
                            "vod",
                            "-hls_segment_filename",
                            "v%v/seg_%03d.ts",
                            "-var_stream_map",
                            "v:0,a:0 v:1,a:1",
                            "v%v/index.m3u8"}));
        // The wait is bounded at 120000 ms. A timeout or a nonzero exit leaves `m_ok` false, and
        // the `&&` chains below then skip every later write.
        m_ok = ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
        // ffmpeg leaves the master out when copying; a site writes its own anyway.
        m_ok = m_ok && m_dir.write(QStringLiteral("master.m3u8"),
                                   "#EXTM3U\n"
                                   "#EXT-X-STREAM-INF:BANDWIDTH=120000,RESOLUTION=160x90\n"
                                   "v1/index.m3u8\n"
                                   "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180\n"
                                   "v0/index.m3u8\n");
        // The live form: the same segments without an end, as a live playlist looks between
        // two reloads.
        QByteArray live = m_dir.read(QStringLiteral("v0/index.m3u8"));
        // Without the end tag and the VOD type, the playlist reads as unfinished. The live tests
        // need this so that ffmpeg keeps reloading it and waits for it to grow.
        live.replace("#EXT-X-ENDLIST", "");
        live.replace("#EXT-X-PLAYLIST-TYPE:VOD", "");
        m_ok = m_ok && m_dir.write(QStringLiteral("v0/live.m3u8"), live);
    }
    // The directory lives as long as the static fixture, so the generated files are kept for the
    // whole run.
    TempDir m_dir;
    bool m_ok = false;
};

struct Probe {
    int width = 0;
    int height = 0;
    // A value of -1 means no duration was read, just as 0 width or height means no video stream
    // was reported.
    double duration = -1;
};

// Any failure of the tool leaves the default `Probe`, so callers fail on the compared values
// rather than on a missing result.
Probe ffprobe(const QString& file) {
    Probe p;
    const std::optional<QString> out =
        runTool(QStringLiteral("ffprobe"),
                words({"-v", "error", "-select_streams", "v:0", "-show_entries",
                       "stream=width,height:format=duration", "-of", "default=noprint_wrappers=1"})
                    << file);
    if (!out)
        return p;
    for (const QString& line : out->split(QLatin1Char('\n'))) {
        // Everything after the first '=' is kept; for example "duration=6.016000" gives
        // "6.016000".
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("width=")))
            p.width = value.toInt();
        else if (line.startsWith(QLatin1String("height=")))
            p.height = value.toInt();
        else if (line.startsWith(QLatin1String("duration=")))
            p.duration = value.toDouble();
    }
    return p;
}

class StreamTransferTest : public ::testing::Test {
protected:
    // A fatal assertion here skips the test body. Clearing the header table stops headers added by
    // an earlier test from reaching this one.
    void SetUp() override {
        ASSERT_TRUE(StreamFixture::get().ok()) << "ffmpeg could not make the stream";
        server.setRoot(StreamFixture::get().folder());
        server.setContentType(QStringLiteral("m3u8"), "application/vnd.apple.mpegurl");
        server.setContentType(QStringLiteral("ts"), "video/mp2t");
        ASSERT_TRUE(server.listen());
        BrowserHeadersTable::shared().clear();
        target = dir.file(QStringLiteral("clip.mp4"));
        // Each progress report records the stream percent at that moment, so the tests can inspect
        // the last one reported.
        QObject::connect(&downloader, &DownloaderIII::DownloadProgress,
                         [this](ByteCount) { percents << downloader.streamPercent(); });
        QObject::connect(&downloader, &DownloaderIII::DownloadComplete,
                         [this](ByteCount) { outcome = QStringLiteral("complete"); });
        QObject::connect(&downloader, &DownloaderIII::DownloadCancelled,
                         [this](ByteCount) { outcome = QStringLiteral("cancelled"); });
        QObject::connect(&downloader, &DownloaderIII::DownloadError,
                         [this](const QString& e) { outcome = QStringLiteral("error: ") + e; });
    }

    // Returns once ffmpeg has ended.
    void run(const QString& url, const StreamJob& job) {
        // The job has to be in `StreamSpec` before `BeginDownload` starts the tool.
        downloader.StreamSpec = job.toText();
        downloader.BeginDownload(url, target);
        // This waits up to 90 s, but as an `EXPECT` rather than an `ASSERT`, so the caller still
        // checks `outcome` and any leftover files after a timeout.
        EXPECT_TRUE(waitFor([this] { return !downloader.toolRunning(); }, 90000));
    }
    QStringList leftovers() const {
        // Hidden files are included, so a partial or temporary file left next to the target shows
        // up here.
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("clip.mp4"));
        return names;
    }

    HttpServer server;
    TempDir dir;
    QString target;
    DownloaderIII downloader;
    QList<int> percents;
    QString outcome;
};

TEST(StreamArguments, FfmpegReadsOnlyTheNetworkAndNeverSeesTheCookie) {
    BrowserHeaders headers;
    headers.Referer = kReferer;
    headers.UserAgent = "Mozilla/5.0 (X11)";
    headers.Cookie = "session=secret";
    headers.CookieHost = QStringLiteral("cdn.example");
    StreamJob job;
    job.maps = {QStringLiteral("0:v:1"), QStringLiteral("0:a:0?")};
    const QStringList args = StreamTransfer::arguments(
        QStringLiteral("http://cdn.example/m.mpd"), job, headers, QStringLiteral("/d/x.mp4.part"));
    // This test only builds the argument list and runs no process.
    const qsizetype input = args.indexOf(QStringLiteral("-i"));
    const qsizetype whitelist = args.indexOf(QStringLiteral("-protocol_whitelist"));
    ASSERT_GE(whitelist, 0);
    // ffmpeg applies an option to the input only when it comes before that input's `-i`.
    EXPECT_LT(whitelist, input); // an input option
    EXPECT_EQ(args.at(whitelist + 1), QStringLiteral("http,https,tcp,tls,crypto"));
    EXPECT_EQ(args.at(input + 1), QStringLiteral("http://cdn.example/m.mpd"));
    EXPECT_EQ(args.at(args.indexOf(QStringLiteral("-referer")) + 1), QString::fromLatin1(kReferer));
    EXPECT_EQ(args.at(args.indexOf(QStringLiteral("-user_agent")) + 1),
              QStringLiteral("Mozilla/5.0 (X11)"));
    EXPECT_FALSE(args.join(QLatin1Char(' ')).contains(QLatin1String("secret")));
    EXPECT_TRUE(args.join(QLatin1Char(' ')).contains(QLatin1String("-map 0:v:1 -map 0:a:0?")));
    EXPECT_EQ(args.last(), QStringLiteral("/d/x.mp4.part"));
    EXPECT_TRUE(args.contains(QStringLiteral("pipe:1")));

    // A header value that would add request headers of its own is left out.
    // The server's certificate is checked where the address uses TLS; ffmpeg refuses the
    // option for any other address.
    EXPECT_FALSE(args.contains(QStringLiteral("-tls_verify")));
    // The scheme is written in capitals here, and the check still expects `-tls_verify`, so the
    // scheme must be matched regardless of case.
    const QStringList secure = StreamTransfer::arguments(
        QStringLiteral("HTTPS://cdn.example/m.m3u8"), job, headers, QStringLiteral("/x"));
    const qsizetype verify = secure.indexOf(QStringLiteral("-tls_verify"));
    ASSERT_GE(verify, 0);
    EXPECT_LT(verify, secure.indexOf(QStringLiteral("-i")));
    EXPECT_EQ(secure.at(verify + 1), QStringLiteral("1"));

    // A CR LF inside the Referer leads to the whole option being dropped, rather than the value
    // being trimmed.
    headers.Referer = "http://a.example/\r\nX-Injected: 1";
    const QStringList injected = StreamTransfer::arguments(
        QStringLiteral("http://cdn.example/m.mpd"), job, headers, QStringLiteral("/x"));
    EXPECT_FALSE(injected.contains(QStringLiteral("-referer")));
}

TEST_F(StreamTransferTest, ChosenVariantBecomesOneMp4WithTheBrowsersReferer) {
    const QString master = server.url(QStringLiteral("/master.m3u8"));
    BrowserHeaders headers;
    headers.Referer = kReferer;
    headers.UserAgent = "TestAgent/1";
    BrowserHeadersTable::shared().add(master, headers);

    StreamTracker tracker;
    StreamProbe probe(tracker);
    int probed = 0;
    QObject::connect(&probe, &StreamProbe::finished, [&] { ++probed; });
    probe.start(master);
    // The probe must finish exactly once within 30 s before its results are read.
    ASSERT_TRUE(waitFor([&] { return probed == 1; }, 30000));
    const StreamInfo info = tracker.info(master);
    ASSERT_TRUE(info.master);
    ASSERT_EQ(info.variants.size(), 2);
    EXPECT_EQ(info.variants[0].height, 180);
    EXPECT_NEAR(info.duration, 6.0, 0.01); // from the top variant, read by the probe
    EXPECT_FALSE(info.live);
    EXPECT_TRUE(tracker.isPartOfKnownStream(server.url(QStringLiteral("/v1/index.m3u8"))));

    StreamJob job;
    job.duration = info.duration;
    // Index 1 is the 160x90 variant in the order the tracker reports, even though the master
    // playlist lists that variant first.
    job.maps = info.variants[1].maps; // 160x90
    job.input = info.variants[1].input;
    run(master, job);
    EXPECT_EQ(outcome, QStringLiteral("complete"));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    const Probe p = ffprobe(target);
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 90);
    EXPECT_NEAR(p.duration, 6.0, 0.5);
    ASSERT_FALSE(percents.isEmpty());
    // The last reported percent must be at least 90, so progress has to come close to the end
    // before the job completes.
    EXPECT_GE(percents.last(), 90);
    EXPECT_TRUE(downloader.IsStream);

    // Every request, the probe's and ffmpeg's, went out as the browser's; only the chosen
    // variant's segments were read.
    int segments = 0;
    for (const HttpServer::Request& r : server.requests()) {
        EXPECT_EQ(r.header("Referer"), kReferer) << r.target.toStdString();
        EXPECT_EQ(r.header("User-Agent"), "TestAgent/1") << r.target.toStdString();
        // A request for any v0 segment would mean the variant that was not chosen was also
        // downloaded.
        EXPECT_FALSE(r.path.startsWith("/v0/seg")) << r.target.toStdString();
        segments += r.path.startsWith("/v1/seg") ? 1 : 0;
    }
    // A 6-second clip cut into 2-second segments gives 3 segment requests.
    EXPECT_EQ(segments, 3);
}

TEST_F(StreamTransferTest, PlaylistNamingLocalFilesFailsWithFfmpegsReason) {
    // Each playlist names one segment that is a local file or a `data:` address; none of these
    // schemes is in the protocol whitelist.
    for (const char* segment :
         {"file:///etc/passwd", "file:///etc/passwd.ts", "data:video/mp2t;base64,R0VU"}) {
        SCOPED_TRACE(segment);
        HttpServer::Response evil;
        evil.contentType = "application/vnd.apple.mpegurl";
        evil.body = QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n") + segment +
                    "\n#EXT-X-ENDLIST\n";
        server.setResponse(QStringLiteral("/evil.m3u8"), evil);
        // The outcome is cleared on each pass, so an error from the previous entry cannot satisfy
        // this one.
        outcome.clear();
        StreamJob job;
        job.duration = 2;
        run(server.url(QStringLiteral("/evil.m3u8")), job);
        EXPECT_TRUE(outcome.startsWith(QLatin1String("error: "))) << outcome.toStdString();
        // Anything longer than 10 characters holds more than the 7-character "error: " prefix, so
        // some reason from ffmpeg must follow it.
        EXPECT_GT(outcome.size(), 10);
        // `QFileInfo` reports size 0 for a missing file as well, so either no target or an empty
        // target passes.
        EXPECT_EQ(QFileInfo(target).size(), 0);
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(StreamTransferTest, StopEndsFfmpegAndRemovesThePartialFile) {
    StreamJob job;
    job.live = true;
    QObject::connect(&downloader, &DownloaderIII::DownloadProgress, [this](ByteCount) {
        if (outcome.isEmpty())
            QTimer::singleShot(0, &downloader, [this] { downloader.CancelAllDownload(true); });
    });
    run(server.url(QStringLiteral("/v0/live.m3u8")), job);
    EXPECT_EQ(outcome, QStringLiteral("cancelled"));
    EXPECT_TRUE(leftovers().isEmpty());
    // No child process may still be running within 10 s of the stop.
    EXPECT_TRUE(waitFor([] { return testsupport::liveChildren() == 0; }, 10000));
}

TEST_F(StreamTransferTest, FinishingALiveRecordingKeepsAPlayableFile) {
    StreamJob job;
    job.live = true;
    bool finished = false;
    bool writing = false;
    QList<bool> saved;
    // This collects each `StreamFinished` value, so the test can expect exactly one signal,
    // carrying true.
    QObject::connect(&downloader, &DownloaderIII::StreamFinished, [&](bool s) { saved << s; });
    QObject::connect(&downloader, &DownloaderIII::DownloadProgress,
                     [&](ByteCount) { writing = true; });
    QTimer poll;
    poll.setInterval(20);
    // Stop of a live job, once ffmpeg has read all the playlist names and waits for it to grow,
    // and has begun the output (its first progress report comes after that; a stop before it is
    // one before anything was recorded). ffmpeg ends when the next segment comes, as one does in
    // a live stream, and the file is closed.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The check passes only once output has begun and the third v0 segment, seg_002.ts, has
        // been fully served.
        const QList<HttpServer::Request> requests = server.requests();
        if (!writing ||
            std::none_of(requests.begin(), requests.end(), [](const HttpServer::Request& r) {
                return r.path == "/v0/seg_002.ts" && r.complete;
            }))
            return;
        poll.stop();
        finished = true;
        QByteArray live = StreamFixture::get().read(QStringLiteral("v0/live.m3u8"));
        // Appending seg_000.ts again makes the playlist grow, which is the cue for ffmpeg to end
        // the recording.
        live += "#EXTINF:2.000000,\nseg_000.ts\n";
        StreamFixture::get().write(QStringLiteral("v0/live.m3u8"), live);
        EXPECT_TRUE(downloader.isLiveStream());
        // A live job has no known length, so it reports -1 instead of a percent.
        EXPECT_EQ(downloader.streamPercent(), -1);
        EXPECT_TRUE(downloader.FinishStream());
    });
    poll.start();
    // Should that moment never come, the recording still ends.
    QTimer::singleShot(60000, &downloader, [this] { downloader.CancelAllDownload(true); });
    run(server.url(QStringLiteral("/v0/live.m3u8")), job);
    EXPECT_TRUE(finished);
    EXPECT_EQ(saved, QList<bool>{true});
    EXPECT_TRUE(outcome.isEmpty()) << outcome.toStdString(); // the caller reports it
    EXPECT_TRUE(leftovers().isEmpty());
    const Probe p = ffprobe(target);
    EXPECT_EQ(p.height, 180);
    // The wide tolerance allows for the appended 2-second segment being recorded or not.
    EXPECT_NEAR(p.duration, 6.0, 2.5); // with the new segment or not
}

} // namespace
