/*
 * Runs the vm-httpd fixture as a separate process over a temporary folder and drives it with curl
 * to check status lines, headers, bodies and the request log it writes; the server's port comes
 * from its first output line.
 */
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The HTTP fixture as other processes meet it: vm-httpd serving a folder to curl, with the
// content type chosen by the test and the request heads logged.
TEST(HttpServerProgram, ServesFilesWithChosenTypesAndLogsRequests) {
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.write(QStringLiteral("a.flv"), "FLV body"));
    QProcess httpd;
    httpd.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vm-httpd"),
                {QStringLiteral("--root"), dir.path(), QStringLiteral("--log"),
                 dir.file(QStringLiteral("log.txt"))});
    ASSERT_TRUE(httpd.waitForReadyRead(10000));
    // The port is that first line with surrounding whitespace trimmed and its first five
    // characters dropped.
    const QByteArray port = httpd.readLine().trimmed().mid(5);
    ASSERT_FALSE(port.isEmpty());

    // The -i flag puts the status line and headers into the output, so each check can inspect the
    // whole response.
    auto curl = [&](const QString& path) {
        QProcess p;
        p.start(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("-H"),
                 QStringLiteral("X-Probe: 1"),
                 QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(port) + path});
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    };
    const QByteArray file = curl(QStringLiteral("/a.flv?type=video%2Fx-flv"));
    EXPECT_TRUE(file.startsWith("HTTP/1.1 200")) << file.constData();
    EXPECT_TRUE(file.contains("Content-Type: video/x-flv\r\n"));
    // Eight is the length of "FLV body".
    EXPECT_TRUE(file.contains("Content-Length: 8\r\n"));
    EXPECT_TRUE(file.endsWith("\r\n\r\nFLV body"));
    EXPECT_TRUE(curl(QStringLiteral("/../etc/passwd")).startsWith("HTTP/1.1 404"));
    const QByteArray chunked = curl(QStringLiteral("/gen/10?chunked=1"));
    EXPECT_TRUE(chunked.contains("Transfer-Encoding: chunked\r\n"));
    // curl decodes the chunks, so the body is the ten pattern bytes starting at offset zero.
    EXPECT_TRUE(chunked.endsWith(testsupport::HttpServer::patternBytes(0, 10)));

    // The process is stopped and awaited before the log is read.
    httpd.kill();
    httpd.waitForFinished();
    const QByteArray log = dir.read(QStringLiteral("log.txt"));
    EXPECT_TRUE(log.startsWith("GET /a.flv?type=video%2Fx-flv\n"));
    EXPECT_TRUE(log.contains("X-Probe: 1\n"));
}

} // namespace
