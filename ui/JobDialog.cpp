/*
 * Ties a job window to its scheduler slot and its job-table row, and decides when the window may
 * be deleted. One counter covers long calls and holds; closeWindow, runLongCall, releaseWindow and
 * endJob each call deleteLater only once the window is closed and that counter is zero.
 */
#include "ui/JobDialog.h"

#include "core/jobs/JobScheduler.h"
#include "core/jobs/JobTable.h"
#include "core/transfer/PartialFile.h"
#include "core/transfer/SizeText.h"

#include <QFileInfo>

JobDialog::JobDialog(JobHost& host, QWidget* parent) : QDialog(parent), m_host(host) {}

void JobDialog::GiveBackSlot() {
    // The flag is cleared before releaseSlot runs, so any later call returns here and a slot is
    // given back at most once.
    if (!m_holdsSlot)
        return;
    m_holdsSlot = false;
    m_host.scheduler().releaseSlot();
}

void JobDialog::takeSlot() {
    m_host.scheduler().takeSlot();
    m_holdsSlot = true;
}

void JobDialog::closeWindow() {
    if (m_closed)
        return;
    m_closed = true;
    hide();
    windowClosing();
    if (!FileKey.isEmpty())
        m_host.scheduler().unregisterWindow(FileKey, this);
    // Closed during a long call or hold, the window is deleted instead by whichever of
    // runLongCall, releaseWindow or endJob brings the count back to zero.
    if (m_longCalls == 0)
        deleteLater();
}

bool JobDialog::runLongCall(const std::function<void()>& call) {
    ++m_longCalls;
    call();
    --m_longCalls;
    if (m_closed && m_longCalls == 0)
        deleteLater();
    return !m_closed;
}

void JobDialog::releaseWindow() {
    if (--m_longCalls == 0 && m_closed)
        deleteLater();
}

bool JobDialog::setRow(int column, const QString& text) {
    return m_host.jobTable().setText(FileKey, column, text);
}

bool JobDialog::setState(JobState state, int percent) {
    return m_host.jobTable().setState(FileKey, state, percent);
}

QString JobDialog::rowText(int column) const {
    return m_host.jobTable().text(FileKey, column);
}

bool JobDialog::heldByAJob(const QString& path, const QString& address) const {
    if (m_host.jobTable().holdsTarget(path, address))
        return true;
    // A partial file only blocks the path when its record names a different address and its part
    // file still exists.
    const std::optional<PartialFile::Record> partial = PartialFile::readRecord(path);
    return partial && partial->url != address && QFileInfo::exists(PartialFile::partPath(path));
}

void JobDialog::endJob(bool refreshButtons) {
    // Kept alive until the end of this call, whatever the calls below let run.
    ++m_longCalls;
    JobHost& host = m_host;
    // Read before GiveBackSlot clears it, so DoNextJob runs only when this window had held a slot.
    const bool held = m_holdsSlot;
    GiveBackSlot();
    // Closed before anything that may run events: a command given while the next job starts must
    // no longer find this job.
    closeWindow();
    if (held)
        host.scheduler().DoNextJob();
    if (refreshButtons)
        host.ReSetBtnState();
    if (--m_longCalls == 0)
        deleteLater();
}

void JobDialog::failJob(const QString& reason) {
    setState(JobState::Failed);
    setRow(JobTable::Speed, nothingText());
    m_host.jobTable().setNote(FileKey, reason);
    endJob(true);
}
