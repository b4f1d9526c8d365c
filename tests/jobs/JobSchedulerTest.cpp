/*
 * Tests the scheduler against a bare table, with no windows or network. The row starter callback
 * only records the row that DoNextJob hands it. Plain QObjects are registered by key in place of
 * job windows.
 */
#include "core/jobs/JobScheduler.h"
#include "core/jobs/JobTable.h"

#include <gtest/gtest.h>

namespace {

TEST(JobScheduler, DoNextJobStartsTheUpperPendingRowOnlyWhenASlotIsFree) {
    JobTable table;
    JobScheduler scheduler(table);
    scheduler.AllowedProcess = 0; // one job at a time
    QList<int> started;
    scheduler.setRowStarter([&](int row) { started.append(row); });
    const QList<JobState> states = {JobState::Finished, JobState::Queued, JobState::Queued};
    for (int i = 0; i < states.size(); ++i) {
        table.add(QStringLiteral("Key%1").arg(i), QStringLiteral("f.flv"));
        table.setState(QStringLiteral("Key%1").arg(i), states[i]);
    }
    // Holding the only slot by hand makes DoNextJob start nothing. Once the slot is released it
    // picks row 1, the upper of the two Queued rows, and passes over the Finished row 0.
    scheduler.takeSlot();
    scheduler.DoNextJob();
    EXPECT_TRUE(started.isEmpty());
    scheduler.releaseSlot();
    scheduler.DoNextJob();
    EXPECT_EQ(started, QList<int>{1});
}

TEST(JobScheduler, WorkingFormsByKey) {
    JobTable table;
    JobScheduler scheduler(table);
    QObject first;
    auto* second = new QObject;
    scheduler.registerWindow(QStringLiteral("Key1"), &first);
    // Keys match regardless of letter case, so "KEY1" replaces the "Key1" entry and "key1" finds
    // it.
    scheduler.registerWindow(QStringLiteral("KEY1"), second); // replaces
    EXPECT_EQ(scheduler.workingForm(QStringLiteral("key1")), second);
    // A window that was replaced does not take the newer entry out when it closes.
    scheduler.unregisterWindow(QStringLiteral("Key1"), &first);
    EXPECT_EQ(scheduler.workingForm(QStringLiteral("Key1")), second);
    // Deleting the registered window empties its entry: workingForm gives null and workingCount
    // falls to 0.
    delete second;
    EXPECT_EQ(scheduler.workingForm(QStringLiteral("Key1")), nullptr);
    EXPECT_EQ(scheduler.workingCount(), 0);
    // Unregistering a key that is already empty or was never added must go through without effect.
    scheduler.unregisterWindow(QStringLiteral("Key1"));
    scheduler.unregisterWindow(QStringLiteral("Missing"));
}

} // namespace
