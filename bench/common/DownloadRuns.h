#pragma once

// What the download benchmarks share: the process's peak memory, the check of a downloaded file
// against the body the local server generates, and one timed run of DownloaderIII.
#include "core/transfer/DownloaderIII.h"
#include "tests/fixtures/HttpServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace bench {

inline qint64 residentPeakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Whether a file holds exactly the body the local server serves for /gen/<size>.
inline bool holdsPattern(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    constexpr qint64 kChunk = 1 << 20;
    for (qint64 at = 0; at < size; at += kChunk) {
        const qint64 n = std::min<qint64>(kChunk, size - at);
        if (file.read(n) != testsupport::HttpServer::patternBytes(at, n))
            return false;
    }
    return true;
}

// Milliseconds of one download into `file`, or -1 when it failed.
inline qint64 timedDownload(const QString& url, const QString& file, int connections) {
    DownloaderIII downloader;
    downloader.Connections = connections;
    QEventLoop loop;
    bool complete = false;
    QObject::connect(&downloader, &DownloaderIII::DownloadComplete, [&](ByteCount) {
        complete = true;
        loop.quit();
    });
    QObject::connect(&downloader, &DownloaderIII::DownloadError, [&](const QString& e) {
        std::fprintf(stderr, "DownloaderIII: %s\n", qPrintable(e));
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    downloader.BeginDownload(url, file);
    loop.exec();
    return complete ? clock.elapsed() : -1;
}

} // namespace bench
