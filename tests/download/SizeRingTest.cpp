#include "core/transfer/CQueueCurrency.h"
#include "core/transfer/SizeText.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

struct FakeClock {
    quint32 now = 1000;
    CQueueCurrency::Clock fn() {
        return [this] { return now; };
    }
};

TEST(CQueueCurrency, PushShiftsValuesAndPeekInsideRangeChangesNothing) {
    FakeClock clock;
    CQueueCurrency ring(clock.fn());
    EXPECT_EQ(ring.Peek(0), ByteCount()) << "a ring never created reads 0";
    ring.Create(3);
    for (int v : {5, 6, 7, 8})
        ring.Push(ByteCount::fromBytes(v));
    EXPECT_EQ(ring.Peek(1), ByteCount::fromBytes(6));
    EXPECT_EQ(ring.Peek(2), ByteCount::fromBytes(7));
    EXPECT_EQ(ring.Peek(3), ByteCount::fromBytes(8));
    // Reading inside the range did not move the read position: the first ring read is slot 1.
    EXPECT_EQ(ring.Peek(0), ByteCount::fromBytes(6));
    EXPECT_EQ(ring.Peek(4), ByteCount::fromBytes(7)) << "an index past n is a ring read";
}

TEST(CQueueCurrency, RingReadsWrapAndMeasureTimeSinceLastTouch) {
    FakeClock clock;
    CQueueCurrency ring(clock.fn());
    ring.Create(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ring.Peek(0), ByteCount());
    clock.now += 250;
    ring.Peek(0); // slot 1 again: back at the start after three reads
    EXPECT_EQ(ring.ElapsedTime(), 250);
    ring.Peek(0);
    ring.Peek(0);
    ring.Peek(0); // slot 1, read a moment ago
    EXPECT_EQ(ring.ElapsedTime(), 0);
}

TEST(CQueueCurrency, SuppressesTheSameSizeOnlyWithinTheWindow) {
    FakeClock clock;
    CQueueCurrency ring(clock.fn());
    ring.Create(3);
    const ByteCount size = ByteCount::fromBytes(5242880);
    EXPECT_FALSE(ring.SuppressRepeat(size));
    clock.now += 3000;
    EXPECT_TRUE(ring.SuppressRepeat(size)) << "offered 3 s ago";
    EXPECT_FALSE(ring.SuppressRepeat(ByteCount::fromBytes(1))) << "another size";
    clock.now += 9000;
    EXPECT_FALSE(ring.SuppressRepeat(size)) << "offered more than 8 s ago";
    EXPECT_FALSE(ring.SuppressRepeat(ByteCount::unknown()));
    EXPECT_TRUE(ring.SuppressRepeat(ByteCount::unknown()));
}

TEST(CQueueCurrency, TickWrapKeepsElapsedTimeSmall) {
    FakeClock clock;
    clock.now = 0xFFFFFF00u;
    CQueueCurrency ring(clock.fn());
    ring.Create(1);
    ring.Push(ByteCount::fromBytes(9));
    clock.now += 0x200; // wraps past zero
    EXPECT_TRUE(ring.SuppressRepeat(ByteCount::fromBytes(9)));
    EXPECT_EQ(ring.ElapsedTime(), 0x200);
}

TEST(SizeText, Texts) {
    EXPECT_EQ(sizeText(ByteCount::fromBytes(5242880)), QStringLiteral("5.00MB"));
    EXPECT_EQ(sizeText(ByteCount::fromBytes(0)), QStringLiteral("0.00MB"));
    EXPECT_EQ(fileSizeText(ByteCount::fromBytes(5242880)), QStringLiteral("File Size:5.00MB"));
    EXPECT_EQ(fileSizeText(ByteCount::unknown()), QStringLiteral("File Size:unknown"));
    EXPECT_EQ(percentText(ByteCount::fromBytes(125), ByteCount::fromBytes(1000)),
              QStringLiteral("13%"));
    EXPECT_EQ(percentText(ByteCount::fromBytes(1000), ByteCount::fromBytes(1000)),
              QStringLiteral("100%"));
    EXPECT_EQ(percentText(ByteCount::fromBytes(5), ByteCount()), QString());
    EXPECT_EQ(speedText(312), QStringLiteral("312KB/S"));
}

TEST(SizeText, DiskSpaceIsCutNotRounded) {
    const struct {
        double gb;
        const char* text;
    } cases[] = {
        {12.3456, "Disk Space:12.34GB"}, {12.999, "Disk Space:12.99GB"},
        {12.5, "Disk Space:12.5GB"},     {7.0, "Disk Space:7GB"},
        {0.29, "Disk Space:0.29GB"},     {0.0, "Disk Space:0GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diskSpaceText(c.gb), QLatin1String(c.text)) << c.gb;
}

TEST(ByteCount, FixedPointRounding) {
    EXPECT_EQ(ByteCount::fromDouble(1.23456789).raw(), 12346);
    EXPECT_EQ(ByteCount::fromDouble(1024.0 * 1.5).raw(), 15360000);
    EXPECT_EQ(ByteCount::fromDouble(2.5).wholeBytes(), 2);
    EXPECT_TRUE(ByteCount::fromDouble(-1).isUnknown());
}

} // namespace

// The size and disk texts are one fixed format: a point, no grouping, whatever the desktop's
// locale.
TEST(SizeText, IgnoreTheDesktopLocale) {
    const QLocale before;
    for (const char* name : {"en_US", "de_DE"}) {
        QLocale::setDefault(QLocale(QLatin1String(name)));
        EXPECT_EQ(sizeText(ByteCount::fromBytes(qint64(1536) * 1024 * 1024)),
                  QStringLiteral("1536.00MB"))
            << name;
        EXPECT_EQ(sizeText(ByteCount::fromBytes(1572864)), QStringLiteral("1.50MB")) << name;
        EXPECT_EQ(diskSpaceText(1234.5), QStringLiteral("Disk Space:1234.5GB")) << name;
    }
    QLocale::setDefault(before);
}
