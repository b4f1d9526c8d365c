// What a download job leaves on disk when it fails, is stopped or is resumed: the file under the
// final name is created or replaced only by a complete transfer.
#include "jobs/JobCommands.h"
#include "startup/AppPath.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/jobs/JobTestHost.h"
#include "tests/monitor/PrintQString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

const QString Cancelled = QStringLiteral("Cancelled!");
const QString Finished = QStringLiteral("Finished! ");

class KeepFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        setAppPath(testsupport::binDir());
        ASSERT_TRUE(server.listen());
        host.path = dir.folder();
        host.sched.AllowedProcess = 2;
    }
    void TearDown() override {
        JobTestHost::closeJobWindows();
        setAppPath(QString());
    }

    void serve(const QString& path, qint64 size, int perTick = 0, qint64 dropAfter = -1) {
        HttpServer::Response r;
        r.generatedSize = size;
        r.trickleBytes = perTick;
        r.dropAfter = dropAfter;
        server.setResponse(path, r);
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

    TempDir dir;
    HttpServer server;
    JobTestHost host;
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

} // namespace
