// Throughput and memory of an HTTP download over loopback: DownloaderIII against curl, both
// fetching the same generated body from vm-httpd (a separate process, so the server's work is
// not counted in either). Goal: at least 0.9 of curl's throughput, peak resident memory of this
// program at most 64 MiB.
#include "download/DownloaderIII.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

qint64 residentPeakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool sameContent(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 size = argc > 1 ? QByteArray(argv[1]).toLongLong() : (qint64(1) << 30);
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
    const qint64 baseline = residentPeakKiB();

    // curl
    const QString curlFile = dir.filePath(QStringLiteral("curl.bin"));
    QElapsedTimer clock;
    clock.start();
    const int curlExit = QProcess::execute(
        QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), curlFile, url});
    const qint64 curlMs = clock.elapsed();

    // DownloaderIII
    const QString ourFile = dir.filePath(QStringLiteral("ours.bin"));
    DownloaderIII downloader;
    QEventLoop loop;
    bool complete = false;
    QString error;
    QObject::connect(&downloader, &DownloaderIII::DownloadComplete, [&](ByteCount) {
        complete = true;
        loop.quit();
    });
    QObject::connect(&downloader, &DownloaderIII::DownloadError, [&](const QString& e) {
        error = e;
        loop.quit();
    });
    clock.restart();
    downloader.BeginDownload(url, ourFile);
    loop.exec();
    const qint64 ourMs = clock.elapsed();
    const qint64 peak = residentPeakKiB();

    server.kill();
    server.waitForFinished();

    if (curlExit != 0 || !complete) {
        std::fprintf(stderr, "failed: curl exit %d, downloader: %s\n", curlExit, qPrintable(error));
        return 1;
    }
    const bool same = sameContent(curlFile, ourFile);
    const double mib = double(size) / (1024.0 * 1024.0);
    const double curlRate = mib / (double(curlMs) / 1000.0);
    const double ourRate = mib / (double(ourMs) / 1000.0);
    std::printf("body:               %.0f MiB, files equal: %s\n", mib, same ? "yes" : "NO");
    std::printf("curl:               %lld ms, %.1f MiB/s\n", static_cast<long long>(curlMs),
                curlRate);
    std::printf("DownloaderIII:      %lld ms, %.1f MiB/s\n", static_cast<long long>(ourMs),
                ourRate);
    std::printf("throughput ratio:   %.2f (goal >= 0.90)\n", ourRate / curlRate);
    std::printf("peak resident:      %.1f MiB (goal <= 64; %.1f MiB before the transfers)\n",
                double(peak) / 1024.0, double(baseline) / 1024.0);
    return same ? 0 : 1;
}
