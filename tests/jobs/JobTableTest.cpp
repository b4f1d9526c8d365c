#include "jobcore/JobTable.h"
#include "jobs/JobButtonState.h"

#include <gtest/gtest.h>

namespace {

TEST(JobTable, HeadersKeepTheirTrailingBlanks) {
    JobTable table;
    ASSERT_EQ(table.columnCount(), 11);
    const QStringList expected = {QStringLiteral("Name               "),
                                  QStringLiteral("Size"),
                                  QStringLiteral("Completed"),
                                  QStringLiteral("Status                                        "),
                                  QStringLiteral("Speed"),
                                  QStringLiteral("Path"),
                                  QStringLiteral("URL"),
                                  QStringLiteral("OrignalName"),
                                  QStringLiteral("ConvertType"),
                                  QStringLiteral("ActionType"),
                                  QStringLiteral("SizeSave")};
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ(table.headerData(c, Qt::Horizontal).toString(), expected[c]) << c;
}

TEST(JobTable, KeysAreUniqueWithinTheSameSecond) {
    JobTable table;
    const QTime t(14, 5, 9);
    const QString first = table.makeKey(t);
    EXPECT_EQ(first, QStringLiteral("Key140509"));
    ASSERT_TRUE(table.add(first, QStringLiteral("a.flv")));
    const QString second = table.makeKey(t);
    EXPECT_EQ(second, QStringLiteral("Key140509_2"));
    ASSERT_TRUE(table.add(second, QStringLiteral("b.flv")));
    EXPECT_EQ(table.makeKey(t), QStringLiteral("Key140509_3"));
    // A key that is present cannot be added twice, whatever its letter case.
    EXPECT_FALSE(table.add(QStringLiteral("KEY140509"), QStringLiteral("c.flv")));
    EXPECT_EQ(table.count(), 2);
}

TEST(JobTable, ColumnsByKeyAndWritesToMissingKeysAreSkipped) {
    JobTable table;
    table.add(QStringLiteral("Key1"), QStringLiteral("one.flv"));
    table.add(QStringLiteral("Key2"), QStringLiteral("two.flv"));
    EXPECT_TRUE(
        table.setText(QStringLiteral("Key2"), JobTable::Status, QStringLiteral("Pending...")));
    EXPECT_TRUE(table.setName(QStringLiteral("Key1"), QStringLiteral("one.mp4")));
    EXPECT_EQ(table.text(QStringLiteral("Key1"), JobTable::Name), QStringLiteral("one.mp4"));
    EXPECT_EQ(table.data(table.index(1, JobTable::Status)).toString(),
              QStringLiteral("Pending..."));

    int changed = 0;
    QObject::connect(&table, &JobTable::dataChanged, [&changed] { ++changed; });
    EXPECT_FALSE(table.setText(QStringLiteral("Gone"), JobTable::Status, QStringLiteral("x")));
    EXPECT_FALSE(table.setName(QStringLiteral("Gone"), QStringLiteral("x")));
    EXPECT_FALSE(table.setNote(QStringLiteral("Gone"), QStringLiteral("x")));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(table.text(QStringLiteral("Gone"), JobTable::Name), QString());

    EXPECT_TRUE(table.setNote(QStringLiteral("Key2"), QStringLiteral("Connection closed")));
    EXPECT_EQ(table.data(table.index(1, JobTable::Speed), Qt::ToolTipRole).toString(),
              QStringLiteral("Connection closed"));
}

TEST(JobTable, FirstPendingRowAndRemovalOfTheSelectedRow) {
    JobTable table;
    const QStringList statuses = {QStringLiteral("Finished! "), QStringLiteral("Pending..."),
                                  QStringLiteral("Downloading (4%)"), QStringLiteral("Pending...")};
    for (int i = 0; i < statuses.size(); ++i) {
        const QString key = QStringLiteral("Key%1").arg(i);
        table.add(key, QStringLiteral("f%1.flv").arg(i));
        table.setText(key, JobTable::Status, statuses[i]);
        table.selectLast();
        EXPECT_EQ(table.selectedRow(), i);
    }
    EXPECT_EQ(table.firstRowWithStatus(QStringLiteral("Pending")), 1);
    EXPECT_EQ(table.firstRowWithStatus(QStringLiteral("%")), 2);
    EXPECT_EQ(table.firstRowWithStatus(QStringLiteral("pending")), -1);

    table.select(1);
    EXPECT_TRUE(table.removeSelected());
    EXPECT_EQ(table.selectedRow(), -1);
    EXPECT_FALSE(table.removeSelected());
    EXPECT_EQ(table.count(), 3);
    EXPECT_EQ(table.firstRowWithStatus(QStringLiteral("Pending")), 2);
    EXPECT_EQ(table.keyAt(2), QStringLiteral("Key3"));
}

// Enabled flags in the order Start, Stop, Delete, Location (buttons), then Resume, Stop, Play,
// Delete, Location (menu).
struct ButtonCase {
    const char* status;
    JobButtonStates expected;
};

constexpr JobButtonStates kRunning{false, true, true, true, false, true, false, true, false};
constexpr JobButtonStates kIdle{true, false, true, true, true, false, true, true, true};
constexpr JobButtonStates kCancelled{true, false, true, true, true, false, false, true, false};

TEST(JobButtonState, EveryStatusText) {
    const ButtonCase cases[] = {
        {"", kRunning},
        {"   ", kRunning},
        {"Pending...", kIdle},
        {"Connectting...", kIdle},
        {"Downloading (45%)", kRunning},
        {"Downloading (unknown)", kRunning},
        {"Preparing...", kIdle},
        {"Converting (46%)", kRunning},
        {"Converting (100%)", kRunning},
        {"Finished! ", kIdle},
        {"Cancelled!", kCancelled},
        {"Cancelled! ", kIdle}, // only the exact text counts as stopped
    };
    for (const ButtonCase& c : cases) {
        const QString status = QString::fromLatin1(c.status);
        EXPECT_EQ(buttonStatesFor(status), c.expected) << c.status;
    }
}

} // namespace
