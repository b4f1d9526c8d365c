#include "jobs/OfferRules.h"
#include "download/CQueueCurrency.h"
#include "jobs/FileNameFromURL.h"
#include "jobs/OfferRegistry.h"
#include "monitor/MhSocketManager.h"
#include "startup/Naming.h"

#include <gtest/gtest.h>

namespace {

ByteCount bytes(qint64 n) {
    return ByteCount::fromBytes(n);
}

// A ring of recent sizes on a clock the test moves by hand.
struct Ring {
    quint32 now = 100000;
    CQueueCurrency ring{[this] { return now; }};
    Ring() { ring.Create(3); }
};

TEST(JudgeFileSize, MinimumByTypeAndFilter) {
    struct Case {
        const char* url;
        bool filter;
        double seconds;
        double minimum;
    };
    const Case cases[] = {
        {"http://v.site.com/a/clip.flv", true, 8, 8 * 59733},
        {"http://v.site.com/a/song.mp3", true, 8, 8 * 7168},
        {"http://v.site.com/a/song.WMA", true, 8, 8 * 7168},
        {"http://v.site.com/a/song.mp3?x=1", true, 8, 8 * 59733},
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
        Ring r;
        EXPECT_FALSE(JudgeFileSize(bytes(atMinimum), url, c.filter, c.seconds, r.ring)) << c.url;
        EXPECT_TRUE(JudgeFileSize(bytes(atMinimum + 1), url, c.filter, c.seconds, r.ring)) << c.url;
    }
}

TEST(JudgeFileSize, UnknownSizeIsOfferedAndRepeatsAreSuppressedFor8Seconds) {
    Ring r;
    const QString url = QStringLiteral("http://v.site.com/a/clip.flv");
    EXPECT_TRUE(JudgeFileSize(ByteCount::unknown(), url, true, 8, r.ring));
    r.now += 7000;
    EXPECT_FALSE(JudgeFileSize(ByteCount::unknown(), url, true, 8, r.ring));
    // Another size is not a repeat.
    EXPECT_TRUE(JudgeFileSize(bytes(3000000), url, true, 8, r.ring));
    r.now += 100;
    EXPECT_FALSE(JudgeFileSize(bytes(3000000), url, true, 8, r.ring));
    // After a pause the same size is offered again.
    r.now += 8000;
    EXPECT_TRUE(JudgeFileSize(bytes(3000000), url, true, 8, r.ring));
    // A dropped size is not remembered.
    EXPECT_FALSE(JudgeFileSize(bytes(100), url, true, 8, r.ring));
    r.now += 9000;
    EXPECT_TRUE(JudgeFileSize(ByteCount::unknown(), url, true, 8, r.ring));
}

TEST(NameProposal, DerivedFromTheAddress) {
    MhSocketManager sockets;
    const QString queryAddress = QStringLiteral("http://v.site.com/get?id=42");
    sockets.AddSocketURL(7, queryAddress);
    sockets.AddSocketContentType(7, QStringLiteral("video/x-flv"));
    const QTime now(9, 8, 7);

    struct Case {
        QString address;
        QString fileName;
        QString extension;
        QString format;
        bool audioOnly;
    };
    const Case cases[] = {
        {QStringLiteral("http://www.korvala.com/v/holiday_video.flv"),
         QStringLiteral("korvala__video"), QStringLiteral("flv"),
         QStringLiteral("Original Format(No Conversion)(*.flv)"), false},
        {queryAddress, QStringLiteral("site__id=42"), QStringLiteral("flv"),
         QStringLiteral("Original Format(No Conversion)(*.flv)"), false},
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
        const NameProposal p = proposeName(c.address, FileNameFromURL(c.address, sockets), now);
        EXPECT_EQ(p.fileName, c.fileName) << qPrintable(c.address);
        EXPECT_EQ(p.extension, c.extension) << qPrintable(c.address);
        EXPECT_EQ(p.originalFormat, c.format) << qPrintable(c.address);
        EXPECT_EQ(p.audioOnly, c.audioOnly) << qPrintable(c.address);
    }
    // The recorded content type was used up by the naming.
    EXPECT_EQ(sockets.GetURLContentType(queryAddress), QString());
}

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
