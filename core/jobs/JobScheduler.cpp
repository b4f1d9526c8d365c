/*
 * Keeps the registry of job windows that hold a slot and starts queued rows. Windows are filed
 * under their FileKey in lower case, and weak pointers keep the entries of destroyed windows out
 * of the count. DoNextJob gives the first Queued row to the row starter the main window installed,
 * but only while the slot count allows it.
 */
#include "core/jobs/JobScheduler.h"

#include "core/jobs/JobTable.h"

JobScheduler::JobScheduler(JobTable& table, QObject* parent) : QObject(parent), m_table(table) {}

void JobScheduler::registerWindow(const QString& FileKey, QObject* window) {
    // Keys are lower-cased on every path, so "A.flv" and "a.flv" name the same entry.
    m_working.insert(FileKey.toLower(), window);
}

void JobScheduler::unregisterWindow(const QString& FileKey, QObject* window) {
    const auto it = m_working.find(FileKey.toLower());
    if (it == m_working.end())
        return;
    // A window closing late must not take out the entry of a newer window with the same key.
    if (window && it.value() && it.value() != window)
        return;
    m_working.erase(it);
}

QObject* JobScheduler::workingForm(const QString& FileKey) const {
    return m_working.value(FileKey.toLower()).data();
}

int JobScheduler::workingCount() const {
    int n = 0;
    // A QPointer turns null when its window is destroyed, so an entry left behind by a window that
    // never unregistered is not counted.
    for (const QPointer<QObject>& w : m_working) {
        if (w)
            ++n;
    }
    return n;
}

void JobScheduler::DoNextJob() {
    // Example: with 3 simultaneous jobs, AllowedProcess is 2, so a slot is free while ProcessCount
    // is 0, 1 or 2.
    if (!slotFree())
        return;
    const int row = m_table.firstRowIn(JobState::Queued);
    // No slot is taken here; the window that the starter opens takes it.
    if (row < 0 || !m_startRow)
        return;
    m_startRow(row);
}
