// Every row command in every job state, without job windows: what the buttons offer and what each
// command does must agree, so that no control acts while it shows disabled and none shows
// enabled for a command that would do nothing.
#include "core/jobs/JobButtonState.h"
#include "core/jobs/JobHost.h"
#include "core/jobs/JobScheduler.h"
#include "core/jobs/JobTable.h"
#include "core/monitor/OfferRegistry.h"
#include "tests/fixtures/TestSupport.h"
#include "ui/JobCommands.h"
#include "ui/JobWindow.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>

using testsupport::TempDir;

namespace {

// A running job as the commands reach it. The real job windows stop their transfer or encoder
// here; what the commands decide is the same for any job.
class RunningJob : public QObject, public JobWindow {
public:
    RunningJob(JobScheduler& scheduler, const QString& key) : m_scheduler(scheduler), m_key(key) {
        m_scheduler.takeSlot();
        m_scheduler.registerWindow(key, this);
    }
    bool StopJob() override {
        ++stops;
        m_scheduler.unregisterWindow(m_key, this);
        if (m_holds)
            m_scheduler.releaseSlot();
        const bool held = m_holds;
        m_holds = false;
        return held;
    }
    int stops = 0;

private:
    JobScheduler& m_scheduler;
    QString m_key;
    bool m_holds = true;
};

class Host : public JobHost {
public:
    Host() {
        sched.AllowedProcess = 3;
        sched.setRowStarter([this](int row) { started << table.keyAt(row); });
    }
    JobTable& jobTable() override { return table; }
    JobScheduler& scheduler() override { return sched; }
    OfferRegistry& offers() override { return popUrls; }
    QString downloadPath() const override { return QString(); }
    QStringList folderHistory() const override { return {}; }
    void setFolderHistory(const QStringList&) override {}
    std::optional<bool> downloadImmediately() const override { return std::nullopt; }
    void setDownloadImmediately(bool) override {}
    bool renameExistingFile() const override { return true; }
    bool deleteOriginalFile() const override { return false; }
    QString defaultLocation() const override { return QString(); }
    void showJobList() override {}
    void listviewDownload_ItemClick() override {}
    void listviewDownload_Click() override {}
    void focusJobList() override {}
    void jobStarted() override {}
    void ReSetBtnState() override {}

    JobTable table;
    JobScheduler sched{table};
    OfferRegistry popUrls;
    QStringList started;
};

enum class Command { Start, Resume, Stop, MenuStop, Delete, DoubleClick };
constexpr Command kCommands[] = {Command::Start,    Command::Resume, Command::Stop,
                                 Command::MenuStop, Command::Delete, Command::DoubleClick};

const char* nameOf(Command c) {
    switch (c) {
    case Command::Start:
        return "Start";
    case Command::Resume:
        return "Resume";
    case Command::Stop:
        return "Stop";
    case Command::MenuStop:
        return "menu Stop";
    case Command::Delete:
        return "Delete";
    case Command::DoubleClick:
        return "double click";
    }
    return "";
}

// What a command did to the row's job.
struct Effect {
    bool started = false; // a new job window was asked for
    bool stopped = false; // the running job was stopped
    bool played = false;  // the file was opened
    bool removed = false; // the row went
};

// One row in `state`, with a running job behind it when the state has one, and its finished
// file on disk; the command is applied to it.
struct Fixture {
    Fixture(JobState state, int percent, bool hasJob) {
        const QString key = QStringLiteral("Key1");
        host.table.add(key, QStringLiteral("clip.flv"));
        host.table.setText(key, JobTable::Path, dir.folder());
        host.table.setState(key, state, percent);
        host.table.selectLast();
        dir.write(QStringLiteral("clip.flv"), "FLV");
        if (hasJob)
            job = std::make_unique<RunningJob>(host.sched, key);
        commands = std::make_unique<JobCommands>(host, JobCommandControls{});
        commands->open = [this](const QString&) { ++opens; };
        commands->reveal = [](const QString&) {};
    }

    Effect apply(Command c) {
        const int slotsBefore = host.sched.ProcessCount;
        switch (c) {
        case Command::Start:
            commands->Start();
            break;
        case Command::Resume:
            commands->mnuResume_Click();
            break;
        case Command::Stop:
            commands->Stop();
            break;
        case Command::MenuStop:
            commands->mnuStop_Click();
            break;
        case Command::Delete:
            commands->Delete();
            break;
        case Command::DoubleClick:
            commands->DoubleClick();
            break;
        }
        Effect e;
        e.started = !host.started.isEmpty();
        e.stopped = job && job->stops > 0;
        e.played = opens > 0;
        e.removed = host.table.count() == 0;
        if (e.stopped) {
            // The stopped job gave its slot back exactly once and its row no longer runs.
            EXPECT_EQ(host.sched.ProcessCount, slotsBefore - 1);
            if (!e.removed) {
                EXPECT_EQ(host.table.stateAt(0), JobState::Stopped);
            }
        } else {
            EXPECT_EQ(host.sched.ProcessCount, slotsBefore);
        }
        return e;
    }

    TempDir dir;
    Host host;
    std::unique_ptr<RunningJob> job;
    std::unique_ptr<JobCommands> commands;
    int opens = 0;
};

enum class Acts { Nothing, Starts, Stops, Plays };

TEST(RowCommands, EveryCommandInEveryState) {
    const struct {
        JobState state;
        int percent;
        bool hasJob; // a job window carries it
        bool offersStart;
        Acts doubleClick;
    } cases[] = {
        // Added a moment ago, its window about to start it: counted as running.
        {JobState::New, UnknownPercent, false, false, Acts::Nothing},
        // Waiting without a window: Start starts it; a double click (Stop) finds nothing to stop.
        {JobState::Queued, UnknownPercent, false, true, Acts::Nothing},
        {JobState::Connecting, UnknownPercent, true, false, Acts::Stops},
        {JobState::Preparing, UnknownPercent, true, false, Acts::Stops},
        {JobState::Downloading, 45, true, false, Acts::Stops},
        {JobState::Downloading, UnknownPercent, true, false, Acts::Stops},
        {JobState::Converting, 100, true, false, Acts::Stops},
        // Starting a finished job again downloads or converts it anew.
        {JobState::Finished, UnknownPercent, false, true, Acts::Plays},
        {JobState::Stopped, UnknownPercent, false, true, Acts::Starts},
        {JobState::Failed, UnknownPercent, false, true, Acts::Starts},
    };
    for (const auto& c : cases) {
        const std::string row = statusText(c.state, c.percent).toStdString();
        const JobButtonStates offered = buttonStatesFor(c.state);
        EXPECT_EQ(offered.SpeedBtnStart, c.offersStart) << row;
        EXPECT_EQ(offered.SpeedBtnStop, !c.offersStart) << row;
        EXPECT_EQ(offered.mnuResume, offered.SpeedBtnStart) << row;
        EXPECT_EQ(offered.mnuStop, offered.SpeedBtnStop) << row;
        EXPECT_TRUE(offered.SpeedBtnDelete && offered.mnuDelete) << row;

        for (const Command command : kCommands) {
            SCOPED_TRACE(row + " / " + nameOf(command));
            Fixture f(c.state, c.percent, c.hasJob);
            const Effect e = f.apply(command);
            switch (command) {
            case Command::Start:
            case Command::Resume:
                EXPECT_EQ(e.started, c.offersStart);
                EXPECT_FALSE(e.stopped || e.played || e.removed);
                break;
            case Command::Stop:
            case Command::MenuStop:
                // Stop acts on a job that runs in a window, and only there.
                EXPECT_EQ(e.stopped, c.hasJob);
                EXPECT_FALSE(e.started || e.played || e.removed);
                break;
            case Command::Delete:
                EXPECT_TRUE(e.removed);
                EXPECT_EQ(e.stopped, c.hasJob);
                EXPECT_FALSE(e.started || e.played);
                break;
            case Command::DoubleClick:
                EXPECT_EQ(e.started, c.doubleClick == Acts::Starts);
                EXPECT_EQ(e.stopped, c.doubleClick == Acts::Stops);
                EXPECT_EQ(e.played, c.doubleClick == Acts::Plays);
                EXPECT_FALSE(e.removed);
                // Whatever a double click does, the control for it is on offer.
                EXPECT_TRUE(!e.started || offered.SpeedBtnStart);
                EXPECT_TRUE(!e.stopped || offered.SpeedBtnStop);
                EXPECT_TRUE(!e.played || offered.mnuPlay);
                break;
            }
            // No control acts while it shows disabled.
            EXPECT_TRUE(!e.started || offered.SpeedBtnStart);
            EXPECT_TRUE(!e.stopped || command == Command::Delete || offered.SpeedBtnStop);
        }
    }
}

} // namespace
