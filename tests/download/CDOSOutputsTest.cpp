/*
 * Drives CDOSOutputs through /bin/sh children and checks what an owner sees: the ReceiveOutputs
 * chunks, the single CommandOver, the collected Outputs text, the exit status, and the critical
 * box raised through the user-message handler when a run cannot start. Recorder logs the signals
 * in the order they arrive. RunnerTest swaps in a handler that keeps every UserMessage and puts
 * the previous one back afterwards. runToEnd starts a run and spins the event loop until
 * CommandOver. Some tests reuse one runner for several runs, and Outputs and the exit fields then
 * describe the latest run.
 */
#include "core/transfer/CDOSOutputs.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Records the runner's events in the order they were raised.
struct Recorder {
    // Both lambdas append to the same events list, so a test can check where the end falls
    // relative to the chunks.
    explicit Recorder(CDOSOutputs& runner) {
        QObject::connect(&runner, &CDOSOutputs::ReceiveOutputs, [this](const QString& chunk) {
            chunks << chunk;
            events << QStringLiteral("chunk");
        });
        QObject::connect(&runner, &CDOSOutputs::CommandOver,
                         [this] { events << QStringLiteral("over"); });
    }
    // Chunk texts exactly as raised, including the empty chunk each run ends with.
    QStringList chunks;
    // One entry per signal, "chunk" or "over", in the order they were raised.
    QStringList events;
};

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler answers Ok at once, so a failing start never waits on a box, and it keeps
        // each message for the checks.
        m_previous = setUserMessageHandler([this](const UserMessage& m) {
            messages << m;
            return MessageAnswer::Ok;
        });
    }
    void TearDown() override { setUserMessageHandler(m_previous); }

    QList<UserMessage> messages;
    // The handler that was active before SetUp, restored by TearDown so later tests see no
    // captured handler.
    UserMessageHandler m_previous;
};

const QString sh = QStringLiteral("/bin/sh");

// Runs the child to its end as an owner does: Start, then events until CommandOver (none when
// the run cannot start).
void runToEnd(CDOSOutputs& runner, const std::function<bool()>& start) {
    // over is a local set only through this connection. The connection is removed before
    // returning, because a later run on the same runner would otherwise write through a dangling
    // reference.
    bool over = false;
    const QMetaObject::Connection watch =
        QObject::connect(&runner, &CDOSOutputs::CommandOver, [&] { over = true; });
    // A refused start raises no CommandOver, so nothing is waited for. A run that never ends fails
    // the expectation after 60 seconds instead of hanging the suite.
    if (start()) {
        EXPECT_TRUE(testsupport::waitFor([&] { return over; }, 60000));
    }
    QObject::disconnect(watch);
}

void runToEnd(CDOSOutputs& runner, const QString& program, const QStringList& arguments) {
    runToEnd(runner, [&] { return runner.Start(program, arguments); });
}

// With no text, Start runs whatever setCommand stored, as the display-text case shows. On a fresh
// runner the same call fails with the empty-command box.
void runToEnd(CDOSOutputs& runner, const QString& commandLine = QString()) {
    runToEnd(runner, [&] { return runner.Start(commandLine); });
}

TEST_F(RunnerTest, OutputArrivesInOrderedChunksEndingWithOneEmptyChunk) {
    struct Case {
        const char* script;
        QString expected;
    };
    // Builds "1\n2\n...400\n", the text seq prints, as the expected output.
    QString numbers;
    for (int i = 1; i <= 400; ++i)
        numbers += QString::number(i) + QLatin1Char('\n');
    const Case cases[] = {
        {"true", QString()},
        {"printf 'one line'", QStringLiteral("one line")},
        {"seq 1 400", numbers},
        {"echo out; echo err >&2; echo out2", QStringLiteral("out\nerr\nout2\n")},
        // A multi-byte character split between two chunks must come out whole.
        {"printf '%255s\\303\\251x' ''",
         QString(255, QLatin1Char(' ')) + QStringLiteral("\u00e9x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        CDOSOutputs runner;
        Recorder rec(runner);
        runToEnd(runner, sh, {QStringLiteral("-c"), QString::fromUtf8(c.script)});
        // There is at least one chunk and the end. Even the silent "true" case raises its one
        // empty chunk before CommandOver.
        ASSERT_GE(rec.events.size(), 2);
        EXPECT_EQ(rec.events.last(), QStringLiteral("over"));
        EXPECT_EQ(rec.events.count(QStringLiteral("over")), 1);
        EXPECT_TRUE(rec.chunks.last().isEmpty());
        EXPECT_EQ(rec.chunks.count(QString()), 1) << "only the last chunk is empty";
        for (const QString& chunk : rec.chunks)
            EXPECT_LE(chunk.toUtf8().size(), CDOSOutputs::ChunkBytes);
        // Joining the chunks must give Outputs exactly, so nothing was dropped or repeated between
        // the signals and the stored text.
        EXPECT_EQ(rec.chunks.join(QString()), runner.Outputs());
        EXPECT_EQ(runner.Outputs(), c.expected);
        EXPECT_TRUE(runner.exitedNormally());
        EXPECT_EQ(runner.exitCode(), 0);
        EXPECT_TRUE(messages.isEmpty());
    }
}

TEST_F(RunnerTest, ArgumentsReachTheChildUnchangedAndNeverThroughAShell) {
    CDOSOutputs runner;
    // "x" fills $0 of the -c script, so only the last three words reach "$@". Each comes back in
    // brackets untouched, showing that nothing split or expanded them.
    const QStringList args{QStringLiteral("-c"),      QStringLiteral("printf '[%s]' \"$@\""),
                           QStringLiteral("x"),       QStringLiteral("a b"),
                           QStringLiteral("q\"uote"), QStringLiteral("$(id);*")};
    runToEnd(runner, sh, args);
    EXPECT_EQ(runner.Outputs(), QStringLiteral("[a b][q\"uote][$(id);*]"));
    // The readable text splits back into the same words.
    EXPECT_EQ(QProcess::splitCommand(runner.CommandLine()), QStringList{sh} + args);

    // A plain text is split into words, not handed to a shell.
    runToEnd(runner, QStringLiteral("/bin/echo \"a  b\" $HOME;id"));
    // The two spaces inside the quotes survive, and $HOME;id stays literal. The text was split
    // into words by its quotes, with no variable expansion or command separator.
    EXPECT_EQ(runner.Outputs(), QStringLiteral("a  b $HOME;id\n"));

    // A display text is only shown: the argument vector still decides what runs.
    runner.setCommand(sh, {QStringLiteral("-c"), QStringLiteral("echo ran")},
                      QStringLiteral("avformat.dll -i \"a b.flv\" -y out.mp4"));
    runToEnd(runner);
    // CommandLine returns the display text verbatim, although sh -c "echo ran" is what actually
    // ran.
    EXPECT_EQ(runner.CommandLine(), QStringLiteral("avformat.dll -i \"a b.flv\" -y out.mp4"));
    EXPECT_EQ(runner.Outputs(), QStringLiteral("ran\n"));
}

TEST_F(RunnerTest, ExitStatusIsExposed) {
    CDOSOutputs runner;
    runToEnd(runner, sh, {QStringLiteral("-c"), QStringLiteral("exit 3")});
    // exit 3 counts as a normal exit: exitedNormally holds and the code is 3.
    EXPECT_TRUE(runner.exitedNormally());
    EXPECT_EQ(runner.exitCode(), 3);
    EXPECT_FALSE(runner.isRunning());
}

TEST_F(RunnerTest, FailuresToStartShowTheirBoxAndRaiseNothing) {
    struct Case {
        QString commandLine;
        QString message;
    };
    // Text of spaces only is not treated as empty. It gets the not-found box, unlike the empty
    // text.
    const Case cases[] = {
        {QString(), QStringLiteral("Command Line empty")},
        {QStringLiteral("/nonexistent/rtmp.dll -r x"), QStringLiteral("File or command not found")},
        {QStringLiteral("   "), QStringLiteral("File or command not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine.toStdString());
        messages.clear();
        CDOSOutputs runner;
        Recorder rec(runner);
        runToEnd(runner, c.commandLine);
        // A refused start raises no chunk and no CommandOver; the single critical box is its only
        // report.
        EXPECT_TRUE(rec.events.isEmpty());
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].text, c.message);
        EXPECT_EQ(messages[0].icon, MessageIcon::Critical);
    }
}

TEST_F(RunnerTest, EventsKeepRunningWhileTheChildIsSilent) {
    CDOSOutputs runner;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    // The child prints nothing for half a second. A 20 ms timer ticking at least five times shows
    // the wait keeps the event loop turning instead of blocking on the child.
    runToEnd(runner, sh, {QStringLiteral("-c"), QStringLiteral("sleep 0.5")});
    EXPECT_GE(ticks, 5);
}

TEST_F(RunnerTest, StopProcessEndsARunningChildAndIsHarmlessAfterwards) {
    CDOSOutputs runner;
    Recorder rec(runner);
    // The stop runs from the event loop 200 ms into the run, while the child is sleeping. Active
    // is already false when StopProcess returns.
    QTimer::singleShot(200, &runner, [&] {
        EXPECT_TRUE(runner.Active());
        runner.StopProcess();
        EXPECT_FALSE(runner.Active());
    });
    QElapsedTimer clock;
    clock.start();
    // exec makes sh become the sleep, so stopping the child ends the sleep itself. The 10-second
    // bound shows the 30-second sleep was cut short.
    runToEnd(runner, sh, {QStringLiteral("-c"), QStringLiteral("echo started; exec sleep 30")});
    EXPECT_LT(clock.elapsed(), 10000);
    ASSERT_GE(rec.events.size(), 2);
    EXPECT_EQ(rec.events.last(), QStringLiteral("over"));
    EXPECT_EQ(runner.Outputs(), QStringLiteral("started\n"));
    EXPECT_FALSE(runner.exitedNormally());

    const int before = rec.events.size();
    // A second stop on an ended run raises no further event.
    runner.StopProcess();
    EXPECT_EQ(rec.events.size(), before);

    // The instance runs again after a stop.
    runToEnd(runner, sh, {QStringLiteral("-c"), QStringLiteral("echo again")});
    EXPECT_EQ(runner.Outputs(), QStringLiteral("again\n"));
    EXPECT_TRUE(runner.exitedNormally());
}

// Start hands the run to the event loop: nothing of it is raised from inside the call.
TEST_F(RunnerTest, StartReturnsAtOnceAndTheEndIsASignal) {
    CDOSOutputs runner;
    Recorder rec(runner);
    // Start returns true as soon as the child is launched. Both echoes arrive only later, through
    // the event loop.
    ASSERT_TRUE(runner.Start(sh, {QStringLiteral("-c"), QStringLiteral("echo one; echo two")}));
    EXPECT_TRUE(runner.isRunning());
    EXPECT_TRUE(rec.events.isEmpty());
    // A second run on a busy instance is refused without a box.
    EXPECT_FALSE(runner.Start(sh, {QStringLiteral("-c"), QStringLiteral("echo other")}));
    ASSERT_TRUE(testsupport::waitFor([&] { return rec.events.contains(QStringLiteral("over")); }));
    EXPECT_EQ(rec.events.last(), QStringLiteral("over"));
    EXPECT_EQ(runner.Outputs(), QStringLiteral("one\ntwo\n"));
    EXPECT_FALSE(runner.isRunning());

    // A run that cannot start says so at once, and raises nothing later.
    rec.events.clear();
    EXPECT_FALSE(runner.Start(QStringLiteral("/nonexistent/avformat.dll -i x")));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, QStringLiteral("File or command not found"));
    // Spins events for 200 ms on a condition that never holds, giving any late signal the chance
    // to arrive.
    testsupport::waitFor([] { return false; }, 200);
    EXPECT_TRUE(rec.events.isEmpty());
}

TEST_F(RunnerTest, StopFromAnOutputHandlerEndsTheRun) {
    CDOSOutputs runner;
    Recorder rec(runner);
    // Qt calls slots in connection order, so the Recorder logs each chunk before this handler
    // calls StopProcess from inside the ReceiveOutputs emission.
    QObject::connect(&runner, &CDOSOutputs::ReceiveOutputs, &runner, [&](const QString& chunk) {
        if (chunk.contains(QLatin1String("tick")))
            runner.StopProcess();
    });
    runToEnd(runner, sh,
             {QStringLiteral("-c"), QStringLiteral("while :; do echo tick; sleep 0.05; done")});
    // The endless loop still ends with CommandOver last, so stopping from within a handler does
    // not lose the end signal.
    EXPECT_EQ(rec.events.last(), QStringLiteral("over"));
    EXPECT_FALSE(runner.isRunning());
}

} // namespace
