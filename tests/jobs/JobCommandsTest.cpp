// The row commands and the scheduler over real download jobs served on loopback.
#include "ui/JobCommands.h"
#include "core/settings/AppPath.h"
#include "core/transfer/SizeText.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/jobs/JobTestHost.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::waitFor;

namespace {

// Lets events run for a while.
void pause(int ms) {
    waitFor([] { return false; }, ms);
}

const QString Pending = QStringLiteral("Pending...");
const QString Cancelled = QStringLiteral("Cancelled!");
const QString Finished = QStringLiteral("Finished! ");

TEST(DoubleClick, DispatchesByState) {
    const struct {
        JobState state;
        DoubleClickCommand command;
    } cases[] = {
        {JobState::Queued, DoubleClickCommand::Stop},
        {JobState::Connecting, DoubleClickCommand::Stop},
        {JobState::Downloading, DoubleClickCommand::Stop},
        {JobState::Preparing, DoubleClickCommand::Stop},
        {JobState::Converting, DoubleClickCommand::Stop},
        {JobState::Finished, DoubleClickCommand::Play},
        {JobState::Stopped, DoubleClickCommand::Start},
        {JobState::Failed, DoubleClickCommand::Start},
        {JobState::New, DoubleClickCommand::Stop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doubleClickCommandFor(c.state), c.command) << statusText(c.state).toStdString();
}

// A server that accepts connections and never answers: its downloads stay "Connectting...".
class SilentServer {
public:
    SilentServer() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(s, &QTcpSocket::disconnected, [this] { ++disconnections; });
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
    QTcpServer server;
    int connections = 0;
    int disconnections = 0;
};

class JobCommandsTest : public DownloadJobsTest {
protected:
    void SetUp() override {
        DownloadJobsTest::SetUp();
        commands.reveal = [this](const QString& p) { revealed << p; };
        commands.open = [this](const QString& p) { opened << p; };
    }

    // Serves `size` bytes at `path`, `perTick` bytes every 50 ms (0: at once).
    void serve(const QString& path, qint64 size, int perTick) {
        HttpServer::Response r;
        r.generatedSize = size;
        r.trickleBytes = perTick;
        server.setResponse(path, r);
    }
    // Accepts an offer of the address as the user does, and returns the new row's key.
    QString addJob(const QString& url, qint64 size = 1 << 20) {
        QPointer<frmDownload> w =
            frmDownload::offer(host, ByteCount::fromBytes(size), url, QString());
        w->CmdStartDownload_Click();
        return host.table.keyAt(host.table.count() - 1);
    }
    QString addSlowJob(const QString& path) {
        serve(path, 1 << 20, 500);
        return addJob(server.url(path));
    }
    bool requested(const QString& path) const {
        for (const HttpServer::Request& r : server.requests()) {
            if (r.path == path.toLatin1())
                return true;
        }
        return false;
    }
    bool running(const QString& key) const {
        return host.sched.workingForm(key) != nullptr && host.status(key) != Pending;
    }
    // Slots taken equal the windows that hold one, and never more than allowed.
    void expectBalanced() const {
        EXPECT_EQ(host.sched.ProcessCount, host.sched.workingCount());
        EXPECT_LE(host.sched.ProcessCount, host.sched.AllowedProcess + 1);
    }

    QPushButton start, stop, del, location;
    JobCommands commands{host,
                         {&start, &stop, &del, &location, nullptr, nullptr, nullptr, nullptr}};
    QStringList revealed;
    QStringList opened;
};

TEST_F(JobCommandsTest, OneSlotRunsJobsInTurnAfterFinishStopAndDelete) {
    serve(QStringLiteral("/v/first.flv"), 200000, 20000); // about half a second
    const QString first = addJob(server.url(QStringLiteral("/v/first.flv")), 200000);
    const QString second = addSlowJob(QStringLiteral("/v/second.flv"));
    const QString third = addSlowJob(QStringLiteral("/v/third.flv"));
    EXPECT_EQ(host.sched.ProcessCount, 1);
    EXPECT_EQ(host.status(second), Pending);
    EXPECT_EQ(host.status(third), Pending);

    // With every slot taken the scheduler does nothing; Stop on a pending row changes nothing.
    host.sched.DoNextJob();
    host.selectKey(third);
    commands.Stop();
    EXPECT_EQ(host.status(third), Pending);
    EXPECT_EQ(host.status(second), Pending);
    EXPECT_EQ(host.sched.ProcessCount, 1);

    // The first finishes: the upper pending row starts, the lower one waits.
    ASSERT_TRUE(waitFor([&] { return host.status(first) == Finished; }, 10000));
    EXPECT_TRUE(running(second));
    EXPECT_EQ(host.status(third), Pending);
    expectBalanced();

    // Stopped: the next one starts.
    ASSERT_TRUE(waitFor([&] { return host.status(second).contains(QLatin1Char('%')); }));
    host.selectKey(second);
    commands.Stop();
    EXPECT_EQ(host.status(second), Cancelled);
    EXPECT_EQ(host.table.text(second, JobTable::Speed), QStringLiteral(" - "));
    EXPECT_TRUE(running(third));
    EXPECT_EQ(host.sched.ProcessCount, 1);
    EXPECT_FALSE(stop.isEnabled());
    EXPECT_TRUE(start.isEnabled());

    // Deleted while running: its slot is free, the row is gone, the finished file stays.
    host.selectKey(third);
    commands.Delete();
    EXPECT_FALSE(host.table.contains(third));
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_EQ(host.sched.workingCount(), 0);
    EXPECT_FALSE(del.isEnabled());
    EXPECT_TRUE(location.isEnabled());
    const QString firstFile = dir.folder() + host.table.text(first, JobTable::Name);
    host.selectKey(first);
    commands.Delete();
    EXPECT_EQ(QFileInfo(firstFile).size(), 200000);

    // Nothing that was stopped writes its row again.
    pause(300);
    EXPECT_EQ(host.status(second), Cancelled);
    EXPECT_EQ(host.sched.ProcessCount, 0);
}

TEST_F(JobCommandsTest, RaisedLimitAndDeletedPendingRows) {
    const QString a = addSlowJob(QStringLiteral("/v/a.flv"));
    const QString b = addSlowJob(QStringLiteral("/v/b.flv"));
    const QString c = addSlowJob(QStringLiteral("/v/c.flv"));
    const QString d = addSlowJob(QStringLiteral("/v/d.flv"));
    ASSERT_EQ(host.status(b), Pending);

    // A raised limit starts nobody at once.
    host.sched.AllowedProcess = 2;
    pause(100);
    EXPECT_EQ(host.status(b), Pending);
    EXPECT_EQ(host.status(c), Pending);

    // A deleted pending row never runs; the delete gives the next waiting job its chance.
    host.selectKey(b);
    commands.Delete();
    EXPECT_FALSE(host.table.contains(b));
    EXPECT_TRUE(running(c));
    EXPECT_EQ(host.status(d), Pending);
    EXPECT_EQ(host.sched.ProcessCount, 2);

    // Each job that ends starts one waiting job.
    host.selectKey(a);
    commands.Stop();
    EXPECT_TRUE(running(d));
    EXPECT_EQ(host.sched.ProcessCount, 2);
    pause(200);
    EXPECT_FALSE(requested(QStringLiteral("/v/b.flv")));
    expectBalanced();
}

TEST_F(JobCommandsTest, StopAndStartWhileConnecting) {
    SilentServer silent;
    const QString key = addJob(silent.url(QStringLiteral("/v/slow.flv")));
    ASSERT_TRUE(waitFor([&] { return silent.connections == 1; }));
    EXPECT_EQ(host.status(key), QStringLiteral("Connectting..."));

    // No percentage, but the job runs: a second start would download twice.
    host.selectKey(key);
    commands.Start();
    pause(200);
    EXPECT_EQ(silent.connections, 1);
    EXPECT_EQ(host.sched.ProcessCount, 1);

    // Stopped while connecting: the connection goes, the slot comes back once, for good.
    commands.Stop();
    EXPECT_EQ(host.status(key), Cancelled);
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_TRUE(waitFor([&] { return silent.disconnections == 1; }));
    pause(200);
    EXPECT_EQ(host.status(key), Cancelled);
    EXPECT_EQ(host.sched.ProcessCount, 0);
}

TEST_F(JobCommandsTest, StartOnAFinishedRowDownloadsAgainIntoTheSameFile) {
    serve(QStringLiteral("/v/again.flv"), 300000, 0);
    const QString key = addJob(server.url(QStringLiteral("/v/again.flv")), 300000);
    ASSERT_TRUE(waitFor([&] { return host.status(key) == Finished; }));
    const QString file = dir.folder() + host.table.text(key, JobTable::Name);
    ASSERT_TRUE(QFile::resize(file, 10));

    host.selectKey(key);
    commands.DoubleClick(); // Finished: plays
    EXPECT_EQ(opened, QStringList{file});
    commands.Start();
    EXPECT_FALSE(start.isEnabled());
    ASSERT_TRUE(waitFor([&] { return host.status(key) == Finished; }));
    EXPECT_EQ(QFileInfo(file).size(), 300000);
    EXPECT_EQ(host.table.text(key, JobTable::Name), QFileInfo(file).fileName());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(host.sched.ProcessCount, 0);

    commands.Location();
    EXPECT_EQ(revealed, QStringList{file});
    commands.CopyURL();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), server.url(QStringLiteral("/v/again.flv")));
}

TEST_F(JobCommandsTest, LocationPlayAndCopyWithoutAFile) {
    commands.Location();
    EXPECT_EQ(revealed, QStringList{dir.folder()});

    // A conversion row has no address; its file does not exist yet.
    host.table.add(QStringLiteral("Key1"), QStringLiteral("gone.mp4"));
    host.table.setText(QStringLiteral("Key1"), JobTable::Path, dir.folder());
    host.table.setText(QStringLiteral("Key1"), JobTable::URL, QStringLiteral(" - "));
    host.table.setState(QStringLiteral("Key1"), JobState::Finished);
    commands.CopyURL(); // nothing selected
    host.table.selectLast();
    commands.CopyURL();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral(" - "));
    commands.Location();
    commands.Play();
    EXPECT_EQ(revealed.size(), 1);
    EXPECT_TRUE(opened.isEmpty());
}

// Random commands and outcomes over a dozen jobs never unbalance the slots.
TEST_F(JobCommandsTest, SlotsStayBalancedUnderRandomCommands) {
    QRandomGenerator random(20261213);
    host.sched.AllowedProcess = 2;
    int made = 0;
    const auto addRandomJob = [&] {
        const QString path = QStringLiteral("/r/job%1.flv").arg(made++);
        HttpServer::Response r;
        r.generatedSize = 60000;
        switch (random.bounded(3)) {
        case 0: // finishes soon
            r.trickleBytes = 20000;
            break;
        case 1: // fails part way
            r.trickleBytes = 5000;
            r.dropAfter = 20000;
            break;
        default: // runs until stopped
            r.trickleBytes = 100;
            break;
        }
        server.setResponse(path, r);
        addJob(server.url(path), 60000);
    };
    for (int step = 0; step < 300; ++step) {
        if (host.table.count() < 12 && random.bounded(4) == 0) {
            addRandomJob();
        } else if (host.table.count() > 0) {
            host.table.select(random.bounded(host.table.count()));
            switch (random.bounded(4)) {
            case 0:
                commands.Start();
                break;
            case 1:
                commands.Stop();
                break;
            case 2:
                if (random.bounded(3) == 0)
                    commands.Delete();
                break;
            default:
                commands.DoubleClick();
                break;
            }
        }
        pause(int(random.bounded(30)));
        ASSERT_EQ(host.sched.ProcessCount, host.sched.workingCount()) << "step " << step;
        ASSERT_LE(host.sched.ProcessCount, host.sched.AllowedProcess + 1) << "step " << step;
        ASSERT_GE(host.sched.ProcessCount, 0) << "step " << step;
    }
    while (host.table.count() > 0) {
        host.table.select(0);
        commands.Delete();
    }
    pause(200);
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_EQ(host.sched.workingCount(), 0);
}

} // namespace
