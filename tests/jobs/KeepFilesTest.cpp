// What a download job leaves on disk when it fails, is stopped or is resumed: the file under the
// final name is created or replaced only by a complete transfer.
#include "core/settings/AppPath.h"
#include "core/transfer/DownloaderIII.h"
#include "core/transfer/PartialFile.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/jobs/JobTestHost.h"
#include "tests/monitor/PrintQString.h"
#include "ui/JobCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::waitFor;

namespace {

const QString Cancelled = QStringLiteral("Cancelled!");
const QString Finished = QStringLiteral("Finished! ");

class KeepFilesTest : public DownloadJobsTest {
protected:
    void SetUp() override {
        DownloadJobsTest::SetUp();
        host.sched.AllowedProcess = 2;
    }

    // With an ETag, so that a cut transfer can continue.
    HttpServer::Response serve(const QString& path, qint64 size, int perTick = 0,
                               qint64 dropAfter = -1) {
        HttpServer::Response r;
        r.generatedSize = size;
        r.trickleBytes = perTick;
        r.dropAfter = dropAfter;
        r.etag = "\"e1\"";
        server.setResponse(path, r);
        return r;
    }
    QList<HttpServer::Request> requestsOf(const QString& path) const {
        QList<HttpServer::Request> found;
        for (const HttpServer::Request& r : server.requests()) {
            if (r.path == path.toLatin1() && r.header("Referer").isEmpty())
                found << r;
        }
        return found;
    }
    int percentOf(const QString& key) const {
        const QString s = host.status(key);
        const qsizetype open = s.indexOf(QLatin1Char('('));
        return s.contains(QLatin1Char('%'))
                   ? s.mid(open + 1, s.indexOf(QLatin1Char('%')) - open - 1).toInt()
                   : -1;
    }
    void serveStatus(const QString& path, int status) {
        HttpServer::Response r;
        r.status = status;
        r.body = "gone";
        server.setResponse(path, r);
    }
    // Accepts an offer of the address as the user does; the new row's key.
    QString addJob(const QString& path, qint64 size) {
        QPointer<frmDownload> w =
            frmDownload::offer(host, ByteCount::fromBytes(size), server.url(path), QString());
        w->CmdStartDownload_Click();
        return host.lastKey();
    }
    QString fileOf(const QString& key) const {
        return dir.folder() + host.table.text(key, JobTable::Name);
    }
    bool ended(const QString& key) const {
        const QString s = host.status(key);
        return s == Finished || s == Cancelled;
    }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QPushButton start, stop, del, location;
    JobCommands commands{host,
                         {&start, &stop, &del, &location, nullptr, nullptr, nullptr, nullptr}};
};

TEST_F(KeepFilesTest, StartOnAFinishedRowWhoseAddressNowFailsKeepsTheFinishedFile) {
    serve(QStringLiteral("/v/clip.flv"), 300000);
    const QString key = addJob(QStringLiteral("/v/clip.flv"), 300000);
    ASSERT_TRUE(waitFor([&] { return host.status(key) == Finished; }));
    const QString file = fileOf(key);
    const QByteArray before = HttpServer::patternBytes(0, 300000);
    ASSERT_EQ(dir.read(QFileInfo(file).fileName()), before);

    serveStatus(QStringLiteral("/v/clip.flv"), 404);
    host.selectKey(key);
    commands.Start();
    ASSERT_TRUE(waitFor([&] { return ended(key); }));
    EXPECT_EQ(host.status(key), Cancelled);
    EXPECT_TRUE(host.table.note(key).contains(QLatin1String("404")));
    EXPECT_TRUE(dir.read(QFileInfo(file).fileName()) == before);
    EXPECT_EQ(files(), QStringList{QFileInfo(file).fileName()}) << "nothing else is left";
}

TEST_F(KeepFilesTest, AFailedDownloadInOverwriteModeKeepsTheUsersFile) {
    host.rename = false;
    serveStatus(QStringLiteral("/v/clip.flv"), 404);
    // The name the offer proposes for this address.
    QPointer<frmDownload> probe = frmDownload::offer(
        host, ByteCount::fromBytes(1000), server.url(QStringLiteral("/v/clip.flv")), QString());
    const QString name = probe->txtSaveName->text() + QStringLiteral(".flv");
    probe->CmdCancelDownload_Click();
    ASSERT_TRUE(dir.write(name, "the user's own file"));

    const QString key = addJob(QStringLiteral("/v/clip.flv"), 1000);
    ASSERT_EQ(host.table.text(key, JobTable::Name), name);
    ASSERT_TRUE(waitFor([&] { return ended(key); }));
    EXPECT_EQ(host.status(key), Cancelled);
    EXPECT_EQ(dir.read(name), QByteArray("the user's own file"));
    EXPECT_EQ(files(), QStringList{name});
}

// A job that failed or was stopped leaves no file under its name, so the address, offered
// again, gets the same name and not a "(1)" beside an empty file.
TEST_F(KeepFilesTest, FailedOrStoppedJobsLeaveNoFileUnderTheirName) {
    serveStatus(QStringLiteral("/v/failed.flv"), 404);
    serve(QStringLiteral("/v/stopped.flv"), 1 << 20, 2000);
    const QString failed = addJob(QStringLiteral("/v/failed.flv"), 1000);
    const QString stopped = addJob(QStringLiteral("/v/stopped.flv"), 1 << 20);
    ASSERT_TRUE(waitFor([&] { return ended(failed); }));
    ASSERT_TRUE(waitFor([&] { return host.status(stopped).contains(QLatin1Char('%')); }, 10000));
    host.selectKey(stopped);
    commands.Stop();
    ASSERT_EQ(host.status(stopped), Cancelled);

    for (const QString& key : {failed, stopped}) {
        SCOPED_TRACE(host.table.text(key, JobTable::Name).toStdString());
        EXPECT_FALSE(QFileInfo::exists(fileOf(key)));
        const QString again =
            addJob(host.table.text(key, JobTable::URL).mid(server.url(QString()).size()), 1000);
        EXPECT_EQ(host.table.text(again, JobTable::Name), host.table.text(key, JobTable::Name));
        host.selectKey(again);
        commands.Delete();
    }
}

// Stop keeps what came; Start continues from there, and so does the same address offered again
// after the program was ended and started anew.
TEST_F(KeepFilesTest, StopKeepsTheBytesAndStartOrANewRunContinuesThem) {
    const qint64 size = 1 << 20;
    serve(QStringLiteral("/v/long.flv"), size, 20000);
    const QString key = addJob(QStringLiteral("/v/long.flv"), size);
    const QString file = fileOf(key);
    ASSERT_TRUE(waitFor([&] { return percentOf(key) >= 30; }, 20000))
        << host.status(key).toStdString();
    host.selectKey(key);
    commands.Stop();
    ASSERT_EQ(host.status(key), Cancelled);
    const qint64 kept = QFileInfo(PartialFile::partPath(file)).size();
    EXPECT_GT(kept, 0);
    EXPECT_FALSE(QFileInfo::exists(file));

    commands.Start();
    ASSERT_TRUE(waitFor([&] { return percentOf(key) >= 60; }, 20000));
    EXPECT_EQ(requestsOf(QStringLiteral("/v/long.flv")).last().header("Range"),
              "bytes=" + QByteArray::number(kept) + '-');
    commands.Stop();
    const qint64 keptAgain = QFileInfo(PartialFile::partPath(file)).size();
    EXPECT_GT(keptAgain, kept);

    // The program ends and starts again: a new job list, the same address offered again.
    JobTestHost::closeJobWindows();
    JobTestHost again;
    again.path = dir.folder();
    QPointer<frmDownload> w = frmDownload::offer(
        again, ByteCount::fromBytes(size), server.url(QStringLiteral("/v/long.flv")), QString());
    w->CmdStartDownload_Click();
    const QString next = again.lastKey();
    EXPECT_EQ(again.table.text(next, JobTable::Name), QFileInfo(file).fileName());
    ASSERT_TRUE(waitFor([&] { return again.status(next) == Finished; }, 30000))
        << again.status(next).toStdString();
    EXPECT_EQ(requestsOf(QStringLiteral("/v/long.flv")).last().header("Range"),
              "bytes=" + QByteArray::number(keptAgain) + '-');
    EXPECT_TRUE(dir.read(QFileInfo(file).fileName()) == HttpServer::patternBytes(0, size));
    EXPECT_EQ(files(), QStringList{QFileInfo(file).fileName()});
    JobTestHost::closeJobWindows();
}

// Cut at 30 % and at 70 %: the row goes on showing its progress, its tooltip names the retry,
// and the file is whole at the end of the one run.
TEST_F(KeepFilesTest, ACutTransferIsTriedAgainWhileTheRowShowsItsProgress) {
    host.policy.retryBaseMs = 400;
    const qint64 size = 1000000;
    HttpServer::Response r = serve(QStringLiteral("/v/cut.flv"), size, 50000);
    r.dropAt = {300000, 700000};
    server.setResponse(QStringLiteral("/v/cut.flv"), r);
    const QString key = addJob(QStringLiteral("/v/cut.flv"), size);
    QStringList notes;
    QStringList statusesDuringRetry;
    ASSERT_TRUE(waitFor(
        [&] {
            const QString note = host.table.note(key);
            if (!note.isEmpty() && !notes.contains(note)) {
                notes << note;
                statusesDuringRetry << host.status(key);
            }
            return ended(key);
        },
        30000));
    EXPECT_EQ(host.status(key), Finished);
    EXPECT_TRUE(dir.read(host.table.text(key, JobTable::Name)) ==
                HttpServer::patternBytes(0, size));
    EXPECT_EQ(requestsOf(QStringLiteral("/v/cut.flv")).size(), 3);
    // A try that brings bytes starts the count again: each cut is the first retry.
    ASSERT_FALSE(notes.isEmpty());
    EXPECT_TRUE(notes[0].startsWith(QLatin1String("Retry 1 of 5: "))) << notes[0].toStdString();
    for (const QString& s : statusesDuringRetry)
        EXPECT_TRUE(s.startsWith(QLatin1String("Downloading ("))) << s.toStdString();
    EXPECT_TRUE(host.table.note(key).isEmpty()) << "a finished row has nothing to explain";
}

// A server that stops sending and keeps the connection open no longer holds the slot for ever.
TEST_F(KeepFilesTest, ASilentServerIsTriedAgainThenCancelledAndTheNextJobRuns) {
    host.policy.stallMs = 300;
    host.sched.AllowedProcess = 0;
    HttpServer::Response r = serve(QStringLiteral("/v/silent.flv"), 500000);
    r.stallAfter = 0;
    server.setResponse(QStringLiteral("/v/silent.flv"), r);
    serve(QStringLiteral("/v/next.flv"), 200000);
    const QString silent = addJob(QStringLiteral("/v/silent.flv"), 500000);
    const QString next = addJob(QStringLiteral("/v/next.flv"), 200000);
    EXPECT_EQ(host.status(next), QStringLiteral("Pending..."));
    ASSERT_TRUE(waitFor([&] { return ended(silent); }, 30000));
    EXPECT_EQ(host.status(silent), Cancelled);
    EXPECT_TRUE(host.table.note(silent).contains(QLatin1String("No data received")))
        << host.table.note(silent).toStdString();
    EXPECT_EQ(requestsOf(QStringLiteral("/v/silent.flv")).size(), 1 + DownloaderIII::MaxRetries);
    ASSERT_TRUE(waitFor([&] { return host.status(next) == Finished; }, 20000));
    EXPECT_EQ(host.sched.ProcessCount, 0);
}

// Delete takes what a stopped download kept with the row.
TEST_F(KeepFilesTest, DeleteRemovesThePartialFileOfAStoppedJob) {
    serve(QStringLiteral("/v/del.flv"), 1 << 20, 5000);
    const QString key = addJob(QStringLiteral("/v/del.flv"), 1 << 20);
    const QString file = fileOf(key);
    ASSERT_TRUE(waitFor([&] { return QFileInfo(PartialFile::partPath(file)).size() > 0; }, 10000));
    host.selectKey(key);
    commands.Stop();
    EXPECT_TRUE(QFileInfo::exists(PartialFile::partPath(file)));
    commands.Delete();
    EXPECT_EQ(files(), QStringList{});
}

// A large file of a job comes over "Connections per download" connections (4 unless set).
TEST_F(KeepFilesTest, ALargeFileOfAJobComesOverSeveralConnections) {
    const qint64 size = 10 * 1024 * 1024;
    serve(QStringLiteral("/v/large.flv"), size);
    const QString key = addJob(QStringLiteral("/v/large.flv"), size);
    ASSERT_TRUE(waitFor([&] { return ended(key); }, 60000));
    ASSERT_EQ(host.status(key), Finished) << host.table.note(key).toStdString();
    EXPECT_TRUE(dir.read(host.table.text(key, JobTable::Name)) ==
                HttpServer::patternBytes(0, size));
    int ranges = 0;
    for (const HttpServer::Request& r : requestsOf(QStringLiteral("/v/large.flv")))
        ranges += r.header("Range").isEmpty() ? 0 : 1;
    // A connection whose part is done may go on to help another.
    EXPECT_GE(ranges, host.connectionsPerDownload());
    EXPECT_EQ(files(), QStringList{host.table.text(key, JobTable::Name)});
}

} // namespace
