/*
 * Tests CRtmpDelegate, which runs a download tool through CDOSOutputs and turns the tool's printed
 * text into progress, completion, cancel and error signals. The pure parts are checked on their
 * own: parseChunk reads one chunk's last kilobyte figure and its line-start messages,
 * RtmpOutputReader carries text across chunk cuts, and rtmpKiloBytesToBytes converts figures
 * without overflow. The fixture tests point the app path at the built binaries or at a temporary
 * directory, serve clips from RtmpServer, and record every delegate signal with Events.
 * Events.waitForEnd spins the event loop until RunOver. Failed starts are seen as captured message
 * texts.
 */
#include "core/transfer/CRtmpDelegate.h"
#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/RtmpServer.h"
#include "tests/fixtures/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using testsupport::RtmpServer;

namespace {

TEST(RtmpChunkParser, ReadsTheLastFigureAndTheCompletionMessage) {
    struct Case {
        const char* chunk;
        // Expected raw figure in ten-thousandths of a kilobyte.
        qint64 tenThousandths;
        bool complete;
    };
    // Only a figure after a carriage return counts, and the last one in the chunk wins. "1534.250
    // kB" reads as 1534.250 × 10000 = 15342500. Units and messages match in any letter case.
    // Rounding goes half to even: 0.00005 kB is 0.5 and reads 0, while 0.00015 kB is 1.5 and reads
    // 2.
    const Case cases[] = {
        {"\r1534.250 kB / 12.40 sec (5.1%)", 15342500, false},
        {"\r12.5 KB / 1.00 sec", 125000, false},
        {"\r1.000 kB / 0.1 sec (0.1%)\r2.500 kB / 0.2 sec (0.2%)", 25000, false},
        {"INFO: Connected...\n\r0.123 kB / 0.00 sec (0.0%)", 1230, false},
        {"1534.250 kB / 12.40 sec without a carriage return", 0, false},
        {"\r731.134 kB / 60.03 sec (99.9%)\nDownload complete\n", 7311340, true},
        {"\r8.000 KB / 2.0 SEC\nDOWNLOAD COMPLETE", 80000, true},
        {"Download Complete", 0, true},
        {"", 0, false},
        {"\rnot a number kB", 0, false},
        {" kb at the start", 0, false},
        {"\r kB", 0, false},
        {"\r0.00004 kB", 0, false}, // below the four decimals
        {"\r0.00005 kB", 0, false}, // halves go to even
        {"\r0.000051 kB", 1, false},
        {"\r1e3 kB", 10000000, false},
        {"\r0.00015 kB", 2, false},
        // Figures come partly from the server (stream metadata is printed): what does not fit a
        // byte count once multiplied by 1024, or is negative, reads as 0.
        {"\r900719925474 kB", 9007199254740000, false},
        {"\r900719925474.0991 kB", 9007199254740991, false},
        {"\r900719925474.0992 kB", 0, false},
        {"\r900719925475 kB", 0, false},
        {"\r99999999999999 kB", 0, false},
        {"\r999999999999999999999999999999999999 kB", 0, false},
        {"\r9e13 kB", 0, false},
        {"\r1e300 kB", 0, false},
        {"\rinf kB", 0, false},
        {"\rnan kB", 0, false},
        {"\r-5 kB", 0, false},
        {"\r-1e3 kB", 0, false},
        {"\r+5 kB", 50000, false},
        // The completion counts only where it starts a line, not inside metadata or a figure.
        {"INFO:   title   Download complete\n", 0, false},
        {"\r3.000 kB / 1.0 sec Download complete", 30000, false},
        {"xDownload complete", 0, false},
        {"INFO: title x\r\nDownload complete\n", 0, true},
        {"\rDOWNLOAD COMPLETE", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        // Each case is parsed on its own, with no text carried from an earlier chunk.
        const auto parsed = CRtmpDelegate::parseChunk(QString::fromUtf8(c.chunk));
        EXPECT_EQ(parsed.kiloBytes.raw(), c.tenThousandths);
        EXPECT_EQ(parsed.complete, c.complete);
    }
    // The tool's word that the stream announces no end counts, as the completion, only where it
    // starts a line: a title in the stream's metadata may say anything.
    const std::pair<const char*, bool> live[] = {{"\nLive stream\n", true},
                                                 {"\r1.000 kB / 0.1 sec\nLIVE STREAM", true},
                                                 {"INFO:   title   Live stream\n", false},
                                                 {"\r1.000 kB / 0.1 sec", false}};
    // The live flag follows the same line-start rule as the completion, including after a figure's
    // line break.
    for (const auto& [chunk, isLive] : live)
        EXPECT_EQ(CRtmpDelegate::parseChunk(QString::fromUtf8(chunk)).live, isLive) << chunk;
}

// The reader sees chunks as the runner cuts them; a run's messages count once, wherever the cut.
TEST(RtmpOutputReader, ReadsMessagesAcrossCutsAndOnlyAtTheStartOfALine) {
    struct Case {
        const char* name;
        QStringList chunks;
        // A figure split by a cut counts only with the chunk that finishes it. In the first case,
        // "731.1" gives 0 and "34 kB" then gives 7311340.
        QList<qint64> tenThousandths; // per chunk
        QList<bool> complete;         // per chunk
    };
    // A metadata line of 306 characters with no break. The reader must still know that the
    // completion appended to it is mid-line, although it carries at most ChunkBytes of text.
    const QString longLine = QStringLiteral("INFO: ") + QString(300, QLatin1Char('x'));
    // In the second case, text at the very start of a run counts as a line start. The completion
    // is reported with the chunk that finishes it, and the empty third chunk does not report it
    // again.
    const Case cases[] = {
        {"figure split",
         {QStringLiteral("\r731.1"), QStringLiteral("34 kB / 1 sec")},
         {0, 7311340},
         {false, false}},
        {"completion split at the run's start",
         {QStringLiteral("Download comp"), QStringLiteral("lete\n"), QString()},
         {0, 0, 0},
         {false, true, false}},
        {"completion split after a line break",
         {QStringLiteral("\r1.000 kB\nDownload com"), QStringLiteral("plete\n")},
         {10000, 0},
         {false, true}},
        {"completion inside a metadata line longer than a chunk",
         {longLine + QStringLiteral("Download comp"), QStringLiteral("lete\n")},
         {0, 0},
         {false, false}},
        {"a hostile figure, then a real one",
         {QStringLiteral("\r99999999999999 kB\n"), QStringLiteral("\r2.000 kB")},
         {0, 20000},
         {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtmpOutputReader reader;
        for (qsizetype i = 0; i < c.chunks.size(); ++i) {
            // read takes the chunks in order. carried() is the text held back for the next chunk,
            // and it must never exceed ChunkBytes.
            const RtmpChunk got = reader.read(c.chunks[i]);
            EXPECT_EQ(got.kiloBytes.raw(), c.tenThousandths[i]) << i;
            EXPECT_EQ(got.complete, c.complete[i]) << i;
            EXPECT_LE(reader.carried(), CDOSOutputs::ChunkBytes);
        }
    }
    // The conversion to bytes cannot overflow, whatever the figure.
    EXPECT_EQ(rtmpKiloBytesToBytes(ByteCount::fromRaw(kMaxRtmpKiloBytesRaw)).raw(),
              kMaxRtmpKiloBytesRaw * 1024);
    EXPECT_EQ(rtmpKiloBytesToBytes(ByteCount::fromRaw(std::numeric_limits<qint64>::max())),
              rtmpKiloBytesToBytes(ByteCount::fromRaw(kMaxRtmpKiloBytesRaw)));
}

// Logs each delegate signal as a letter and its figure: P for progress, C for complete, X for
// cancelled, E for error with an empty figure. chunks counts the runner's ReceiveOutputs and runs
// counts RunOver, so tests can compare events with chunks.
struct Events {
    explicit Events(CRtmpDelegate& d) {
        QObject::connect(&d, &CRtmpDelegate::DownloadProgress, [this](ByteCount kb) {
            log.push_back({'P', kb});
        });
        QObject::connect(&d, &CRtmpDelegate::DownloadComplete, [this](ByteCount kb) {
            log.push_back({'C', kb});
        });
        QObject::connect(&d, &CRtmpDelegate::DownloadCancelled, [this](ByteCount kb) {
            log.push_back({'X', kb});
        });
        QObject::connect(&d, &CRtmpDelegate::DownloadError, [this](const QString&) {
            log.push_back({'E', ByteCount()});
        });
        QObject::connect(&d.runner(), &CDOSOutputs::ReceiveOutputs,
                         [this](const QString&) { ++chunks; });
        QObject::connect(&d, &CRtmpDelegate::RunOver, [this] { ++runs; });
    }
    // Lets events run until the run has ended.
    bool waitForEnd(int timeoutMs = 60000) const {
        // Returns false if no RunOver has come within the timeout.
        return testsupport::waitFor([this] { return runs > 0; }, timeoutMs);
    }
    int count(char kind) const {
        // Number of logged events of the given kind.
        return int(std::count_if(log.begin(), log.end(),
                                 [kind](const auto& e) { return e.first == kind; }));
    }
    std::vector<std::pair<char, ByteCount>> log;
    int chunks = 0;
    int runs = 0;
};

class RtmpDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The delegate finds its tool under the app path. TearDown clears the path so no later
        // test inherits it.
        setAppPath(testsupport::binDir());
        m_previous = setUserMessageHandler([this](const UserMessage& m) {
            messages << m.text;
            return MessageAnswer::Ok;
        });
    }
    void TearDown() override {
        setUserMessageHandler(m_previous);
        setAppPath(QString());
    }
    QStringList messages;
    // A fresh directory per test, for output files and generated tools.
    testsupport::TempDir dir;
    UserMessageHandler m_previous;
};

TEST_F(RtmpDelegateTest, DownloadsTheServedClipWithProgressAndCompletion) {
    RtmpServer server;
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    CRtmpDelegate delegate;
    Events events(delegate);
    const QString out = dir.file(QStringLiteral("out.flv"));
    // The clip name is the play path. The server sends RtmpServer::clipPath, which is compared
    // with the output byte for byte below.
    delegate.BeginDownload(server.vodUrl(), out, RtmpServer::clipName());
    ASSERT_TRUE(events.waitForEnd());

    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(events.count('E'), 0);
    // Every chunk produces exactly one event. A chunk with no figure, such as the final empty one,
    // still gives a progress event of zero.
    EXPECT_EQ(int(events.log.size()), events.chunks) << "one event per chunk";
    ASSERT_EQ(events.count('C'), 1) << delegate.runner().Outputs().toStdString();
    EXPECT_EQ(events.log.back(), std::make_pair('P', ByteCount())) << "the empty last chunk";
    EXPECT_GT(events.count('P'), 1);

    QFile served(RtmpServer::clipPath());
    QFile got(out);
    ASSERT_TRUE(served.open(QIODevice::ReadOnly));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    QByteArray a = served.readAll();
    QByteArray b = got.readAll();
    ASSERT_EQ(a.size(), b.size());
    // The tool writes its own FLV header, whose stream-kind flags (byte 4) it sets itself.
    a[4] = b[4] = 0;
    EXPECT_TRUE(a == b);

    // The completion carries the final figure, which is the file's size in kilobytes.
    ByteCount maxProgress;
    // The largest figure across all events, the completion included.
    for (const auto& [kind, kb] : events.log)
        maxProgress = std::max(maxProgress, kb);
    const auto complete =
        std::find_if(events.log.begin(), events.log.end(), [](auto& e) { return e.first == 'C'; });
    EXPECT_GE(complete->second, maxProgress); // the last figure may share its chunk
    // The completion must be within 0.001 kB of the file's size divided by 1024.
    EXPECT_NEAR(complete->second.toDouble(), double(b.size()) / 1024.0, 0.001);
    EXPECT_TRUE(delegate.runner().exitedNormally());
    EXPECT_EQ(delegate.runner().exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral(".part")));
}

// Every local user can read every process's command line (ps, /proc/<pid>/cmdline). A stream
// address and its play path may carry the viewer's token: neither may show there while the tool
// runs.
TEST_F(RtmpDelegateTest, NoAddressOrPlayPathShowsOnAnyCommandLine) {
    RtmpServer server;
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    ASSERT_TRUE(server.publishLive(QStringLiteral("secretshow")));
    const QString token = QStringLiteral("tok3nZq81");
    CRtmpDelegate delegate;
    Events events(delegate);
    QStringList childLines;
    QString psOutput;
    // At the first nonzero figure the tool is running. Its command line is captured from this
    // process's children and from ps, and then the download is cancelled, all inside the progress
    // handler. Once childLines is filled, later progress events return at once.
    QObject::connect(&delegate, &CRtmpDelegate::DownloadProgress, [&](ByteCount kb) {
        if (kb <= ByteCount() || !childLines.isEmpty())
            return;
        childLines = testsupport::childCommandLines(QCoreApplication::applicationPid());
        QProcess ps;
        ps.start(QStringLiteral("ps"), {QStringLiteral("-eo"), QStringLiteral("args")});
        ps.waitForFinished(10000);
        psOutput = QString::fromLocal8Bit(ps.readAllStandardOutput());
        delegate.CancelDownload();
    });
    const QString out = dir.file(QStringLiteral("secret.flv"));
    // The token goes into both the address query and the play path, so either one appearing would
    // fail the check.
    delegate.BeginDownload(server.liveUrl() + QStringLiteral("?token=") + token, out,
                           QStringLiteral("secretshow?token=") + token);
    ASSERT_TRUE(events.waitForEnd());

    ASSERT_EQ(events.count('X'), 1) << delegate.runner().Outputs().toStdString();
    // The server and the publisher are children of this test too.
    const QStringList tools =
        childLines.filter(QRegularExpression(QStringLiteral("^\\S*/rtmp\\.dll")));
    ASSERT_EQ(tools.size(), 1) << childLines.join(QLatin1Char('|')).toStdString();
    // The token, stream name, scheme, server host and output path must all be absent, so the tool
    // must receive them other than through its arguments.
    for (const QString& secret : {token, QStringLiteral("secretshow"), QStringLiteral("rtmp://"),
                                  QStringLiteral("127.0.0.1"), out})
        EXPECT_FALSE(tools[0].contains(secret)) << tools[0].toStdString();
    EXPECT_TRUE(psOutput.contains(QLatin1String("rtmp.dll"))) << "ps saw the running tool";
    EXPECT_FALSE(psOutput.contains(token)) << psOutput.toStdString();
}

TEST_F(RtmpDelegateTest, CancelMidStreamStopsTheToolAndReportsTheFigure) {
    RtmpServer server;
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    ASSERT_TRUE(server.publishLive(QStringLiteral("cancelme")));
    CRtmpDelegate delegate;
    Events events(delegate);
    ByteCount cancelledAt;
    // Cancels at the first nonzero progress. cancelledAt then stays fixed, so the cancelled figure
    // can be compared with it.
    QObject::connect(&delegate, &CRtmpDelegate::DownloadProgress, [&](ByteCount kb) {
        if (kb > ByteCount() && cancelledAt == ByteCount()) {
            cancelledAt = kb;
            delegate.CancelDownload();
        }
    });
    QElapsedTimer clock;
    clock.start();
    delegate.BeginDownload(server.liveUrl(), dir.file(QStringLiteral("live.flv")),
                           QStringLiteral("cancelme"));
    ASSERT_TRUE(events.waitForEnd());
    // A live stream never completes on its own, so ending within 20 seconds shows the cancel
    // stopped the tool.
    EXPECT_LT(clock.elapsed(), 20000);
    ASSERT_EQ(events.count('X'), 1);
    const auto cancelled =
        std::find_if(events.log.begin(), events.log.end(), [](auto& e) { return e.first == 'X'; });
    // DownloadCancelled carries the last figure read, the one whose progress triggered the cancel.
    EXPECT_EQ(cancelled->second, cancelledAt);
    EXPECT_GT(cancelledAt, ByteCount());
    EXPECT_EQ(events.count('C'), 0);
    EXPECT_FALSE(delegate.runner().exitedNormally());
    // Stopping a tool that has ended does nothing more.
    delegate.CancelDownload();
    EXPECT_EQ(events.count('X'), 2);
}

// The tool's messages fall on chunk boundaries wherever they happen to; a stand-in tool that
// prints its last lines at chosen offsets shows that a split message is still read once.
TEST_F(RtmpDelegateTest, MessagesSplitBetweenChunksAreReadOnce) {
    // The final figure 731.134 kB is 7311340 ten-thousandths, which the completion must carry.
    const QByteArray tail = "\r731.134 kB / 60.03 sec (99.9%)\nDownload complete\n";
    // Each padding moves the tail to a different offset in the output, so the figure and the
    // completion fall at different places relative to the chunk cuts.
    for (int padding : {0, 200, 226, 230, 236, 250, 253, 255, 256}) {
        SCOPED_TRACE(padding);
        const QByteArray output = "\r1.000 kB / 0.1 sec\n" + QByteArray(padding, 'x') + tail;
        ASSERT_TRUE(dir.write(QStringLiteral("out.bin"), output));
        // Like the real tool, it reads its options on standard input and writes the output file.
        ASSERT_TRUE(dir.write(QStringLiteral("rtmp.dll"),
                              "#!/bin/sh\n"
                              "out=$(tr '\\000' '\\n' | sed -n '/^-o$/{n;p;q}')\n"
                              ": > \"$out\"\n"
                              "cat '" +
                                  dir.file(QStringLiteral("out.bin")).toUtf8() + "'\n"));
        // Owner read and execute only, so the script can run through its shebang.
        QFile::setPermissions(dir.file(QStringLiteral("rtmp.dll")),
                              QFile::ReadOwner | QFile::ExeOwner);
        // The app path now names the temporary directory, so this script is the tool that runs.
        setAppPath(dir.path());
        CRtmpDelegate delegate;
        Events events(delegate);
        delegate.BeginDownload(QStringLiteral("rtmp://h/a"), dir.file(QStringLiteral("o")),
                               QStringLiteral("p"));
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_EQ(int(events.log.size()), events.chunks);
        ASSERT_EQ(events.count('C'), 1);
        const auto complete = std::find_if(events.log.begin(), events.log.end(),
                                           [](auto& e) { return e.first == 'C'; });
        // The completion carries 731.134 kB whatever the padding, so the split figure was read
        // whole.
        EXPECT_EQ(complete->second.raw(), 7311340);
        EXPECT_EQ(events.log.back(), std::make_pair('P', ByteCount()));
        // The output file exists, created by the script from the -o option it read on standard
        // input.
        EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("o"))));
    }
}

TEST_F(RtmpDelegateTest, AMissingToolShowsTheBoxAndRaisesNothing) {
    // The temporary directory holds no tool, so the start fails.
    setAppPath(dir.path());
    CRtmpDelegate delegate;
    Events events(delegate);
    delegate.BeginDownload(QStringLiteral("rtmp://127.0.0.1:9/vod"), dir.file(QStringLiteral("x")),
                           QStringLiteral("clip.flv"));
    // RunOver still comes when the tool cannot start, even though no other delegate signal does.
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(messages, QStringList{QStringLiteral("File or command not found")});
    EXPECT_TRUE(events.log.empty());
}

} // namespace
