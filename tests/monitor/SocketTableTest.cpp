#include "core/monitor/KeyedTextTable.h"
#include "core/monitor/MhSocketManager.h"

#include "tests/monitor/PrintQString.h"

#include <gtest/gtest.h>

TEST(KeyedTextTable, FirstValueWinsAndKeysIgnoreCase) {
    KeyedTextTable table;
    EXPECT_TRUE(table.add(QStringLiteral("Video/FLV"), QStringLiteral("flv")));
    EXPECT_FALSE(table.add(QStringLiteral("video/flv"), QStringLiteral("other")));
    EXPECT_EQ(table.value(QStringLiteral("VIDEO/flv")), QStringLiteral("flv"));
    EXPECT_EQ(table.value(QStringLiteral("missing")), QString());
    table.remove(QStringLiteral("video/FLV"));
    table.remove(QStringLiteral("missing"));
    EXPECT_EQ(table.size(), 0);
}

TEST(KeyedTextTable, ABoundedTableDropsTheOldestFirst) {
    KeyedTextTable table(3);
    auto key = [](int i) { return QStringLiteral("K%1").arg(i); };
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(table.add(key(i), QString::number(i)));
    EXPECT_EQ(table.size(), 3);
    EXPECT_FALSE(table.contains(key(1)));
    // A key removed and added again is the newest; its old place does not drop it.
    table.remove(key(2));
    EXPECT_TRUE(table.add(key(2), QStringLiteral("again")));
    EXPECT_TRUE(table.add(key(5), QStringLiteral("5")));
    EXPECT_EQ(table.size(), 3);
    EXPECT_FALSE(table.contains(key(3)));
    EXPECT_EQ(table.value(key(2)), QStringLiteral("again"));
    EXPECT_TRUE(table.contains(key(4)));
    EXPECT_TRUE(table.contains(key(5)));
    // Many adds and removes keep it within its bound.
    for (int i = 10; i < 10000; ++i) {
        table.add(key(i), QString::number(i));
        if (i % 2 == 0)
            table.remove(key(i));
    }
    EXPECT_LE(table.size(), 3);
    EXPECT_TRUE(table.contains(key(9999)));
}

TEST(MhSocketManager, FirstAddressAndHandleStay) {
    MhSocketManager sockets;
    const QString a = QStringLiteral("http://h/a");
    const QString b = QStringLiteral("http://h/b");
    sockets.AddSocketURL(7, a);
    sockets.AddSocketURL(7, b); // a second request on the socket
    sockets.AddSocketURL(8, a); // another socket asking for the same address
    sockets.AddSocketContentType(7, QStringLiteral("  video/mp4 "));
    sockets.AddSocketContentType(7, QStringLiteral("video/x-flv"));
    sockets.AddSocketContentType(9, QStringLiteral("audio/mpeg"));

    EXPECT_EQ(sockets.GetSocketURL(7), a);
    EXPECT_EQ(sockets.GetSocketURL(8), a);
    EXPECT_EQ(sockets.GetSocketURL(1234), QString());
    // The address keeps handle 7, whose first type stays.
    EXPECT_EQ(sockets.GetURLContentType(a), QStringLiteral("video/mp4"));
    // b was recorded for handle 7 too, so it sees that socket's type.
    EXPECT_EQ(sockets.GetURLContentType(b), QStringLiteral("video/mp4"));
    EXPECT_EQ(sockets.GetURLContentType(QStringLiteral("HTTP://H/A")), QStringLiteral("video/mp4"));
    EXPECT_EQ(sockets.GetURLContentType(QStringLiteral("http://h/none")), QString());
}

TEST(MhSocketManager, RemoveFreesTheHandle) {
    MhSocketManager sockets;
    const QString a = QStringLiteral("http://h/watch?v=1");
    sockets.AddSocketURL(0, a);
    sockets.AddSocketURL(0, QStringLiteral("http://h/later"));
    sockets.AddSocketContentType(0, QStringLiteral("video/x-flv\r\nServer"));
    EXPECT_EQ(sockets.GetURLContentType(a), QStringLiteral("video/x-flv\r\nServer"));

    sockets.RemoveSocketURL(a);
    sockets.RemoveSocketURL(a); // missing entries are skipped
    EXPECT_EQ(sockets.GetSocketURL(0), QString());
    EXPECT_EQ(sockets.GetURLContentType(a), QString());

    sockets.AddSocketURL(0, QStringLiteral("http://h/new"));
    sockets.AddSocketContentType(0, QStringLiteral("audio/mpeg"));
    EXPECT_EQ(sockets.GetSocketURL(0), QStringLiteral("http://h/new"));
    EXPECT_EQ(sockets.GetURLContentType(QStringLiteral("http://h/new")),
              QStringLiteral("audio/mpeg"));
    // The second address still points at handle 0 from before.
    EXPECT_EQ(sockets.GetURLContentType(QStringLiteral("http://h/later")),
              QStringLiteral("audio/mpeg"));
}
