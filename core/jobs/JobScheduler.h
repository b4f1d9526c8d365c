#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class JobTable;

// The job slots and the running-job registry of the main window. A job window takes a slot in
// its start step and gives it back exactly once when its job leaves the running state.
class JobScheduler : public QObject {
    Q_OBJECT

public:
    explicit JobScheduler(JobTable& table, QObject* parent = nullptr);

    JobTable& table() const { return m_table; }

    // Slots taken.
    qint16 ProcessCount = 0;
    // "Max simultaneous jobs" minus one; 1 until the settings are first applied.
    qint16 AllowedProcess = 1;

    bool slotFree() const { return ProcessCount <= AllowedProcess; }
    void takeSlot() { ++ProcessCount; }
    void releaseSlot() { --ProcessCount; }

    // WorkingForms: the job windows that hold a slot, by FileKey (letter case ignored). Adding
    // a key that is present replaces its window. Removing a missing key does nothing.
    void registerWindow(const QString& FileKey, QObject* window);
    void unregisterWindow(const QString& FileKey, QObject* window = nullptr);
    QObject* workingForm(const QString& FileKey) const;
    int workingCount() const;

    // How a row is started again in a new, hidden job window; installed by the main window.
    void setRowStarter(std::function<void(int row)> starter) { m_startRow = std::move(starter); }
    // Starts the row again in a new, hidden job window, which takes a slot or leaves it pending.
    void startRow(int row) {
        if (m_startRow)
            m_startRow(row);
    }

    // Starts the first waiting row from the top when a slot is free; one job per call.
    void DoNextJob();

private:
    JobTable& m_table;
    QHash<QString, QPointer<QObject>> m_working;
    std::function<void(int row)> m_startRow;
};
