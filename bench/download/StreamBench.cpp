// Wall time of a stream job against ffmpeg run by hand: a 1280x720 HLS stream (5 minutes by
// default) served over loopback by vm-httpd (a separate process), fetched in turns by
// DownloaderIII as a stream job does and by `ffmpeg -i URL -c copy out.mp4`. Goal: the job's
// median at most 1.05 times ffmpeg's.
//
// Run: bench_stream [seconds] [rounds]. The stream is made once (with ffmpeg) and kept in
// $TMPDIR under a name made of its parameters.
#include "core/transfer/DownloaderIII.h"
#include "core/transfer/StreamPlaylist.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Builds a QStringList from Latin-1 literals, so the fixed parts of the ffmpeg command lines can
// be written as plain C strings.
QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* word : list)
        out << QString::fromLatin1(word);
    return out;
}

bool makeStream(const QString& folder, int seconds) {
    // The marker is written only after ffmpeg succeeds, so a folder left by an interrupted run has
    // no marker and is made again; -y lets ffmpeg overwrite what is already there.
    if (QFileInfo::exists(folder + QStringLiteral("/done")))
        return true;
    QDir().mkpath(folder);
    std::fprintf(stderr, "making a %d s 1280x720 stream in %s\n", seconds, qPrintable(folder));
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(folder);
    // ffmpeg's output goes straight to this process's console, so its errors appear without being
    // collected.
    ffmpeg.setProcessChannelMode(QProcess::ForwardedChannels);
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        words({"-v", "error", "-y", "-f", "lavfi", "-i"})
            << QStringLiteral("testsrc2=size=1280x720:rate=25:duration=%1").arg(seconds)
            << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
            << QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)
            << words({"-c:v",
                      "libx264",
                      "-preset",
                      "ultrafast",
                      "-b:v",
                      "2500k",
                      "-g",
                      "50",
                      "-sc_threshold",
                      "0",
                      "-c:a",
                      "aac",
                      "-b:a",
                      "128k",
                      "-f",
                      "hls",
                      "-hls_time",
                      "4",
                      "-hls_playlist_type",
                      "vod",
                      "-hls_segment_filename",
                      "seg_%04d.ts",
                      "index.m3u8"}));
    // -1 waits with no time limit; a process that never started also makes waitForFinished return
    // false.
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
        return false;
    QFile done(folder + QStringLiteral("/done"));
    return done.open(QIODevice::WriteOnly);
}

qint64 timeJob(const QString& url, const QString& target, double seconds) {
    DownloaderIII downloader;
    StreamJob job;
    // The job is told the stream's length in seconds, as a stream job is.
    job.duration = seconds;
    downloader.StreamSpec = job.toText();
    bool ok = false;
    QEventLoop loop;
    // Both handlers capture the locals by reference and end the loop; only DownloadComplete sets
    // ok, so an error makes the function return -1.
    QObject::connect(&downloader, &DownloaderIII::DownloadComplete, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&downloader, &DownloaderIII::DownloadError, [&](const QString& e) {
        std::fprintf(stderr, "job failed: %s\n", qPrintable(e));
        loop.quit();
    });
    QElapsedTimer timer;
    // The timer starts before BeginDownload, so the time covers the job's whole set-up as well as
    // the fetch.
    timer.start();
    downloader.BeginDownload(url, target);
    loop.exec();
    const qint64 ms = timer.elapsed();
    return ok ? ms : -1;
}

qint64 timeFfmpeg(const QString& url, const QString& target) {
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    // -nostdin keeps ffmpeg from reading the terminal; -c copy only repackages the stream without
    // encoding it, and -y overwrites the previous round's file.
    ffmpeg.start(QStringLiteral("ffmpeg"), words({"-v", "error", "-nostdin", "-i"})
                                               << url << words({"-c", "copy", "-y"}) << target);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
        return -1;
    return timer.elapsed();
}

qint64 median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    // With an even count this takes the upper middle: for 4 values it takes index 2, the third
    // smallest.
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Inputs below the floor are raised: "bench_stream 3" gives 10 s, and a word that is not a
    // number parses as 0, which also gives 10. Likewise rounds is at least 1.
    const int seconds = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 300;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;

    // The folder name is the first 12 hex digits of a SHA-256 over a fixed text plus the duration,
    // so each duration gets its own cached stream.
    const QString key =
        QString::fromLatin1(QCryptographicHash::hash(QByteArray("1280x720 25fps 2500k 4s v1 ") +
                                                         QByteArray::number(seconds),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(12));
    const QString folder = QDir::tempPath() + QStringLiteral("/vidmora-bench-stream-") + key;
    if (!makeStream(folder, seconds)) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }

    QProcess server;
    server.start(QStringLiteral(VIDMORA_HTTPD), {QStringLiteral("--root"), folder});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "vm-httpd did not start\n");
        return 1;
    }
    const QByteArray first = server.readLine().trimmed();
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/index.m3u8").arg(QString::fromLatin1(first.mid(5)));

    QTemporaryDir out;
    std::vector<qint64> job, direct;
    for (int round = 0; round < rounds; ++round) {
        // In turns, each order every other round, so neither always meets a warm cache first.
        const bool jobFirst = round % 2 == 0;
        for (int i = 0; i < 2; ++i) {
            // In round 0 jobFirst is true, so i=0 runs the job and i=1 runs ffmpeg; in round 1 the
            // order is reversed.
            if ((i == 0) == jobFirst) {
                const qint64 ms = timeJob(url, out.filePath(QStringLiteral("job.mp4")), seconds);
                // A failed run ends the whole benchmark, so each vector ends up with exactly one
                // entry per round.
                if (ms < 0)
                    return 1;
                job.push_back(ms);
            } else {
                const qint64 ms = timeFfmpeg(url, out.filePath(QStringLiteral("direct.mp4")));
                if (ms < 0)
                    return 1;
                direct.push_back(ms);
            }
        }
        std::printf("round %d: job %lld ms, ffmpeg %lld ms\n", round + 1,
                    static_cast<long long>(job.back()), static_cast<long long>(direct.back()));
        std::fflush(stdout);
    }
    const qint64 jobMs = median(job);
    const qint64 directMs = median(direct);
    // For example, a job median of 10500 ms against an ffmpeg median of 10000 ms gives 1.050,
    // which still meets the goal.
    const double ratio = double(jobMs) / double(directMs);
    std::printf(
        "stream %d s 1280x720, %lld MB; median job %lld ms, ffmpeg %lld ms, ratio %.3f "
        "(goal <= 1.05): %s\n",
        seconds,
        static_cast<long long>(QFileInfo(out.filePath(QStringLiteral("job.mp4"))).size() >> 20),
        static_cast<long long>(jobMs), static_cast<long long>(directMs), ratio,
        ratio <= 1.05 ? "met" : "NOT met");
    // The server is killed explicitly because it is a separate process that would otherwise keep
    // running.
    server.kill();
    server.waitForFinished();
    return 0;
}
