#include "core/transfer/DownloaderIII.h"
#include "core/transfer/PartialFile.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/monitor/PrintQString.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// Every event of one downloader, in order.
struct Events {
    explicit Events(DownloaderIII& d) {
        QObject::connect(&d, &DownloaderIII::DownloadProgress, [this](ByteCount b) {
            log.push_back({'P', b});
        });
        QObject::connect(&d, &DownloaderIII::DownloadComplete, [this](ByteCount b) {
            log.push_back({'C', b});
        });
        QObject::connect(&d, &DownloaderIII::DownloadCancelled, [this](ByteCount b) {
            log.push_back({'X', b});
        });
        QObject::connect(&d, &DownloaderIII::DownloadError, [this](const QString& e) {
            log.push_back({'E', ByteCount()});
            errors << e;
        });
    }
    int count(char kind) const {
        return int(std::count_if(log.begin(), log.end(),
                                 [kind](const auto& e) { return e.first == kind; }));
    }
    ByteCount last(char kind) const {
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->first == kind)
                return it->second;
        }
        return ByteCount::fromRaw(-12345);
    }
    bool ended() const { return count('C') + count('X') + count('E') > 0; }
    std::vector<std::pair<char, ByteCount>> log;
    QStringList errors;
};

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Files in the folder other than the target: a partial file must never be left behind.
    QStringList leftovers(const QString& target) const {
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QFileInfo(target).fileName());
        return names;
    }
    // Lets requests that a cancelled transfer had under way reach the server and end.
    void quiet() {
        waitFor([] { return false; }, 200);
        waitFor([&] {
            for (const auto& r : server.requests()) {
                if (!r.complete && !r.closedByPeer)
                    return false;
            }
            return true;
        });
    }
    // Lets the server see the client's end of the request.
    void settle(int index) {
        waitFor([&] {
            const auto r = server.requests().value(index);
            return r.complete || r.closedByPeer;
        });
        waitFor([] { return false; }, 100);
    }

    HttpServer server;
    TempDir dir;
};

TEST(DownloaderSpeed, IsBytesPerMillisecondRoundedHalfToEven) {
    struct Case {
        qint64 bytes, ms;
        int speed;
    };
    const Case cases[] = {{15000, 10, 1500}, {25, 10, 2}, {35, 10, 4}, {34, 10, 3}, {36, 10, 4},
                          {1, 3, 0},         {2, 3, 1},   {0, 5, 0},   {100, 0, 0}, {5, 2, 2},
                          {7, 2, 4},         {3, 2, 2},   {1, 2, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(DownloaderIII::speedOf(c.bytes * ByteCount::Scale, c.ms), c.speed)
            << c.bytes << " bytes in " << c.ms << " ms";
    // RTMP figures carry fractions of a byte.
    EXPECT_EQ(DownloaderIII::speedOf(ByteCount::fromRaw(25000).raw(), 1), 2); // 2.5 → 2
}

TEST_F(DownloaderTest, ProbeEndsWithTheHeadersWhetherOrNotASizeIsAnnounced) {
    struct Case {
        QString path;
        qint64 fileSize;
        int progressEvents;
    };
    const qint64 big = 64 << 20;
    const QString sized = QStringLiteral("/gen/%1").arg(big);
    const Case cases[] = {
        {sized, big, 1},
        // the size of a range answer is in its Content-Range, whatever the body's form
        {sized + QStringLiteral("?chunked=1"), big, 1},
        {sized + QStringLiteral("?close=1"), big, 1},
        {sized + QStringLiteral("?ranges=0"), big, 1},
        {sized + QStringLiteral("?chunked=1&ranges=0"), 0, 1},
        {sized + QStringLiteral("?close=1&ranges=0"), 0, 1},
        {QStringLiteral("/r?location=") +
             QString::fromLatin1(QUrl::toPercentEncoding(server.url(sized))),
         big, 1},
        {QStringLiteral("/missing"), 0, 0},
        {sized + QStringLiteral("?status=500"), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        DownloaderIII probe;
        Events events(probe);
        const int first = int(server.requests().size());
        probe.GetURLFileSize(server.url(c.path));
        EXPECT_TRUE(probe.Filename().endsWith(QLatin1String("temp")));
        waitFor([&] {
            const auto requests = server.requests();
            return requests.size() > first &&
                   (requests.last().closedByPeer || requests.last().complete);
        });
        waitFor([] { return false; }, 100);
        EXPECT_EQ(events.count('P'), c.progressEvents);
        EXPECT_EQ(int(events.log.size()), c.progressEvents) << "nothing else is raised";
        EXPECT_EQ(probe.FileSize(), ByteCount::fromBytes(c.fileSize));
        EXPECT_EQ(probe.Url(), server.url(c.path));
        // The body is never read: one byte of a range, or the client left long before the end.
        const auto request = server.requests().last();
        if (c.path != QLatin1String("/missing")) {
            EXPECT_TRUE(request.bodyBytesSent <= 1 || !request.complete);
            EXPECT_LT(request.bodyBytesSent, big / 4);
        }
        EXPECT_TRUE(request.header("Cache-Control").contains("no-cache"));
    }
}

TEST_F(DownloaderTest, RtmpProbeAnswersMinusOneBeforeItReturns) {
    DownloaderIII probe;
    Events events(probe);
    probe.GetURLFileSize(QStringLiteral("rtmp://127.0.0.1:1/vod"), QStringLiteral("clip.flv"));
    ASSERT_EQ(events.log.size(), 1u);
    EXPECT_EQ(events.log[0], std::make_pair('P', ByteCount::unknown()));
    EXPECT_EQ(probe.FileSize(), ByteCount::unknown());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DownloaderTest, DownloadWritesTheBodyWithPlausibleProgressAndSpeed) {
    struct Case {
        QString query;
        qint64 announced;
    };
    const qint64 size = 3'000'000;
    const Case cases[] = {
        {QString(), size}, {QStringLiteral("?chunked=1"), 0}, {QStringLiteral("?close=1"), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const QString target = dir.file(QStringLiteral("video%1.flv").arg(c.query.size()));
        // A longer file already there must end up holding exactly the new body.
        ASSERT_TRUE(dir.write(QFileInfo(target).fileName(), QByteArray(size + 5000, 'z')));

        DownloaderIII downloader;
        qint64 now = 1000;
        downloader.Policy.clock = [&] { return now += 7; };
        Events events(downloader);
        bool targetUntouched = true;
        bool speedFollowsTheRule = true;
        qint64 previous = -1;
        bool nonDecreasing = true;
        QObject::connect(&downloader, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
            targetUntouched = targetUntouched && QFileInfo(target).size() == size + 5000;
            speedFollowsTheRule = speedFollowsTheRule &&
                                  downloader.Speed == DownloaderIII::speedOf(b.raw(), now - 1007);
            nonDecreasing = nonDecreasing && b.wholeBytes() >= previous;
            previous = b.wholeBytes();
            EXPECT_EQ(downloader.FileSize(), ByteCount::fromBytes(c.announced));
        });
        downloader.BeginDownload(server.url(QStringLiteral("/gen/%1").arg(size) + c.query), target);
        EXPECT_EQ(downloader.Filename(), target);
        EXPECT_FALSE(downloader.IsRtmp);
        ASSERT_TRUE(waitFor([&] { return events.ended(); }, 30000));

        EXPECT_EQ(events.count('E'), 0) << events.errors.join(QLatin1Char(';')).toStdString();
        ASSERT_EQ(events.count('C'), 1);
        EXPECT_EQ(events.log.back(), std::make_pair('C', ByteCount::fromBytes(size)));
        EXPECT_GT(events.count('P'), 0);
        EXPECT_LE(events.last('P'), ByteCount::fromBytes(size));
        EXPECT_TRUE(targetUntouched) << "the old file stays until the new one is complete";
        EXPECT_TRUE(speedFollowsTheRule);
        EXPECT_TRUE(nonDecreasing);
        EXPECT_GT(downloader.Speed, 0);
        EXPECT_TRUE(dir.read(QFileInfo(target).fileName()) == HttpServer::patternBytes(0, size));
        EXPECT_EQ(leftovers(target), QStringList{}) << "";
        QFile::remove(target);
    }
}

TEST_F(DownloaderTest, ProgressIsSkippedWhileNoMillisecondHasPassed) {
    DownloaderIII downloader;
    downloader.Policy.clock = [] { return qint64(5000); };
    Events events(downloader);
    const QString target = dir.file(QStringLiteral("a.bin"));
    downloader.BeginDownload(server.url(QStringLiteral("/gen/500000")), target);
    ASSERT_TRUE(waitFor([&] { return events.ended(); }, 30000));
    EXPECT_EQ(events.count('P'), 0);
    EXPECT_EQ(events.count('C'), 1);
    EXPECT_EQ(downloader.Speed, 0);
    EXPECT_EQ(QFileInfo(target).size(), 500000);
}

// A cancel keeps the target as it was and the bytes received beside it; a later transfer of the
// same address (in a new instance, as after a restart of the program) asks only for the rest.
TEST_F(DownloaderTest, CancelKeepsThePartialFileAndALaterTransferResumesIt) {
    const QString target = dir.file(QStringLiteral("slow.flv"));
    ASSERT_TRUE(dir.write(QStringLiteral("slow.flv"), "old content"));
    const QString address = server.url(QStringLiteral("/gen/2000000?rate=20000"));
    qint64 kept = 0;
    {
        DownloaderIII downloader;
        Events events(downloader);
        ByteCount seen;
        QObject::connect(&downloader, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
            if (b > ByteCount::fromBytes(30000) && events.count('X') == 0) {
                seen = b;
                EXPECT_TRUE(downloader.CancelAllDownload(true));
            }
        });
        downloader.BeginDownload(address, target);
        ASSERT_TRUE(waitFor([&] { return events.ended(); }, 30000));
        settle(0);

        ASSERT_EQ(events.count('X'), 1);
        EXPECT_GE(events.last('X'), seen);
        EXPECT_LT(events.last('X'), ByteCount::fromBytes(2000000));
        EXPECT_EQ(events.count('C'), 0);
        EXPECT_EQ(events.count('E'), 0);
        EXPECT_TRUE(downloader.Cancelled);
        EXPECT_TRUE(downloader.Aborted);
        EXPECT_TRUE(server.requests().value(0).closedByPeer);
        kept = events.last('X').wholeBytes();
    }
    EXPECT_EQ(dir.read(QStringLiteral("slow.flv")), QByteArray("old content"));
    PartialFile::waitForRecords();
    EXPECT_EQ(leftovers(target),
              (QStringList{QStringLiteral("slow.flv.part"), QStringLiteral("slow.flv.part.info")}));
    ASSERT_EQ(QFileInfo(PartialFile::partPath(target)).size(), kept);
    // The record names the address, which may carry a token: neither group nor others read it.
    EXPECT_EQ(QFileInfo(PartialFile::recordPath(target)).permissions() & 0x00FF, 0);
    EXPECT_TRUE(dir.read(QStringLiteral("slow.flv.part")) == HttpServer::patternBytes(0, kept));

    DownloaderIII later;
    Events events(later);
    ByteCount first = ByteCount::fromRaw(-1);
    QObject::connect(&later, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
        if (first.raw() < 0)
            first = b;
    });
    later.BeginDownload(server.url(QStringLiteral("/gen/2000000")), target);
    ASSERT_TRUE(waitFor([&] { return events.ended(); }, 30000));
    ASSERT_EQ(events.count('C'), 1);
    EXPECT_EQ(server.requests().last().header("Range"), QByteArray())
        << "another address does not continue these bytes";
    EXPECT_TRUE(dir.read(QStringLiteral("slow.flv")) == HttpServer::patternBytes(0, 2000000));

    // The same address: only the rest is fetched.
    dir.write(QStringLiteral("slow.flv"), "old content");
    {
        DownloaderIII downloader;
        Events cancelled(downloader);
        QObject::connect(&downloader, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
            if (b > ByteCount::fromBytes(300000) && cancelled.count('X') == 0)
                downloader.CancelAllDownload(true);
        });
        downloader.BeginDownload(address, target);
        ASSERT_TRUE(waitFor([&] { return cancelled.ended(); }, 30000));
        kept = cancelled.last('X').wholeBytes();
    }
    const int before = int(server.requests().size());
    DownloaderIII resumed;
    Events done(resumed);
    resumed.BeginDownload(address, target);
    ASSERT_TRUE(waitFor([&] { return done.ended(); }, 60000));
    ASSERT_EQ(done.count('C'), 1) << done.errors.join(QLatin1Char(';')).toStdString();
    ASSERT_EQ(server.requests().size(), before + 1);
    const auto request = server.requests().last();
    EXPECT_EQ(request.header("Range"), "bytes=" + QByteArray::number(kept) + '-');
    EXPECT_EQ(request.header("If-Range"), QByteArray("\"gen-2000000\""));
    EXPECT_EQ(request.bodyBytesSent, 2000000 - kept);
    EXPECT_EQ(done.last('C'), ByteCount::fromBytes(2000000));
    EXPECT_TRUE(dir.read(QStringLiteral("slow.flv")) == HttpServer::patternBytes(0, 2000000));
    EXPECT_EQ(leftovers(target), QStringList{}) << "a finished transfer leaves only its file";
}

// Cut connections, silent servers, servers that change the file or answer ranges wrongly or lie
// about the length: each transfer ends with the server's file under the target, or with an error
// and the target as it was. Never with a file spliced from two versions.
TEST_F(DownloaderTest, BadServersEndInTheRightFileOrInAnError) {
    struct Case {
        QString query;
        bool completes;
        int requests;
        QList<QByteArray> ranges; // the Range header of each request after the first
        qint64 finalSize = 300000;
    };
    const Case cases[] = {
        // cut at 30 % and at 70 %: resumed twice
        {QStringLiteral("dropat=90000,210000"), true, 3, {"bytes=90000-", "bytes=210000-"}},
        {QStringLiteral("chunked=1&dropat=90000,210000"),
         true,
         3,
         {"bytes=90000-", "bytes=210000-"}},
        // silent after each 100000 bytes, the connection open
        {QStringLiteral("stall=100000"), true, 3, {"bytes=100000-", "bytes=200000-"}},
        // the range ignored on the next request: the whole file again, from its first byte
        {QStringLiteral("ranges=0&dropat=100000"), true, 2, {"bytes=100000-"}},
        // a range answered from elsewhere: dropped, and the file asked for whole
        {QStringLiteral("rangeshift=1000&dropat=100000"), true, 3, {"bytes=100000-", ""}},
        // a shorter length announced than sent: the announced file
        {QStringLiteral("announce=200000"), true, 1, {}, 200000},
        // a longer length announced than sent: the rest never comes
        {QStringLiteral("announce=400000"), false, 2, {"bytes=300000-"}},
        {QStringLiteral("status=500"), false, 1 + DownloaderIII::MaxRetries, {}},
        {QStringLiteral("stall=0"), false, 1 + DownloaderIII::MaxRetries, {}},
        // every connection cut at the same place
        {QStringLiteral("ranges=0&drop=100000"), false, 1 + DownloaderIII::MaxRetries, {}},
        {QStringLiteral("nothing"), false, 1, {}}, // 404
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        // A path of its own for each case: the cuts of dropat are counted per path.
        ++n;
        HttpServer::Response r;
        r.generatedSize = 300000;
        r.etag = "\"v1\"";
        server.setResponse(QStringLiteral("/c%1").arg(n), r);
        const QString address = c.query == QLatin1String("nothing")
                                    ? server.url(QStringLiteral("/missing"))
                                    : server.url(QStringLiteral("/c%1?").arg(n) + c.query);
        const QString target = dir.file(QStringLiteral("f.flv"));
        ASSERT_TRUE(dir.write(QStringLiteral("f.flv"), "earlier content"));
        const int first = int(server.requests().size());

        DownloaderIII downloader;
        downloader.Policy.retryBaseMs = 10;
        downloader.Policy.stallMs = 400;
        Events events(downloader);
        QStringList retries;
        QObject::connect(&downloader, &DownloaderIII::DownloadRetrying,
                         [&](int attempt, const QString& reason) {
                             retries << QString::number(attempt) + QLatin1Char(' ') + reason;
                         });
        downloader.BeginDownload(address, target);
        ASSERT_TRUE(waitFor([&] { return events.ended(); }, 60000));
        waitFor([] { return false; }, 100);

        const auto requests = server.requests().mid(first);
        EXPECT_EQ(requests.size(), c.requests) << retries.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(retries.size(), c.requests - 1);
        for (int i = 1; i < requests.size() && i - 1 < c.ranges.size(); ++i)
            EXPECT_EQ(requests[i].header("Range"), c.ranges[i - 1]) << "request " << i;
        if (c.completes) {
            EXPECT_EQ(events.count('E'), 0) << events.errors.join(QLatin1Char(';')).toStdString();
            ASSERT_EQ(events.count('C'), 1);
            EXPECT_TRUE(dir.read(QStringLiteral("f.flv")) ==
                        HttpServer::patternBytes(0, c.finalSize));
            EXPECT_EQ(leftovers(target), QStringList{});
        } else {
            EXPECT_EQ(events.count('C'), 0);
            ASSERT_EQ(events.count('E'), 1);
            EXPECT_FALSE(events.errors.value(0).isEmpty());
            EXPECT_EQ(dir.read(QStringLiteral("f.flv")), QByteArray("earlier content"));
        }
        PartialFile::remove(target);
    }
}

// The server has another version of the file when the transfer comes back after a cut: the
// validator sent with the range does not match, the server sends the whole new file, and the
// transfer takes it from its first byte.
TEST_F(DownloaderTest, AChangedFileIsFetchedWholeAfterACut) {
    HttpServer::Response r;
    r.generatedSize = 500000;
    r.etag = "\"v1\"";
    r.dropAt = {200000};
    server.setResponse(QStringLiteral("/changing"), r);
    server.setRequestObserver([&](const HttpServer::Request&) {
        if (server.requests().size() < 2)
            return;
        HttpServer::Response changed = r;
        changed.etag = "\"v2\"";
        server.setResponse(QStringLiteral("/changing"), changed);
    });
    const QString target = dir.file(QStringLiteral("c.flv"));
    DownloaderIII downloader;
    downloader.Policy.retryBaseMs = 10;
    Events events(downloader);
    downloader.BeginDownload(server.url(QStringLiteral("/changing")), target);
    ASSERT_TRUE(waitFor([&] { return events.ended(); }, 30000));
    ASSERT_EQ(events.count('C'), 1) << events.errors.join(QLatin1Char(';')).toStdString();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].header("Range"), QByteArray("bytes=200000-"));
    EXPECT_EQ(requests[1].header("If-Range"), QByteArray("\"v1\""));
    EXPECT_EQ(requests[1].bodyBytesSent, 500000) << "the whole new file";
    EXPECT_TRUE(dir.read(QStringLiteral("c.flv")) == HttpServer::patternBytes(0, 500000));
    EXPECT_EQ(leftovers(target), QStringList{});
}

// Without a validator nothing shows that the rest of a cut file is the same file: it is fetched
// again from the first byte.
TEST_F(DownloaderTest, WithoutAValidatorACutFileStartsAgain) {
    HttpServer::Response r;
    r.generatedSize = 300000;
    r.dropAt = {100000};
    server.setResponse(QStringLiteral("/plain"), r);
    const QString target = dir.file(QStringLiteral("p.flv"));
    DownloaderIII downloader;
    downloader.Policy.retryBaseMs = 10;
    Events events(downloader);
    downloader.BeginDownload(server.url(QStringLiteral("/plain")), target);
    ASSERT_TRUE(waitFor([&] { return events.ended(); }, 30000));
    ASSERT_EQ(events.count('C'), 1);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].header("Range"), QByteArray());
    EXPECT_TRUE(dir.read(QStringLiteral("p.flv")) == HttpServer::patternBytes(0, 300000));
}

TEST_F(DownloaderTest, FailedTransfersRaiseAnErrorAndKeepTheTarget) {
    const QStringList paths{
        QStringLiteral("/missing.flv"),
        QStringLiteral("/gen/1000?status=403"),
        QStringLiteral("/r?location=file%3A%2F%2F%2Fetc%2Fpasswd"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QString target = dir.file(QStringLiteral("f.flv"));
        ASSERT_TRUE(dir.write(QStringLiteral("f.flv"), "earlier content"));
        DownloaderIII downloader;
        Events events(downloader);
        downloader.BeginDownload(server.url(path), target);
        ASSERT_TRUE(waitFor([&] { return events.ended(); }, 30000));
        waitFor([] { return false; }, 100);
        EXPECT_EQ(events.count('E'), 1);
        EXPECT_FALSE(events.errors.value(0).isEmpty());
        EXPECT_EQ(events.count('C'), 0);
        EXPECT_EQ(dir.read(QStringLiteral("f.flv")), QByteArray("earlier content"));
        EXPECT_EQ(leftovers(target), QStringList{});
    }
}

TEST_F(DownloaderTest, OnlyHttpAddressesAreReadAndOthersTouchNoFile) {
    const QStringList addresses{
        QStringLiteral("file:///etc/passwd"),     QStringLiteral("ftp://127.0.0.1/a.flv"),
        QStringLiteral("data:text/plain,hello"),  QStringLiteral("/videos/a.flv"),
        QStringLiteral("http:///no-host"),        QString(),
        QStringLiteral("rtmp://127.0.0.1/vod/a"), // an RTMP address without a play path
    };
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        ASSERT_TRUE(dir.write(QStringLiteral("keep.flv"), "keep me"));
        DownloaderIII downloader;
        Events events(downloader);
        downloader.BeginDownload(address, dir.file(QStringLiteral("keep.flv")));
        downloader.BeginDownload(address, dir.file(QStringLiteral("new.flv")));
        EXPECT_EQ(events.count('E'), 2) << "raised before the call returns";
        EXPECT_EQ(dir.read(QStringLiteral("keep.flv")), QByteArray("keep me"));
        EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("new.flv"))));

        DownloaderIII probe;
        Events probeEvents(probe);
        probe.GetURLFileSize(address);
        EXPECT_EQ(probeEvents.count('E'), 1);
    }
    // A play path sends the address to the RTMP tool, which takes RTMP addresses only.
    DownloaderIII downloader;
    Events events(downloader);
    downloader.BeginDownload(server.url(QStringLiteral("/gen/10")),
                             dir.file(QStringLiteral("r.flv")), QStringLiteral("clip"));
    EXPECT_EQ(events.count('E'), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("r.flv"))));
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace

namespace {

constexpr qint64 MiB = 1024 * 1024;

QList<qint64> rangeStarts(const QList<HttpServer::Request>& requests) {
    QList<qint64> starts;
    for (const HttpServer::Request& r : requests) {
        const QByteArray range = r.header("Range");
        if (range.startsWith("bytes="))
            starts << range.mid(6, range.indexOf('-') - 6).toLongLong();
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

// A large file over four connections: a first part, three equal parts, and a connection that is
// done takes the upper half of what the slow one has left.
TEST_F(DownloaderTest, ALargeFileComesOverSeveralConnectionsAndFreeOnesHelpTheSlowOne) {
    const qint64 size = 12 * MiB;
    // The first request brings the first part; the rest is cut into three.
    const qint64 first = DownloaderIII::FirstPartBytes;
    const qint64 third = (size - first) / 3;
    const qint64 last = first + 2 * third;
    HttpServer::Response r;
    r.generatedSize = size;
    r.etag = "\"big\"";
    server.setResponse(QStringLiteral("/big"), r);
    server.setRequestObserver([&](const HttpServer::Request& request) {
        // The last part crawls; the others come at once.
        HttpServer::Response answer = r;
        if (request.header("Range").startsWith("bytes=" + QByteArray::number(last) + '-'))
            answer.trickleBytes = 20000;
        server.setResponse(QStringLiteral("/big"), answer);
    });
    const QString target = dir.file(QStringLiteral("big.flv"));
    DownloaderIII downloader;
    downloader.Connections = 4;
    Events events(downloader);
    qint64 highest = 0;
    QObject::connect(&downloader, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
        highest = std::max(highest, b.wholeBytes());
        EXPECT_EQ(downloader.FileSize(), ByteCount::fromBytes(size));
    });
    downloader.BeginDownload(server.url(QStringLiteral("/big")), target);
    ASSERT_TRUE(waitFor([&] { return events.ended(); }, 60000));
    ASSERT_EQ(events.count('C'), 1) << events.errors.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(events.last('C'), ByteCount::fromBytes(size));
    EXPECT_TRUE(dir.read(QStringLiteral("big.flv")) == HttpServer::patternBytes(0, size));
    EXPECT_EQ(leftovers(target), QStringList{});
    EXPECT_GT(highest, 0);

    const auto requests = server.requests();
    EXPECT_EQ(requests[0].header("Range"), QByteArray("bytes=0-1048575"))
        << "the first answer tells the length and brings the first part";
    const QList<qint64> starts = rangeStarts(requests);
    ASSERT_GE(starts.size(), 5) << "four parts, then help";
    EXPECT_EQ(starts.count(0), 1) << "the first part is not asked for again";
    for (const qint64 part : {qint64(0), first, first + third, last})
        EXPECT_TRUE(starts.contains(part)) << part;
    // Which other part a free connection helps first depends on timing; the crawling one is
    // always among them, since it is the last with bytes to come.
    EXPECT_GT(starts.last(), last) << "nobody helped the slow part";
    for (const HttpServer::Request& request : requests.mid(1))
        EXPECT_EQ(request.header("If-Range"), QByteArray("\"big\""));
}

// Stopped half-way over several connections, the transfer resumes each part where it stopped;
// a server that then answers a range with another one makes it start again on one connection.
TEST_F(DownloaderTest, ASegmentedTransferResumesItsPartsAndFallsBackWhenRangesGoWrong) {
    const qint64 size = 10 * MiB;
    const QString target = dir.file(QStringLiteral("seg.flv"));
    const QString address = server.url(QStringLiteral("/gen/%1?rate=100000").arg(size));
    {
        DownloaderIII downloader;
        downloader.Connections = 4;
        Events events(downloader);
        QObject::connect(&downloader, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
            if (b > ByteCount::fromBytes(size / 3) && events.count('X') == 0)
                downloader.CancelAllDownload(true);
        });
        downloader.BeginDownload(address, target);
        ASSERT_TRUE(waitFor([&] { return events.ended(); }, 60000));
        ASSERT_EQ(events.count('X'), 1);
    }
    quiet();
    const std::optional<PartialFile::Record> record = PartialFile::readRecord(target);
    ASSERT_TRUE(record.has_value());
    // The first part and three more, and maybe one that the first part's connection then took.
    ASSERT_GE(record->spans.size(), 4);
    EXPECT_EQ(QFileInfo(PartialFile::partPath(target)).size(), size) << "allocated at once";
    QList<qint64> expected;
    for (const PartialFile::Span& span : record->spans)
        expected << span.begin + span.done;
    EXPECT_GE(std::count_if(record->spans.begin(), record->spans.end(),
                            [](const PartialFile::Span& span) { return span.done > 0; }),
              4);
    std::sort(expected.begin(), expected.end());

    // Another address starts afresh.
    const int before = int(server.requests().size());
    DownloaderIII other;
    other.Connections = 1;
    Events done(other);
    other.BeginDownload(server.url(QStringLiteral("/gen/%1").arg(size)), target);
    ASSERT_TRUE(waitFor([&] { return done.ended(); }, 60000));
    ASSERT_EQ(done.count('C'), 1);
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().last().header("Range"), QByteArray());

    // The same address: only the rest of each part.
    dir.write(QStringLiteral("seg.flv"), "old");
    {
        DownloaderIII downloader;
        downloader.Connections = 4;
        Events events(downloader);
        QObject::connect(&downloader, &DownloaderIII::DownloadProgress, [&](ByteCount b) {
            if (b > ByteCount::fromBytes(size / 3) && events.count('X') == 0)
                downloader.CancelAllDownload(true);
        });
        downloader.BeginDownload(address, target);
        ASSERT_TRUE(waitFor([&] { return events.ended(); }, 60000));
    }
    quiet();
    const std::optional<PartialFile::Record> kept = PartialFile::readRecord(target);
    ASSERT_TRUE(kept.has_value());
    expected.clear();
    for (const PartialFile::Span& span : kept->spans) {
        if (span.done < span.end - span.begin)
            expected << span.begin + span.done;
    }
    std::sort(expected.begin(), expected.end());
    const int resumeFrom = int(server.requests().size());
    DownloaderIII again;
    again.Connections = 1; // the parts of the earlier run, whatever the setting now
    Events finished(again);
    again.BeginDownload(address, target);
    ASSERT_TRUE(waitFor([&] { return finished.ended(); }, 60000));
    ASSERT_EQ(finished.count('C'), 1) << finished.errors.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(rangeStarts(server.requests().mid(resumeFrom)).mid(0, expected.size()), expected);
    EXPECT_TRUE(dir.read(QStringLiteral("seg.flv")) == HttpServer::patternBytes(0, size));
    EXPECT_EQ(leftovers(target), QStringList{});

    // Ranges answered from elsewhere: one connection from the first byte, and the right file.
    DownloaderIII wrong;
    wrong.Connections = 4;
    wrong.Policy.retryBaseMs = 10;
    Events ended(wrong);
    const int first = int(server.requests().size());
    wrong.BeginDownload(server.url(QStringLiteral("/gen/%1?rangeshift=5").arg(size)), target);
    ASSERT_TRUE(waitFor([&] { return ended.ended(); }, 60000));
    ASSERT_EQ(ended.count('C'), 1) << ended.errors.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(server.requests().last().header("Range"), QByteArray());
    EXPECT_GT(server.requests().size(), first + 2);
    EXPECT_TRUE(dir.read(QStringLiteral("seg.flv")) == HttpServer::patternBytes(0, size));
}

// Qt opens at most six connections to one server per manager; more than six still run at once.
TEST_F(DownloaderTest, MoreThanSixConnectionsRunAtOnce) {
    const qint64 size = 16 * MiB;
    DownloaderIII downloader;
    downloader.Connections = 8;
    Events events(downloader);
    downloader.BeginDownload(server.url(QStringLiteral("/gen/%1?rate=50000").arg(size)),
                             dir.file(QStringLiteral("many.flv")));
    const auto ranges = [&] {
        int n = 0;
        for (const HttpServer::Request& r : server.requests())
            n += r.header("Range").isEmpty() || r.complete ? 0 : 1;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return ranges() == 8; }, 20000)) << ranges();
    EXPECT_TRUE(downloader.CancelAllDownload(true));
    EXPECT_EQ(events.count('E'), 0);
}

// Qt keeps about as much again as a reply's read buffer for each connection, so the buffers of
// all connections together are what the transfer costs in memory: no more than one stream's.
TEST_F(DownloaderTest, AllConnectionsTogetherReadNoFurtherAheadThanOneStream) {
    const qint64 size = 32 * MiB;
    for (const int connections : {4, 16}) {
        SCOPED_TRACE(connections);
        DownloaderIII downloader;
        downloader.Connections = connections;
        Events events(downloader);
        downloader.BeginDownload(server.url(QStringLiteral("/gen/%1?rate=50000").arg(size)),
                                 dir.file(QStringLiteral("ahead-%1.flv").arg(connections)));
        const auto replies = [&] {
            QList<QNetworkReply*> running;
            for (QNetworkReply* r : downloader.findChildren<QNetworkReply*>()) {
                if (r->isRunning())
                    running << r;
            }
            return running;
        };
        ASSERT_TRUE(waitFor([&] { return replies().size() == connections; }, 20000))
            << replies().size();
        qint64 total = 0;
        for (const QNetworkReply* r : replies()) {
            EXPECT_GT(r->readBufferSize(), 0) << "an unbounded reply";
            total += r->readBufferSize();
        }
        EXPECT_LE(total, DownloaderIII::ReadBufferBytes);
        EXPECT_TRUE(downloader.CancelAllDownload(true));
        EXPECT_EQ(events.count('E'), 0);
    }
}

} // namespace

namespace {

qint64 bodyBytesSent(const QList<HttpServer::Request>& requests) {
    qint64 sum = 0;
    for (const HttpServer::Request& r : requests)
        sum += r.bodyBytesSent;
    return sum;
}

// An offer's size probe and then its download take the file from the server about once: the
// probe ends with the headers, and no answer's bytes are dropped to be asked for again.
TEST_F(DownloaderTest, AProbeAndItsDownloadTakeTheFileFromTheServerOnce) {
    const qint64 size = 32 * MiB;
    const QString address = server.url(QStringLiteral("/gen/%1").arg(size));
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        const int first = int(server.requests().size());
        DownloaderIII probe;
        Events probed(probe);
        probe.GetURLFileSize(address);
        // A busy program: the network goes on reading while the answer waits to be handled.
        QThread::msleep(300);
        ASSERT_TRUE(waitFor([&] { return probed.count('P') == 1; }, 30000));
        EXPECT_EQ(probe.FileSize(), ByteCount::fromBytes(size));

        const QString target = dir.file(QStringLiteral("once%1.bin").arg(connections));
        DownloaderIII downloader;
        downloader.Connections = connections;
        Events events(downloader);
        downloader.BeginDownload(address, target);
        QThread::msleep(300);
        ASSERT_TRUE(waitFor([&] { return events.ended(); }, 60000));
        ASSERT_EQ(events.count('C'), 1) << events.errors.join(QLatin1Char(';')).toStdString();
        // Whatever the server had sent into the sockets when the client went is counted.
        waitFor([&] {
            for (const auto& r : server.requests().mid(first)) {
                if (!r.complete && !r.closedByPeer)
                    return false;
            }
            return true;
        });
        const auto requests = server.requests().mid(first);
        ASSERT_GE(requests.size(), 2);
        EXPECT_LE(requests[0].bodyBytesSent, 1) << "the probe";
        if (connections == 1) {
            EXPECT_EQ(bodyBytesSent(requests), size + requests[0].bodyBytesSent);
        } else {
            // The first answer is the first part, and nobody asks for it again. (A part whose
            // upper half a free connection takes may still have sent some bytes past its new
            // end: the price of helping a slow connection.)
            EXPECT_EQ(requests[1].header("Range"), QByteArray("bytes=0-1048575"));
            EXPECT_EQ(requests[1].bodyBytesSent, DownloaderIII::FirstPartBytes);
            EXPECT_EQ(rangeStarts(requests.mid(2)).count(0), 0);
        }
        EXPECT_TRUE(dir.read(QFileInfo(target).fileName()) == HttpServer::patternBytes(0, size));
    }
}

// A server restart cuts every connection at once. Each had brought bytes since its last try, so
// none has used up its tries: eight connections cut twice still end in the server's file.
TEST_F(DownloaderTest, EightConnectionsAllCutTwiceStillFinishTheSameFile) {
    const qint64 size = 16 * MiB;
    HttpServer::Response r;
    r.generatedSize = size;
    r.etag = "\"restart\"";
    r.trickleBytes = 16 * 1024;
    server.setResponse(QStringLiteral("/restart"), r);
    const QString target = dir.file(QStringLiteral("restart.bin"));
    DownloaderIII downloader;
    downloader.Connections = 8;
    downloader.Policy.retryBaseMs = 10;
    Events events(downloader);
    QList<int> attempts;
    QObject::connect(&downloader, &DownloaderIII::DownloadRetrying,
                     [&](int attempt, const QString&) { attempts << attempt; });
    downloader.BeginDownload(server.url(QStringLiteral("/restart")), target);
    // Eight answers under way, each past its first few blocks.
    const auto flowing = [&](int from) {
        int n = 0;
        for (const HttpServer::Request& request : server.requests().mid(from))
            n += !request.complete && !request.closedByPeer && request.bodyBytesSent >= 3 * 16384;
        return n == 8;
    };
    int from = 0;
    for (int cut = 0; cut < 2; ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(waitFor([&] { return flowing(from); }, 30000));
        ASSERT_FALSE(events.ended());
        from = int(server.requests().size());
        EXPECT_EQ(server.cutAnswers(), 8);
    }
    r.trickleBytes = 0; // the rest at once
    server.setResponse(QStringLiteral("/restart"), r);
    ASSERT_TRUE(waitFor([&] { return events.ended(); }, 60000));
    ASSERT_EQ(events.count('C'), 1) << events.errors.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(attempts.size(), 16);
    EXPECT_EQ(attempts.count(1), attempts.size()) << "a connection that had made progress";
    EXPECT_TRUE(dir.read(QStringLiteral("restart.bin")) == HttpServer::patternBytes(0, size));
    EXPECT_EQ(leftovers(target), QStringList{});
}

// A connection that never makes progress still gives up after its tries, while the others go on.
TEST_F(DownloaderTest, AConnectionThatNeverProgressesUsesUpItsTries) {
    const qint64 size = 8 * MiB;
    HttpServer::Response r;
    r.generatedSize = size;
    r.etag = "\"stuck\"";
    server.setResponse(QStringLiteral("/stuck"), r);
    server.setRequestObserver([&](const HttpServer::Request& request) {
        // Every answer for the part after the first fails at once.
        HttpServer::Response answer = r;
        if (request.header("Range").startsWith("bytes=1048576-"))
            answer.status = 500;
        server.setResponse(QStringLiteral("/stuck"), answer);
    });
    DownloaderIII downloader;
    downloader.Connections = 2;
    downloader.Policy.retryBaseMs = 10;
    Events events(downloader);
    QList<int> attempts;
    QObject::connect(&downloader, &DownloaderIII::DownloadRetrying,
                     [&](int attempt, const QString&) { attempts << attempt; });
    downloader.BeginDownload(server.url(QStringLiteral("/stuck")),
                             dir.file(QStringLiteral("stuck.bin")));
    ASSERT_TRUE(waitFor([&] { return events.ended(); }, 60000));
    EXPECT_EQ(events.count('E'), 1);
    EXPECT_EQ(attempts, (QList<int>{1, 2, 3, 4, 5}));
}

} // namespace

namespace {

// Run by EveryRecordOfProgressFollowsASyncOfThePartialFile in a process of its own, under strace:
// one transfer into VIDMORA_TRACED_TARGET over VIDMORA_TRACED_CONNECTIONS connections, slow
// enough for several records.
TEST(DownloaderTraced, DISABLED_Transfer) {
    HttpServer server;
    ASSERT_TRUE(server.listen());
    const qint64 size = 9 * MiB;
    DownloaderIII downloader;
    downloader.Connections = qEnvironmentVariableIntValue("VIDMORA_TRACED_CONNECTIONS");
    downloader.Policy.recordMs = 100;
    Events events(downloader);
    // Slow enough that even four connections take a second or more: the record is written
    // every 100 ms while the transfer runs, however fast the machine.
    downloader.BeginDownload(server.url(QStringLiteral("/gen/%1?rate=100000").arg(size)),
                             qEnvironmentVariable("VIDMORA_TRACED_TARGET"));
    ASSERT_TRUE(waitFor([&] { return events.ended(); }, 60000));
    ASSERT_EQ(events.count('C'), 1);
}

// After a power loss a resume trusts the record beside the partial file; it may only name bytes
// that reached the disk. Seen from outside, in the system calls of a real transfer: every record
// takes its place after a sync of the partial file that began after the bytes the record counts
// were handed to the system (the record's descriptor of the partial file is taken after them).
// The syncs run off the main thread, so every thread is followed.
TEST_F(DownloaderTest, EveryRecordOfProgressFollowsASyncOfThePartialFile) {
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        const QString target = dir.file(QStringLiteral("traced%1.bin").arg(connections));
        const QString log = dir.file(QStringLiteral("trace%1.log").arg(connections));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VIDMORA_TRACED_CONNECTIONS"), QString::number(connections));
        env.insert(QStringLiteral("VIDMORA_TRACED_TARGET"), target);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(strace, {QStringLiteral("-f"), QStringLiteral("-o"), log, QStringLiteral("-e"),
                             QStringLiteral("trace=openat,close,fcntl,fsync,fdatasync,"
                                            "rename,renameat,renameat2"),
                             QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                             QStringLiteral("--gtest_also_run_disabled_tests"),
                             QStringLiteral("--gtest_filter=DownloaderTraced.DISABLED_Transfer")});
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        ASSERT_TRUE(dir.read(QFileInfo(target).fileName()) == HttpServer::patternBytes(0, 9 * MiB));

        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray part = QFile::encodeName(PartialFile::partPath(target));
        const QByteArray record = QFile::encodeName(PartialFile::recordPath(target));
        // Each line starts with the thread's id; a call that another thread's cut in two is
        // put together again where it returned.
        const QRegularExpression call(QStringLiteral(R"(^\d+\s+(\w+)\((.*)\)\s+= (-?\d+))"));
        const QRegularExpression cut(
            QStringLiteral(R"(^(\d+)\s+(\w+)\((.*) <unfinished \.\.\.>$)"));
        const QRegularExpression resumed(
            QStringLiteral(R"(^(\d+)\s+<\.\.\. (\w+) resumed>(.*)\)\s+= (-?\d+))"));
        QHash<QString, QString> started; // thread -> the start of its cut call
        QHash<int, QByteArray> paths;    // open descriptors
        QSet<int> taken;                 // descriptors of the partial file taken for a record
        bool synced = false;             // such a descriptor was synced since the last record
        int records = 0;
        int unsynced = 0;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line);
            QString name;
            QString args;
            int result = 0;
            if (const QRegularExpressionMatch m = call.match(text); m.hasMatch()) {
                name = m.captured(1);
                args = m.captured(2);
                result = m.captured(3).toInt();
            } else if (const QRegularExpressionMatch c = cut.match(text); c.hasMatch()) {
                started[c.captured(1)] = c.captured(3);
                continue;
            } else if (const QRegularExpressionMatch r = resumed.match(text); r.hasMatch()) {
                name = r.captured(2);
                args = started.take(r.captured(1)) + r.captured(3);
                result = r.captured(4).toInt();
            } else {
                continue;
            }
            const int fd = args.section(QLatin1Char(','), 0, 0).toInt();
            if (name == QLatin1String("openat") && result >= 0) {
                paths[result] = args.section(QLatin1Char('"'), 1, 1).toUtf8();
            } else if (name == QLatin1String("close")) {
                paths.remove(fd);
                taken.remove(fd);
            } else if (name == QLatin1String("fcntl") && args.contains(QLatin1String("F_DUPFD")) &&
                       paths.value(fd) == part && result >= 0) {
                paths[result] = part;
                taken.insert(result);
            } else if ((name == QLatin1String("fsync") || name == QLatin1String("fdatasync")) &&
                       taken.contains(fd) && result == 0) {
                synced = true;
            } else if (name.startsWith(QLatin1String("rename")) &&
                       args.contains(QLatin1Char('"') + QString::fromUtf8(record) +
                                     QLatin1Char('"'))) {
                ++records;
                unsynced += synced ? 0 : 1;
                synced = false;
            }
        }
        EXPECT_GE(records, 4) << "progress is recorded while the transfer runs";
        EXPECT_EQ(unsynced, 0) << unsynced << " of " << records
                               << " records took their place without a sync before them";
    }
}

} // namespace
