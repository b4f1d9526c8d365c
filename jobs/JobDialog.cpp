/*
 * Base for a job window: it tracks whether it holds a scheduler slot, reads and writes its
 * job-table row keyed by FileKey, and postpones its own deletion until every running long call has
 * returned.
 */
#include "jobs/JobDialog.h"

#include "jobs/JobScheduler.h"
#include "jobs/JobTable.h"

JobDialog::JobDialog(JobHost& host, QWidget* parent) : QDialog(parent), m_host(host) {}

void JobDialog::GiveBackSlot() {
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
    if (m_longCalls == 0)
        deleteLater();
}

// Returns false when the window was closed during the call, so the caller knows the window is
// going away.
bool JobDialog::runLongCall(const std::function<void()>& call) {
    ++m_longCalls;
    call();
    --m_longCalls;
    if (m_closed && m_longCalls == 0)
        deleteLater();
    return !m_closed;
}

bool JobDialog::setRow(int column, const QString& text) {
    return m_host.jobTable().setText(FileKey, column, text);
}

QString JobDialog::rowText(int column) const {
    return m_host.jobTable().text(FileKey, column);
}
