/*
 * Tests JobTable as a model addressed by row key. It covers the column headers, key making, writes
 * by key, the first row in a given state, selection and removal, and the Status text that setState
 * derives. It also checks the enabled flags buttonStatesFor gives for each state. Each test builds
 * its own table and shares nothing with the others.
 */
#include "core/jobs/JobTable.h"
#include "core/jobs/JobButtonState.h"

#include <gtest/gtest.h>

namespace {

TEST(JobTable, HeadersKeepTheirTrailingBlanks) {
    JobTable table;
    // The eleven header strings are compared exactly as they stand, padding and spelling included.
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
    // makeKey puts the time after "Key" as hhmmss, so 14:05:09 gives "Key140509". While that key
    // is in the table it adds "_2", then "_3".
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
    // Writing Status through setText returns false. A Queued row still reads "Pending..." through
    // data at row 1.
    EXPECT_TRUE(table.setState(QStringLiteral("Key2"), JobState::Queued));
    // The Status is made from the state alone.
    EXPECT_FALSE(
        table.setText(QStringLiteral("Key2"), JobTable::Status, QStringLiteral("Finished! ")));
    EXPECT_TRUE(table.setName(QStringLiteral("Key1"), QStringLiteral("one.mp4")));
    EXPECT_EQ(table.text(QStringLiteral("Key1"), JobTable::Name), QStringLiteral("one.mp4"));
    EXPECT_EQ(table.data(table.index(1, JobTable::Status)).toString(),
              QStringLiteral("Pending..."));

    // Every write to a missing key returns false and emits no dataChanged. Reading text from a
    // missing key gives an empty string.
    int changed = 0;
    QObject::connect(&table, &JobTable::dataChanged, [&changed] { ++changed; });
    EXPECT_FALSE(table.setState(QStringLiteral("Gone"), JobState::Finished));
    EXPECT_FALSE(table.setText(QStringLiteral("Gone"), JobTable::Size, QStringLiteral("x")));
    EXPECT_FALSE(table.setName(QStringLiteral("Gone"), QStringLiteral("x")));
    EXPECT_FALSE(table.setNote(QStringLiteral("Gone"), QStringLiteral("x")));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(table.text(QStringLiteral("Gone"), JobTable::Name), QString());

    // A note is shown as the tooltip of the Speed column.
    EXPECT_TRUE(table.setNote(QStringLiteral("Key2"), QStringLiteral("Connection closed")));
    EXPECT_EQ(table.data(table.index(1, JobTable::Speed), Qt::ToolTipRole).toString(),
              QStringLiteral("Connection closed"));
}

TEST(JobTable, FirstPendingRowAndRemovalOfTheSelectedRow) {
    JobTable table;
    const struct {
        JobState state;
        int percent;
    } rows[] = {{JobState::Finished, UnknownPercent},
                {JobState::Queued, UnknownPercent},
                {JobState::Downloading, 4},
                {JobState::Queued, UnknownPercent}};
    // Each new row is selected as it is added, so selectedRow follows the loop index.
    for (int i = 0; i < 4; ++i) {
        const QString key = QStringLiteral("Key%1").arg(i);
        table.add(key, QStringLiteral("f%1.flv").arg(i));
        table.setState(key, rows[i].state, rows[i].percent);
        table.selectLast();
        EXPECT_EQ(table.selectedRow(), i);
    }
    // firstRowIn scans from the top and returns -1 when no row holds the state.
    EXPECT_EQ(table.firstRowIn(JobState::Queued), 1);
    EXPECT_EQ(table.firstRowIn(JobState::Downloading), 2);
    // percentAt returns the percentage that was passed to setState.
    EXPECT_EQ(table.percentAt(2), 4);
    EXPECT_EQ(table.firstRowIn(JobState::Converting), -1);

    // Removing row 1 clears the selection, so a second removeSelected returns false. The rows
    // below move up one place, which puts Key3 at row 2.
    table.select(1);
    EXPECT_TRUE(table.removeSelected());
    EXPECT_EQ(table.selectedRow(), -1);
    EXPECT_FALSE(table.removeSelected());
    EXPECT_EQ(table.count(), 3);
    EXPECT_EQ(table.firstRowIn(JobState::Queued), 2);
    EXPECT_EQ(table.keyAt(2), QStringLiteral("Key3"));
}

// The texts the job list and the state file show, byte for byte, with the change signal a view
// repaints on.
TEST(JobTable, StatusTextsAreMadeFromTheState) {
    // Only Downloading and Converting show a percentage, and UnknownPercent shows as "(unknown)".
    // Stopped and Failed share the text "Cancelled!".
    const struct {
        JobState state;
        int percent;
        const char* text;
    } cases[] = {
        {JobState::New, UnknownPercent, ""},
        {JobState::Queued, UnknownPercent, "Pending..."},
        {JobState::Connecting, UnknownPercent, "Connectting..."},
        {JobState::Preparing, UnknownPercent, "Preparing..."},
        {JobState::Downloading, 45, "Downloading (45%)"},
        {JobState::Downloading, 0, "Downloading (0%)"},
        {JobState::Downloading, UnknownPercent, "Downloading (unknown)"},
        {JobState::Converting, 100, "Converting (100%)"},
        {JobState::Finished, UnknownPercent, "Finished! "},
        {JobState::Stopped, UnknownPercent, "Cancelled!"},
        {JobState::Failed, UnknownPercent, "Cancelled!"},
        // A percentage belongs to a running step only.
        {JobState::Finished, 100, "Finished! "},
    };
    JobTable table;
    table.add(QStringLiteral("Key1"), QStringLiteral("a.flv"));
    EXPECT_EQ(table.state(QStringLiteral("Key1")), JobState::New);
    QStringList shown;
    // The slot also checks that every signal names the Status column.
    QObject::connect(&table, &JobTable::dataChanged, [&](const QModelIndex& at) {
        EXPECT_EQ(at.column(), int(JobTable::Status));
        shown << table.data(at).toString();
    });
    // Cases run in order on one row, so each is compared against the text the previous case left.
    // For example, Failed after Stopped keeps "Cancelled!" and expects no signal. Finished at 100
    // after Failed changes the text to "Finished! " and expects one signal.
    for (const auto& c : cases) {
        shown.clear();
        const QString before = table.text(QStringLiteral("Key1"), JobTable::Status);
        ASSERT_TRUE(table.setState(QStringLiteral("Key1"), c.state, c.percent));
        EXPECT_EQ(table.state(QStringLiteral("Key1")), c.state);
        EXPECT_EQ(table.text(QStringLiteral("Key1"), JobTable::Status), QLatin1String(c.text));
        EXPECT_EQ(statusText(c.state, c.percent), QLatin1String(c.text));
        // A view hears of a change of text, and of nothing else.
        EXPECT_EQ(shown, before == QLatin1String(c.text) ? QStringList()
                                                         : QStringList{QLatin1String(c.text)})
            << c.text;
    }
}

// Enabled flags in the order Start, Stop, Delete, Location (buttons), then Resume, Stop, Play,
// Delete, Location (menu).
constexpr JobButtonStates kRunning{false, true, true, true, false, true, false, true, false};
// kIdle and kCancelled differ only in menu Play and menu Location, which a Finished or Queued row
// offers and a Stopped or Failed row does not.
constexpr JobButtonStates kIdle{true, false, true, true, true, false, true, true, true};
constexpr JobButtonStates kCancelled{true, false, true, true, true, false, false, true, false};

// Every job at work in a window offers Stop, whether or not it shows a percentage.
TEST(JobButtonState, EveryState) {
    const struct {
        JobState state;
        JobButtonStates expected;
    } cases[] = {
        {JobState::New, kRunning},         {JobState::Queued, kIdle},
        {JobState::Connecting, kRunning},  {JobState::Preparing, kRunning},
        {JobState::Downloading, kRunning}, {JobState::Converting, kRunning},
        {JobState::Finished, kIdle},       {JobState::Stopped, kCancelled},
        {JobState::Failed, kCancelled},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buttonStatesFor(c.state), c.expected) << statusText(c.state).toStdString();
}

} // namespace
