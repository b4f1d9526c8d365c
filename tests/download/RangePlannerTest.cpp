#include "core/transfer/RangePlanner.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The parts cover the file exactly once, in order, without gaps.
void expectTiled(const RangePlanner& plan) {
    qint64 at = 0;
    for (const RangePlanner::Part& p : plan.parts()) {
        EXPECT_EQ(p.begin, at);
        EXPECT_GT(p.end, p.begin);
        EXPECT_LE(p.done, p.end - p.begin);
        at = p.end;
    }
    EXPECT_EQ(at, plan.length());
}

TEST(RangePlanner, SplitsIntoEqualPartsOfAtLeastOneMiB) {
    struct Case {
        qint64 length;
        int connections;
        QList<qint64> begins;
    };
    const Case cases[] = {
        {16 * MiB, 4, {0, 4 * MiB, 8 * MiB, 12 * MiB}},
        {8 * MiB + 3, 4, {0, 2 * MiB, 4 * MiB, 6 * MiB}}, // the last part takes the rest
        {3 * MiB, 16, {0, MiB, 2 * MiB}},                 // no part under MiB
        {MiB / 2, 4, {0}},
        {64 * MiB, 1, {0}},
        {64 * MiB, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, " << c.connections);
        const RangePlanner plan(c.length, c.connections);
        QList<qint64> begins;
        for (const RangePlanner::Part& p : plan.parts())
            begins << p.begin;
        EXPECT_EQ(begins, c.begins);
        expectTiled(plan);
    }
    EXPECT_TRUE(RangePlanner(0, 4).parts().isEmpty());
}

TEST(RangePlanner, AFreeConnectionTakesAWaitingPartThenHalfOfTheLargestRest) {
    RangePlanner plan(16 * MiB, 2); // parts [0, 8) and [8, 16) MiB
    const int a = *plan.take();
    const int b = *plan.take();
    EXPECT_EQ(plan.part(a)->begin, 0);
    EXPECT_EQ(plan.part(b)->begin, 8 * MiB);

    // b is fast and done; a has 6 MiB left: b's connection takes the upper half of what a has
    // left, and a now ends where that half begins.
    EXPECT_EQ(plan.received(a, 2 * MiB), 2 * MiB);
    EXPECT_EQ(plan.received(b, 9 * MiB), 8 * MiB) << "never counted past the part's end";
    const int c = *plan.take();
    EXPECT_EQ(plan.part(c)->begin, 5 * MiB);
    EXPECT_EQ(plan.part(c)->end, 8 * MiB);
    EXPECT_EQ(plan.part(a)->end, 5 * MiB);
    EXPECT_EQ(plan.activeCount(), 3);
    expectTiled(plan);

    // A connection that fails leaves its part, with its bytes, to the next free connection.
    plan.received(c, MiB);
    plan.release(c);
    const int d = *plan.take();
    EXPECT_EQ(d, c);
    EXPECT_EQ(plan.part(d)->next(), 6 * MiB);

    // Parts too small to halve are not split: the last bytes stay with their connection.
    plan.received(a, 3 * MiB - MiB / 2);
    plan.received(d, 2 * MiB);
    EXPECT_FALSE(plan.take().has_value());
    plan.received(a, MiB / 2);
    EXPECT_TRUE(plan.complete());
    EXPECT_EQ(plan.doneBytes(), 16 * MiB);
    expectTiled(plan);
}

TEST(RangePlanner, SavedPartsResumeWhereTheyStopped) {
    RangePlanner plan(9 * MiB, 3);
    QList<RangePlanner::Part> saved = plan.parts();
    saved[0].done = 3 * MiB; // complete
    saved[1].done = MiB;
    saved[2].active = true; // nothing yet
    std::swap(saved[0], saved[2]);
    const RangePlanner resumed(saved);
    EXPECT_EQ(resumed.length(), 9 * MiB);
    EXPECT_EQ(resumed.doneBytes(), 4 * MiB);
    EXPECT_EQ(resumed.activeCount(), 0);
    expectTiled(resumed);
    RangePlanner again = resumed;
    const int first = *again.take();
    EXPECT_EQ(again.part(first)->next(), 4 * MiB) << "a complete part is not taken";
}

} // namespace
