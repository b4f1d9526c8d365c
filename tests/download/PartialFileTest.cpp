#include "core/transfer/PartialFile.h"
#include "tests/fixtures/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::TempDir;

namespace {

PartialFile::Record recordOf(qint64 kept) {
    return PartialFile::Record{
        QStringLiteral("http://127.0.0.1:9/a.flv?token=1"), "\"v1\"", 1000, {}, kept};
}

// Forty writes, each followed by a record of the bytes so far: more than the record's thread can
// sync at once, so that some are still queued when the caller goes on.
void writeRecorded(PartialFile& partial, const QString& target, bool readBack) {
    for (int i = 1; i <= 40; ++i) {
        ASSERT_EQ(partial.write("0123456789", 10), 10);
        ASSERT_TRUE(partial.writeRecord(recordOf(i * 10)));
        if (readBack) {
            ASSERT_EQ(PartialFile::readRecord(target), recordOf(i * 10)) << i;
        }
    }
}

QStringList filesIn(const TempDir& dir) {
    return QDir(dir.path()).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Records are synced and written on a thread of their own; the program must still see the
// newest at once, and the disk must end with the newest, whole, and nothing else beside it.
TEST(PartialFileRecords, TheNewestIsReadAtOnceAndLandsLast) {
    TempDir dir;
    const QString target = dir.file(QStringLiteral("a.flv"));
    PartialFile partial(target);
    ASSERT_TRUE(partial.open());
    writeRecorded(partial, target, true);
    partial.close();
    PartialFile::waitForRecords();
    EXPECT_EQ(PartialFile::readRecord(target), recordOf(400));
    EXPECT_EQ(filesIn(dir),
              (QStringList{QStringLiteral("a.flv.part"), QStringLiteral("a.flv.part.info")}));
    // The address may carry a token of the user's session.
    EXPECT_EQ(QFileInfo(PartialFile::recordPath(target)).permissions() & 0x00FF, 0);
}

// A record still on its way when the transfer ends must not appear beside the finished file, nor
// beside nothing after a discard.
TEST(PartialFileRecords, QueuedRecordsAreVoidAfterTheEnd) {
    enum class End { Commit, Discard, Remove };
    for (const End end : {End::Commit, End::Discard, End::Remove}) {
        TempDir dir;
        const QString target = dir.file(QStringLiteral("a.flv"));
        {
            PartialFile partial(target);
            ASSERT_TRUE(partial.open());
            writeRecorded(partial, target, false);
            if (end == End::Commit)
                ASSERT_TRUE(partial.commit());
            else if (end == End::Discard)
                partial.discard();
            else
                PartialFile::remove(target);
        }
        EXPECT_FALSE(PartialFile::readRecord(target).has_value()) << int(end);
        PartialFile::waitForRecords();
        EXPECT_FALSE(PartialFile::readRecord(target).has_value()) << int(end);
        const QStringList expected =
            end == End::Commit ? QStringList{QStringLiteral("a.flv")} : QStringList{};
        EXPECT_EQ(filesIn(dir), expected) << int(end);
    }
}
