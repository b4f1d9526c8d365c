// Throughput and memory of an HTTP download over loopback: DownloaderIII against curl, both
// fetching the same generated body from vm-httpd (a separate process, so the server's work is
// not counted in either), in rounds whose order alternates; each file is checked and removed
// before the next transfer. Goal: the median of the rounds at least 0.9 of curl's throughput,
// peak resident memory of this program at most 64 MiB. Run: bench_download [bytes] [rounds]
#include "bench/common/DownloadRuns.h"
#include "core/system/FreedMemory.h"
#include "core/transfer/DownloaderIII.h"
#include "tests/fixtures/HttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char** argv) {
    FreedMemoryRelease::useOneArena(); // as the program does
    QCoreApplication app(argc, argv);
    FreedMemoryRelease freedMemory; // as the program does
    const qint64 size = argc > 1 ? QByteArray(argv[1]).toLongLong() : (qint64(1) << 30);
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 3;
    QTemporaryDir dir;

    QProcess server;
    server.start(QStringLiteral(VIDMORA_HTTPD), {});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "vm-httpd did not start\n");
        return 1;
    }
    const QByteArray portLine = server.readLine().trimmed();
    const QString url = QStringLiteral("http://127.0.0.1:%1/gen/%2")
                            .arg(QString::fromLatin1(portLine.mid(5)))
                            .arg(size);
    const qint64 baseline = bench::residentPeakKiB();
    const QString file = dir.filePath(QStringLiteral("body.bin"));

    // Each transfer writes a fresh file after the last one's was removed: a file kept from
    // the one before would leave its write-back to be paid for by the next.
    auto runCurl = [&]() -> qint64 {
        QElapsedTimer clock;
        clock.start();
        const int exit = QProcess::execute(QStringLiteral("curl"),
                                           {QStringLiteral("-s"), QStringLiteral("-o"), file, url});
        return exit == 0 ? clock.elapsed() : -1;
    };
    auto runOurs = [&] { return bench::timedDownload(url, file, 1); };

    const double mib = double(size) / (1024.0 * 1024.0);
    std::vector<double> curlRates, ourRates, ratios;
    bool allEqual = true;
    for (int round = 0; round < rounds; ++round) {
        // The order alternates, so that neither side always runs on a disk the other has
        // just filled.
        const bool curlFirst = round % 2 == 0;
        double rate[2] = {0, 0}; // curl, ours
        for (int turn = 0; turn < 2; ++turn) {
            const bool isCurl = (turn == 0) == curlFirst;
            QFile::remove(file);
            const qint64 ms = isCurl ? runCurl() : runOurs();
            if (ms <= 0) {
                std::fprintf(stderr, "%s failed\n", isCurl ? "curl" : "DownloaderIII");
                return 1;
            }
            const bool equal = bench::holdsPattern(file, size);
            allEqual = allEqual && equal;
            rate[isCurl ? 0 : 1] = mib / (double(ms) / 1000.0);
            std::printf("round %d %-14s %6lld ms  %7.1f MiB/s  file %s\n", round + 1,
                        isCurl ? "curl" : "DownloaderIII", static_cast<long long>(ms),
                        rate[isCurl ? 0 : 1], equal ? "correct" : "WRONG");
            QFile::remove(file);
        }
        curlRates.push_back(rate[0]);
        ourRates.push_back(rate[1]);
        ratios.push_back(rate[1] / rate[0]);
    }
    const qint64 peak = bench::residentPeakKiB();
    server.kill();
    server.waitForFinished();

    std::printf("body:               %.0f MiB, %d rounds, order alternating, files %s\n", mib,
                rounds, allEqual ? "all correct" : "NOT ALL CORRECT");
    std::printf("curl (median):      %.1f MiB/s\n", median(curlRates));
    std::printf("DownloaderIII:      %.1f MiB/s\n", median(ourRates));
    std::printf("throughput ratio:   %.2f median of the rounds' ratios (goal >= 0.90); "
                "%.2f to %.2f\n",
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("peak resident:      %.1f MiB (goal <= 64; %.1f MiB before the transfers)\n",
                double(peak) / 1024.0, double(baseline) / 1024.0);
    return allEqual ? 0 : 1;
}
