/*
 * Turns the job list's buttons, menu items and double-click into actions on the selected row of
 * the host's JobTable. Rows are started through the scheduler and stopped through the JobWindow
 * the scheduler holds for each key. A stop may finish later: stopWork runs its continuation at
 * once or when the window object is destroyed. Stop, Delete and StopAllJobs therefore make their
 * table changes and call DoNextJob inside that continuation. Controls may be null, and the
 * setEnabled overloads skip them. The reveal, open and openConversion members are replaceable
 * callbacks.
 */
#include "ui/JobCommands.h"
#include "core/transfer/PartialFile.h"

#include "core/jobs/JobHost.h"
#include "core/jobs/JobScheduler.h"
#include "core/jobs/JobTable.h"
#include "core/settings/UserMessage.h"
#include "ui/JobWindow.h"
#include "ui/ShellActions.h"

#include <QAction>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>

#include <memory>

// Finished maps to Play, Stopped and Failed to Start, and every other state to Stop.
DoubleClickCommand doubleClickCommandFor(JobState state) {
    switch (state) {
    case JobState::Finished:
        return DoubleClickCommand::Play;
    case JobState::Stopped:
    case JobState::Failed:
        return DoubleClickCommand::Start;
    case JobState::Queued:
        // Stop finds no window for a waiting job and changes nothing.
    case JobState::New:
    case JobState::Connecting:
    case JobState::Preparing:
    case JobState::Downloading:
    case JobState::Converting:
        return DoubleClickCommand::Stop;
    }
    // Reached only for a value outside the listed enumerators.
    return DoubleClickCommand::Stop;
}

JobCommands::JobCommands(JobHost& host, const JobCommandControls& controls, QObject* parent)
    : QObject(parent), m_host(host), m_controls(controls) {
    // These default to the shell actions and can be replaced, for example by tests.
    reveal = [](const QString& path) { RevealInExplorer(path); };
    open = [](const QString& path) { OpenDocument(path); };
}

void JobCommands::setEnabled(QWidget* w, bool on) {
    if (w)
        w->setEnabled(on);
}

void JobCommands::setEnabled(QAction* a, bool on) {
    if (a)
        a->setEnabled(on);
}

void JobCommands::Start() {
    JobTable& table = m_host.jobTable();
    const int row = table.selectedRow();
    if (table.count() == 0 || row < 0)
        return;
    // A second window would work over the same files as the running one.
    if (isActive(table.stateAt(row)) || m_host.scheduler().workingForm(table.keyAt(row)))
        return;
    // The buttons switch before startRow, so they already show a running job while it starts.
    setEnabled(m_controls.SpeedBtnStop, true);
    setEnabled(m_controls.SpeedBtnStart, false);
    m_host.scheduler().startRow(row);
}

// Returns false, without calling then, when the key has no JobWindow. Otherwise then runs now, or
// after the window object is destroyed if StopJob left it ending.
bool JobCommands::stopWork(const QString& key, const std::function<void()>& then) {
    QObject* form = m_host.scheduler().workingForm(key);
    auto* window = dynamic_cast<JobWindow*>(form);
    if (!window)
        return false;
    window->StopJob();
    if (window->isEnding())
        connect(form, &QObject::destroyed, this, [then] {
            if (then)
                then();
        });
    else if (then)
        then();
    return true;
}

void JobCommands::Stop() {
    JobTable& table = m_host.jobTable();
    if (table.count() == 0 || table.selectedRow() < 0)
        return;
    // The key is captured rather than the row, because rows may move before the continuation runs.
    const QString key = table.selectedKey();
    // A pending job has no window: nothing to stop.
    stopWork(key, [this, key] {
        JobTable& table = m_host.jobTable();
        // A live recording ends on Stop with the file it recorded.
        if (table.state(key) != JobState::Finished) {
            table.setState(key, JobState::Stopped);
            table.setText(key, JobTable::Speed, QStringLiteral(" - "));
        }
        // The window gave its slot back as it stopped.
        m_host.scheduler().DoNextJob();
        setEnabled(m_controls.SpeedBtnStop, false);
        setEnabled(m_controls.mnuStop, false);
        setEnabled(m_controls.SpeedBtnStart, true);
        setEnabled(m_controls.mnuResume, true);
    });
}

void JobCommands::Delete() {
    JobTable& table = m_host.jobTable();
    if (table.count() == 0 || table.selectedRow() < 0)
        return;
    const QString key = table.selectedKey();
    // The row is looked up again by key because it may have moved or gone while the window ended.
    // If it is gone, only DoNextJob and the button states run.
    const auto remove = [this, key] {
        JobTable& table = m_host.jobTable();
        const int row = table.rowOf(key);
        if (row >= 0) {
            // What a stopped or failed download kept for resuming goes with its row, unless
            // another job is to write the same file.
            const bool download =
                table.textAt(row, JobTable::ActionType) != QLatin1String("Convert");
            QString folder = table.textAt(row, JobTable::Path);
            // For example, folder "/v" and name "a.mp4" give "/v/a.mp4".
            if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
                folder += QLatin1Char('/');
            const QString name = table.textAt(row, JobTable::OrignalName);
            const QString target = folder + name;
            // The row is removed before holdsTarget is asked, so its own target does not keep the
            // partial file.
            table.select(row);
            table.removeSelected();
            if (download && !name.isEmpty() && !table.holdsTarget(target))
                PartialFile::remove(target);
        }
        m_host.scheduler().DoNextJob();
        setEnabled(m_controls.SpeedBtnDelete, false);
        setEnabled(m_controls.SpeedBtnStart, false);
        setEnabled(m_controls.SpeedBtnStop, false);
        setEnabled(m_controls.SpeedBtnLocation, true);
    };
    // Whatever its Status says, a job that still has a window is stopped before its row goes,
    // so that it neither runs on unseen nor keeps its slot.
    if (!stopWork(key, remove))
        remove();
}

// Joins the Path and Name columns with one '/'. Returns an empty string when nothing is selected.
QString JobCommands::selectedFile() const {
    const JobTable& table = m_host.jobTable();
    const int row = table.selectedRow();
    if (row < 0)
        return QString();
    QString path = table.textAt(row, JobTable::Path);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + table.textAt(row, JobTable::Name);
}

void JobCommands::Location() {
    JobTable& table = m_host.jobTable();
    // With an empty list, the download folder is revealed instead of a file.
    if (table.count() == 0) {
        if (reveal)
            reveal(m_host.downloadPath());
        return;
    }
    if (table.selectedRow() < 0)
        return;
    const QString path = selectedFile();
    // Only a file that exists on disk is revealed.
    if (QFileInfo::exists(path) && reveal)
        reveal(path);
}

void JobCommands::Play() {
    JobTable& table = m_host.jobTable();
    if (table.count() == 0 || table.selectedRow() < 0)
        return;
    const QString path = selectedFile();
    if (QFileInfo::exists(path) && open)
        open(path);
}

void JobCommands::CopyURL() {
    JobTable& table = m_host.jobTable();
    if (table.count() == 0 || table.selectedRow() < 0)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(table.textAt(table.selectedRow(), JobTable::URL));
}

void JobCommands::ConvertSelectedItem() {
    JobTable& table = m_host.jobTable();
    const int row = table.selectedRow();
    if (row < 0)
        return;
    // The folder ends with its separator already; none is added.
    const QString file = table.textAt(row, JobTable::Path) + table.textAt(row, JobTable::Name);
    if (QFileInfo(file).isFile() && openConversion)
        openConversion(file);
}

void JobCommands::DoubleClick() {
    JobTable& table = m_host.jobTable();
    const int row = table.selectedRow();
    if (row < 0)
        return;
    // Dispatches on the row's state through doubleClickCommandFor.
    switch (doubleClickCommandFor(table.stateAt(row))) {
    case DoubleClickCommand::Stop:
        Stop();
        break;
    case DoubleClickCommand::Play:
        Play();
        break;
    case DoubleClickCommand::Start:
        Start();
        break;
    }
}

// The menu handlers set their own menu items, then run the same command as the buttons.
void JobCommands::mnuResume_Click() {
    setEnabled(m_controls.mnuResume, false);
    setEnabled(m_controls.mnuStop, true);
    Start();
}

void JobCommands::mnuStop_Click() {
    setEnabled(m_controls.mnuStop, false);
    setEnabled(m_controls.mnuResume, true);
    Stop();
}

void JobCommands::mnuDelete_Click() {
    setEnabled(m_controls.mnuDelete, false);
    setEnabled(m_controls.mnuStop, false);
    setEnabled(m_controls.mnuResume, false);
    setEnabled(m_controls.mnuLocation, false);
    Delete();
}

bool JobCommands::ConfirmExit() const {
    const JobTable& table = m_host.jobTable();
    // Counts Queued rows, and Downloading or Converting rows with a known percentage. A count of
    // zero exits without asking.
    int running = 0;
    for (int row = 0; row < table.count(); ++row) {
        // Jobs of unknown length (a live recording) and those not yet under way are not asked
        // about.
        const JobState state = table.stateAt(row);
        const bool measured = (state == JobState::Downloading || state == JobState::Converting) &&
                              table.percentAt(row) != UnknownPercent;
        if (state == JobState::Queued || measured)
            ++running;
    }
    if (running == 0)
        return true;
    UserMessage question;
    question.text = QStringLiteral("Some jobs are running?\r\nAre you sure you want to exit?");
    question.icon = MessageIcon::None;
    question.buttons = MessageButtons::YesNo;
    question.emptyTitle = true;
    // Only Yes allows the exit.
    return showUserMessage(question) == MessageAnswer::Yes;
}

void JobCommands::StopAllJobs(const std::function<void()>& done) {
    JobTable& table = m_host.jobTable();
    // One more than the jobs still ending; the last of them, or the loop, calls done.
    auto waiting = std::make_shared<int>(1);
    const auto oneEnded = [waiting, done] {
        if (--*waiting == 0 && done)
            done();
    };
    for (int row = 0; row < table.count(); ++row) {
        ++*waiting;
        if (!stopWork(table.keyAt(row), oneEnded))
            --*waiting;
    }
    oneEnded();
}
