// Converts one clip with the "MPEG-4 Video (*.mp4)" format three ways, in turns: through the
// conversion control (runner, adapter, ffmpeg), through the adapter alone, and with ffmpeg
// directly with the same options in today's spelling. Reports the median wall time of each and
// the ratio to ffmpeg's (goal: at most 1.03). The order of the three changes every round.
//
// Run: bench_convert [clip seconds, default 20] [rounds, default 9]

#include "core/jobs/AVCCTL.h"
#include "core/settings/AppPath.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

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

// CPU seconds of this process and of the children it waited for, the encoders among them: unlike
// the wall time, hardly changed by other work on the machine.
double cpuSeconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 20;
    const int rounds = args.size() > 2 ? qMax(1, args[2].toInt()) : 9;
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

    // Each contender's time, and the ratio to ffmpeg's in the same round: a round's ratio is
    // taken under the same load as its two sides, which the medians of the times are not.
    std::vector<double> times[3];
    std::vector<double> ratios[2];
    std::vector<double> cpu[3];
    const char* const names[3] = {"engine", "adapter", "ffmpeg"};
    auto runOne = [&](int which) -> bool {
        QElapsedTimer timer;
        const double cpuBefore = cpuSeconds();
        timer.start();
        if (which == 0) {
            AVCCTL ctl;
            QString status;
            QObject::connect(&ctl, &AVCCTL::Status, [&](const QString& s) { status = s; });
            ctl.TargetFileName = QStringLiteral("engine.mp4");
            // The control returns once the encoder runs; its Status ends the run.
            QEventLoop ended;
            QObject::connect(&ctl, &AVCCTL::Status, &ended, &QEventLoop::quit);
            ctl.ConvertFLV(label, clip, dir.path() + QLatin1Char('/'));
            if (status.isEmpty())
                ended.exec();
            if (status != QStringLiteral("Done")) {
                std::fprintf(stderr, "engine: %s\n", qPrintable(status));
                return false;
            }
        } else if (which == 1) {
            if (!run(adapter, QStringList{QStringLiteral("-i"), clip} + options +
                                  QStringList{dir.filePath(QStringLiteral("adapter.mp4"))}))
                return false;
        } else if (!run(QStringLiteral("ffmpeg"), direct)) {
            return false;
        }
        times[which].push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        cpu[which].push_back(cpuSeconds() - cpuBefore);
        // Each output is removed at once, so that no contender pays for another's write-back.
        for (const char* name : {"engine.mp4", "adapter.mp4", "direct.mp4"})
            QFile::remove(dir.filePath(QLatin1String(name)));
        return true;
    };
    // The order changes every round and goes through all six in six rounds: whoever runs first
    // or last in a round (after the clip was made, after another encoder warmed the caches) is a
    // different contender each time.
    static constexpr int kOrders[6][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0},
                                          {0, 2, 1}, {2, 0, 1}, {1, 0, 2}};
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d:", round + 1);
        for (const int which : kOrders[round % 6]) {
            if (!runOne(which))
                return 1;
            std::printf(" %s %.3f s", names[which], times[which].back());
        }
        ratios[0].push_back(times[0].back() / times[2].back());
        ratios[1].push_back(times[1].back() / times[2].back());
        std::printf("; engine %.3fx, adapter %.3fx\n", ratios[0].back(), ratios[1].back());
        std::fflush(stdout);
    }
    std::printf("median: engine %.3f s (%.3fx), adapter %.3f s (%.3fx), ffmpeg %.3f s; ratios "
                "are the medians of the rounds' ratios (engine %.3f to %.3f); goal <= 1.03x\n",
                median(times[0]), median(ratios[0]), median(times[1]), median(ratios[1]),
                median(times[2]), *std::min_element(ratios[0].begin(), ratios[0].end()),
                *std::max_element(ratios[0].begin(), ratios[0].end()));
    std::printf("cpu: engine %.3f s (%.3fx), adapter %.3f s (%.3fx), ffmpeg %.3f s; medians of "
                "the CPU time of each, the encoders' included\n",
                median(cpu[0]), median(cpu[0]) / median(cpu[2]), median(cpu[1]),
                median(cpu[1]) / median(cpu[2]), median(cpu[2]));
    return 0;
}
