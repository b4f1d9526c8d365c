/*
 * Tests the offer rules that need no network. minimumOfferSize and JudgeFileSize are tested
 * against a RecentOffers memory driven by a hand-moved clock. proposeName is tested with
 * FileNameFromURL and an MhSocketManager holding recorded content types. OfferRegistry keeps one
 * address per window key. JudgeFileSize returns whether to offer. The tests show that a recent
 * offer suppresses both the same address and the same size, and that a suppressed repeat keeps the
 * suppression alive.
 */
#include "core/monitor/OfferRules.h"
#include "core/monitor/FileNameFromURL.h"
#include "core/monitor/MhSocketManager.h"
#include "core/monitor/OfferRegistry.h"
#include "core/settings/Naming.h"

#include <gtest/gtest.h>

namespace {

ByteCount bytes(qint64 n) {
    return ByteCount::fromBytes(n);
}

// What was offered lately, on a clock the test moves by hand.
struct Ring {
    // The clock is in milliseconds and starts at 100000. The lambda captures `this`, so the ring
    // always reads the `now` of the Ring it was built in, and moving `r.now` moves the ring's
    // clock.
    qint64 now = 100000;
    RecentOffers ring{[this] { return now; }};
};

TEST(JudgeFileSize, MinimumByTypeAndFilter) {
    struct Case {
        const char* url;
        bool filter;
        double seconds;
        double minimum;
    };
    // With the filter on, the minimum is seconds times a per-type rate: 59733 for .flv and 7168
    // for .mp3 and .wma. The type comes from the path's extension, without regard to case, and
    // never from the query. With the filter off, the minimum is 204800 whatever the type or
    // seconds.
    const Case cases[] = {
        {"http://v.site.com/a/clip.flv", true, 8, 8 * 59733},
        {"http://v.site.com/a/song.mp3", true, 8, 8 * 7168},
        {"http://v.site.com/a/song.WMA", true, 8, 8 * 7168},
        {"http://v.site.com/a/song.mp3?x=1", true, 8, 8 * 7168},
        {"http://v.site.com/a/clip.flv?f=song.mp3", true, 8, 8 * 59733},
        {"http://v.site.com/a/song.mp3", true, 20, 20 * 7168},
        {"http://v.site.com/a/clip.flv", true, 1.5, 89599.5},
        {"http://v.site.com/a/clip.flv", false, 8, 204800},
        {"http://v.site.com/a/song.mp3", false, 8, 204800},
    };
    for (const Case& c : cases) {
        const QString url = QString::fromLatin1(c.url);
        EXPECT_EQ(minimumOfferSize(url, c.filter, c.seconds), ByteCount::fromDouble(c.minimum))
            << c.url;
        // Exactly the minimum (or the whole bytes below it) is dropped, one byte more is offered.
        const auto atMinimum = static_cast<qint64>(c.minimum);
        // A fresh ring per case stops an earlier case's offer from suppressing a later case of the
        // same size.
        Ring r;
        EXPECT_FALSE(JudgeFileSize(bytes(atMinimum), url, c.filter, c.seconds, r.ring)) << c.url;
        EXPECT_TRUE(JudgeFileSize(bytes(atMinimum + 1), url, c.filter, c.seconds, r.ring)) << c.url;
    }
}

TEST(JudgeFileSize, UnknownSizeIsOfferedAndRepeatsAreSuppressedFor8Seconds) {
    Ring r;
    const QString rtmp1 = QStringLiteral("rtmp://v.site.com/vod/one");
    const QString rtmp2 = QStringLiteral("rtmp://v.site.com/vod/two");
    EXPECT_TRUE(JudgeFileSize(ByteCount::unknown(), rtmp1, true, 8, r.ring));
    // At 7 seconds after the rtmp1 offer, rtmp2 has the same unknown size, so it counts as a
    // repeat despite its different address.
    r.now += 7000;
    EXPECT_FALSE(JudgeFileSize(ByteCount::unknown(), rtmp2, true, 8, r.ring));
    // Repeats that keep coming stay suppressed.
    for (int i = 0; i < 3; ++i) {
        // The clock reaches 113000, 119000 and 125000. That is well past 8 seconds after the first
        // offer, yet each attempt is still suppressed, so each suppressed repeat renews the
        // window.
        r.now += 6000;
        EXPECT_FALSE(JudgeFileSize(ByteCount::unknown(), rtmp1, true, 8, r.ring));
    }
    // Another size at another address is not a repeat.
    const QString url = QStringLiteral("http://v.site.com/a/clip.flv");
    EXPECT_TRUE(JudgeFileSize(bytes(3000000), url, true, 8, r.ring));
    r.now += 100;
    EXPECT_FALSE(JudgeFileSize(bytes(3000000), url + QStringLiteral("?sig=2"), true, 8, r.ring));
    // After a pause the same size is offered again.
    r.now += 8000;
    EXPECT_TRUE(JudgeFileSize(bytes(3000000), url, true, 8, r.ring));
    // A dropped size is not remembered.
    EXPECT_FALSE(JudgeFileSize(bytes(100), url, true, 8, r.ring));
    // 17 seconds after rtmp1 was last seen, at 125000, the unknown size is offered again.
    r.now += 9000;
    EXPECT_TRUE(JudgeFileSize(ByteCount::unknown(), rtmp1, true, 8, r.ring));
}

TEST(JudgeFileSize, AnAddressOfferedWithinTheWindowIsNotOfferedAgainWhateverCameBetween) {
    Ring r;
    auto address = [](int i) { return QStringLiteral("https://cdn.site.com/v/%1.mp4").arg(i); };
    // Many offers between an address and its repeat, and the repeat with another size (the
    // server's answer for a file being written, say).
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(JudgeFileSize(bytes(1000000 + i), address(i), true, 8, r.ring)) << i;
    // All 50 repeats fall 5 seconds after their offers. The second attempt shows that address
    // suppression holds even when the reported size has changed.
    r.now += 5000;
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(JudgeFileSize(bytes(1000000 + i), address(i), true, 8, r.ring)) << i;
        EXPECT_FALSE(JudgeFileSize(bytes(5000000 + i), address(i), true, 8, r.ring)) << i;
    }
    // 8 seconds after the suppressed repeats, address(0) is offered again.
    r.now += 8000;
    EXPECT_TRUE(JudgeFileSize(bytes(1000000), address(0), true, 8, r.ring));
}

TEST(JudgeFileSize, WhatIsRememberedIsBounded) {
    Ring r;
    // The clock never moves in this test, so anything forgotten was dropped by capacity, not by
    // age.
    const qsizetype n = RecentOffers::kCapacity + 500;
    for (qsizetype i = 0; i < n; ++i) {
        const QString address = QStringLiteral("https://cdn.site.com/v/%1.mp4").arg(i);
        EXPECT_TRUE(JudgeFileSize(bytes(1000000 + i), address, true, 8, r.ring));
    }
    // The address and size memories are both capped at kCapacity entries.
    EXPECT_EQ(r.ring.addressCount(), RecentOffers::kCapacity);
    EXPECT_EQ(r.ring.sizeCount(), RecentOffers::kCapacity);
    // The newest are kept, the oldest went first.
    EXPECT_FALSE(JudgeFileSize(bytes(1000000 + n - 1),
                               QStringLiteral("https://cdn.site.com/v/%1.mp4").arg(n - 1), true, 8,
                               r.ring));
    // Address 0 and size 1000000 were the first entries and have been evicted, so they count as
    // new.
    EXPECT_TRUE(JudgeFileSize(bytes(1000000), QStringLiteral("https://cdn.site.com/v/0.mp4"), true,
                              8, r.ring));
}

TEST(NameProposal, DerivedFromTheAddress) {
    MhSocketManager sockets;
    const QString queryAddress = QStringLiteral("http://v.site.com/get?id=42");
    sockets.AddSocketURL(7, queryAddress);
    sockets.AddSocketContentType(7, QStringLiteral("video/x-flv"));
    const QString signedStream = QStringLiteral("https://cdn.korvala.com/s/v123?token=abc&exp=9");
    sockets.AddSocketURL(8, signedStream);
    sockets.AddSocketContentType(8, QStringLiteral("video/mp4"));
    // A fixed time makes clock-based names repeatable. For example, "watch?v=1" has no usable name
    // or recorded type, so it gets "site_090807" from 09:08:07, with the type "flv".
    const QTime now(9, 8, 7);

    struct Case {
        QString address;
        QString fileName;
        QString extension;
        QString format;
        bool audioOnly;
    };
    // In the "get?id=42" case, "flv" comes from the video/x-flv content type recorded for socket 7
    // under that address. In "tune.mp3?sig=x.flv", the path's "mp3" wins over the query's ".flv".
    // The .mp3 and .wma cases are marked audio-only.
    const Case cases[] = {
        {QStringLiteral("http://www.korvala.com/v/holiday_video.flv"),
         QStringLiteral("korvala__video"), QStringLiteral("flv"),
         QStringLiteral("Original Format(No Conversion)(*.flv)"), false},
        {queryAddress, QStringLiteral("site_get"), QStringLiteral("flv"),
         QStringLiteral("Original Format(No Conversion)(*.flv)"), false},
        // Signed addresses: the type is the path's, else the content type's; the name the last
        // path segment's (its last 10 characters, as for any long name).
        {QStringLiteral("https://cdn.korvala.com/v/holiday.mp4?token=abc123&exp=99"),
         QStringLiteral("korvala_oliday"), QStringLiteral("mp4"),
         QStringLiteral("Original Format(No Conversion)(*.mp4)"), false},
        {QStringLiteral("https://cdn.korvala.com/m/tune.mp3?sig=x.flv"),
         QStringLiteral("korvala_tune"), QStringLiteral("mp3"),
         QStringLiteral("Original Format(No Conversion)(*.mp3)"), true},
        {signedStream, QStringLiteral("korvala_v123"), QStringLiteral("mp4"),
         QStringLiteral("Original Format(No Conversion)(*.mp4)"), false},
        {QStringLiteral("http://v.site.com/watch?v=1"), QStringLiteral("site_090807"),
         QStringLiteral("flv"), QStringLiteral("Original Format(No Conversion)(*.flv)"), false},
        {QStringLiteral("http://site.com/a.mp4"), QStringLiteral("_a"), QStringLiteral("mp4"),
         QStringLiteral("Original Format(No Conversion)(*.mp4)"), false},
        {QStringLiteral("http://a.b.c/SONG.MP3"), QStringLiteral("b_SONG"), QStringLiteral("mp3"),
         QStringLiteral("Original Format(No Conversion)(*.mp3)"), true},
        {QStringLiteral("http://a.b.c/x/tune.wma"), QStringLiteral("b_tune"), QStringLiteral("wma"),
         QStringLiteral("Original Format(No Conversion)(*.wma)"), true},
    };
    for (const Case& c : cases) {
        // FileNameFromURL consults the socket manager for a recorded content type. Its result goes
        // to proposeName together with the address and the fixed time.
        const NameProposal p = proposeName(c.address, FileNameFromURL(c.address, sockets), now);
        EXPECT_EQ(p.fileName, c.fileName) << qPrintable(c.address);
        EXPECT_EQ(p.extension, c.extension) << qPrintable(c.address);
        EXPECT_EQ(p.originalFormat, c.format) << qPrintable(c.address);
        EXPECT_EQ(p.audioOnly, c.audioOnly) << qPrintable(c.address);
    }
    // The recorded content type was used up by the naming.
    EXPECT_EQ(sockets.GetURLContentType(queryAddress), QString());
}

// keyFor(5178) builds the key "Key5178". Adding twice under one window keeps the first address.
// containsUrl matches the whole text exactly, case included. Removing an unknown window (9)
// changes nothing, so one window remains.
TEST(OfferRegistry, AddressesOnOfferByWindow) {
    OfferRegistry offers;
    EXPECT_EQ(OfferRegistry::keyFor(5178), QStringLiteral("Key5178"));
    offers.add(1, QStringLiteral("http://a/x.flv"));
    offers.add(1, QStringLiteral("http://a/y.flv")); // the first value of a key stays
    offers.add(2, QStringLiteral("http://a/z.flv"));
    EXPECT_TRUE(offers.containsUrl(QStringLiteral("http://a/x.flv")));
    EXPECT_FALSE(offers.containsUrl(QStringLiteral("http://a/y.flv")));
    EXPECT_FALSE(offers.containsUrl(QStringLiteral("http://A/x.flv")));
    offers.remove(1);
    offers.remove(9);
    EXPECT_FALSE(offers.containsUrl(QStringLiteral("http://a/x.flv")));
    EXPECT_EQ(offers.count(), 1);
}

} // namespace
