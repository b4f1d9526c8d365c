// Converts one clip with the "MPEG-4 Video (*.mp4)" format three ways, in turns: through the
// conversion control (runner, adapter, ffmpeg), through the adapter alone, and with ffmpeg
// directly with the same options in today's spelling. Reports the median wall time of each and
// the ratio to ffmpeg's (goal: at most 1.03).
//
// Run: bench_convert [clip seconds, default 20] [rounds, default 5]

#include "convert/AVCCTL.h"
#include "startup/AppPath.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(program), p.readAll().constData());
        return false;
    }
    p.readAll();
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 20;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    const QString binDir = QCoreApplication::applicationDirPath();
    setAppPath(binDir);
    const QString adapter = binDir + QStringLiteral("/avformat.dll");

    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.flv"));
    std::printf("making a %d s 640x480 clip...\n", seconds);
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
              QStringLiteral("lavfi"), QStringLiteral("-i"),
              QStringLiteral("testsrc=size=640x480:rate=25:duration=%1").arg(seconds),
              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
              QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-c:v"),
              QStringLiteral("flv"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
              QStringLiteral("-shortest"), clip}))
        return 1;

    const QString label = QStringLiteral("MPEG-4 Video (*.mp4)");
    const QStringList options =
        QStringList{QStringLiteral("-y"),    QStringLiteral("-b"),      QStringLiteral("768k"),
                    QStringLiteral("-r"),    QStringLiteral("29.97"),   QStringLiteral("-vcodec"),
                    QStringLiteral("mpeg4"), QStringLiteral("-acodec"), QStringLiteral("libfaac"),
                    QStringLiteral("-ab"),   QStringLiteral("128k"),    QStringLiteral("-ar"),
                    QStringLiteral("44100"), QStringLiteral("-ac"),     QStringLiteral("2")};
    const QStringList direct = {QStringLiteral("-nostdin"),
                                QStringLiteral("-y"),
                                QStringLiteral("-i"),
                                clip,
                                QStringLiteral("-b:v"),
                                QStringLiteral("768k"),
                                QStringLiteral("-r"),
                                QStringLiteral("29.97"),
                                QStringLiteral("-c:v"),
                                QStringLiteral("mpeg4"),
                                QStringLiteral("-c:a"),
                                QStringLiteral("aac"),
                                QStringLiteral("-b:a"),
                                QStringLiteral("128k"),
                                QStringLiteral("-ar"),
                                QStringLiteral("44100"),
                                QStringLiteral("-ac"),
                                QStringLiteral("2"),
                                dir.filePath(QStringLiteral("direct.mp4"))};

    std::vector<double> engineTimes;
    std::vector<double> adapterTimes;
    std::vector<double> ffmpegTimes;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        timer.start();
        {
            AVCCTL ctl;
            QString status;
            QObject::connect(&ctl, &AVCCTL::Status, [&](const QString& s) { status = s; });
            ctl.TargetFileName = QStringLiteral("engine.mp4");
            ctl.ConvertFLV(label, clip, dir.path() + QLatin1Char('/'));
            if (status != QStringLiteral("Done")) {
                std::fprintf(stderr, "engine: %s\n", qPrintable(status));
                return 1;
            }
        }
        engineTimes.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);

        timer.start();
        if (!run(adapter, QStringList{QStringLiteral("-i"), clip} + options +
                              QStringList{dir.filePath(QStringLiteral("adapter.mp4"))}))
            return 1;
        adapterTimes.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);

        timer.start();
        if (!run(QStringLiteral("ffmpeg"), direct))
            return 1;
        ffmpegTimes.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        std::printf("round %d: engine %.3f s, adapter %.3f s, ffmpeg %.3f s\n", round + 1,
                    engineTimes.back(), adapterTimes.back(), ffmpegTimes.back());
    }
    const double f = median(ffmpegTimes);
    std::printf("median: engine %.3f s (%.3fx), adapter %.3f s (%.3fx), ffmpeg %.3f s; goal <= "
                "1.03x\n",
                median(engineTimes), median(engineTimes) / f, median(adapterTimes),
                median(adapterTimes) / f, f);
    return 0;
}
