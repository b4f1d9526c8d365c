// Throughput of one large download from a server that limits each connection (as many video
// servers do): DownloaderIII with 4 connections against `aria2c -x4 -s4` and against curl's
// single connection, all fetching the same generated body from vm-httpd (a process of its own).
// The three run in a different order each round, each file is removed before the next transfer,
// and the median of the rounds is reported. Goals: at least 0.95 of aria2c, 3.5 of curl.
#include "bench/common/DownloadRuns.h"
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
#include <map>
#include <vector>

namespace {

qint64 tool(const QString& program, const QStringList& arguments) {
    QElapsedTimer clock;
    clock.start();
    const int exit = QProcess::execute(program, arguments);
    return exit == 0 ? clock.elapsed() : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    const double perConnection = argc > 2 ? QByteArray(argv[2]).toDouble() : 8.0; // MiB/s, 0: none
    const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;
    const qint64 size = mib * 1024 * 1024;
    QTemporaryDir dir;

    QProcess server;
    server.start(QStringLiteral(VIDMORA_HTTPD), {});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "vm-httpd did not start\n");
        return 1;
    }
    const QByteArray portLine = server.readLine().trimmed();
    QString url = QStringLiteral("http://127.0.0.1:%1/gen/%2")
                      .arg(QString::fromLatin1(portLine.mid(5)))
                      .arg(size);
    // vm-httpd sends `rate` bytes per connection every 50 ms.
    if (perConnection > 0)
        url += QStringLiteral("?rate=%1").arg(qint64(perConnection * 1024 * 1024 / 20));

    const QString file = dir.filePath(QStringLiteral("body.bin"));
    const QStringList names{QStringLiteral("vidmora -4"), QStringLiteral("aria2c -x4 -s4"),
                            QStringLiteral("curl")};
    std::map<QString, std::vector<double>> rates;
    qint64 peak = 0;
    bool allRight = true;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 3; ++i) {
            const QString name = names[(i + round) % 3];
            QFile::remove(file);
            qint64 ms = -1;
            if (name.startsWith(QLatin1String("vidmora"))) {
                ms = bench::timedDownload(url, file, 4);
                peak = std::max(peak, bench::residentPeakKiB());
            } else if (name.startsWith(QLatin1String("aria2c"))) {
                ms = tool(QStringLiteral("aria2c"),
                          {QStringLiteral("-q"), QStringLiteral("-x4"), QStringLiteral("-s4"),
                           QStringLiteral("--file-allocation=falloc"),
                           QStringLiteral("--allow-overwrite=true"), QStringLiteral("-d"),
                           dir.path(), QStringLiteral("-o"), QStringLiteral("body.bin"), url});
            } else {
                ms = tool(QStringLiteral("curl"),
                          {QStringLiteral("-s"), QStringLiteral("-o"), file, url});
            }
            const bool right = ms > 0 && bench::holdsPattern(file, size);
            allRight = allRight && right;
            const double rate = right ? double(mib) / (double(ms) / 1000.0) : 0.0;
            rates[name].push_back(rate);
            std::printf("round %d  %-16s %8lld ms  %7.1f MiB/s%s\n", round + 1, qPrintable(name),
                        static_cast<long long>(ms), rate, right ? "" : "  WRONG OR FAILED");
            std::fflush(stdout);
        }
    }
    QFile::remove(file);
    server.kill();
    server.waitForFinished();

    const double v = median(rates[names[0]]);
    const double a = median(rates[names[1]]);
    const double c = median(rates[names[2]]);
    std::printf(
        "\n%lld MiB, %s per connection, median of %d rounds:\n", static_cast<long long>(mib),
        perConnection > 0 ? qPrintable(QStringLiteral("%1 MiB/s").arg(perConnection)) : "no limit",
        rounds);
    std::printf("vidmora -4 %.1f MiB/s, aria2c %.1f MiB/s, curl %.1f MiB/s\n", v, a, c);
    std::printf("vidmora / aria2c: %.2f   vidmora / curl: %.2f\n", a > 0 ? v / a : 0.0,
                c > 0 ? v / c : 0.0);
    std::printf("peak resident of this program: %.1f MiB\n", double(peak) / 1024.0);
    return allRight ? 0 : 1;
}
