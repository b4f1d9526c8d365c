/*
 * Tests cInifile, whose Path, Section, Key and Default fields pick one value that Value() reads
 * and setValue() writes, while Success(), LastReturnCode() and LastError() report on the last
 * write. Each test gets a fixture pointing every object at one setting.ini in a fresh TempDir, so
 * tests share no file. Reads match section and key names without regard to case and trim values.
 * Writes change only their own line, replace the file by a rename, and on failure leave both file
 * and value as they were.
 */
#include "core/settings/cInifile.h"
#include "tests/fixtures/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::TempDir;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // Default is left as constructed, so tests that expect a fallback set it themselves.
    cInifile ini(const QString& section, const QString& key) const {
        cInifile i;
        i.Path = dir.file(QStringLiteral("setting.ini"));
        i.Section = section;
        i.Key = key;
        return i;
    }
    QByteArray content() const { return dir.read(QStringLiteral("setting.ini")); }
    // A failed ASSERT inside this void helper returns only from the helper, not from the calling
    // test.
    void setContent(const QByteArray& bytes) const {
        ASSERT_TRUE(dir.write(QStringLiteral("setting.ini"), bytes));
    }

    TempDir dir;
};

TEST_F(IniFileTest, ReadsSectionsAndKeysWithoutRegardToCaseAndTrimsValues) {
    // Trace: "[ general ]" matches "General" despite its spaces; "  0  " reads back as "0"; the
    // quotes around "  a b  " keep the inner spaces and are themselves dropped.
    setContent("; settings\n"
               "Orphan=outside\n"
               "[ general ]\n"
               "  Enable VIDEO monitor engine =  0  \n"
               "quoted=\"  a b  \"\n"
               "[Monitor]\n"
               "FileSize=12\n"
               "[GENERAL]\n"
               "Later=ignored\n"
               "[\xc3\x84rger]\n"
               "Schl\xc3\xbcssel=\xc3\xa9t\xc3\xa9\n");
    EXPECT_EQ(ini(QStringLiteral("General"), QStringLiteral("enable video monitor engine")).Value(),
              QStringLiteral("0"));
    EXPECT_EQ(ini(QStringLiteral("general"), QStringLiteral("QUOTED")).Value(),
              QStringLiteral("  a b  "));
    EXPECT_EQ(ini(QStringLiteral("monitor"), QStringLiteral("filesize")).Value(),
              QStringLiteral("12"));

    // Names beyond ASCII fold as well.
    EXPECT_EQ(ini(QStringLiteral("\u00e4RGER"), QStringLiteral("SCHL\u00dcSSEL")).Value(),
              QStringLiteral("\u00e9t\u00e9"));

    // Only the first section of a name counts, and keys before any section belong to none.
    cInifile later = ini(QStringLiteral("General"), QStringLiteral("Later"));
    // Later sits in a second [GENERAL] block, so it is not found and the default comes back.
    later.Default = QStringLiteral("missing");
    EXPECT_EQ(later.Value(), QStringLiteral("missing"));
    cInifile orphan = ini(QStringLiteral("General"), QStringLiteral("Orphan"));
    // Orphan comes before any section header; with no Default set, the result is an empty QString.
    EXPECT_EQ(orphan.Value(), QString());
}

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefault) {
    // The default is checked three ways: no file yet, a file without the key, and a section that
    // does not exist.
    cInifile i = ini(QStringLiteral("General"), QStringLiteral("RunDay"));
    i.Default = QStringLiteral("none");
    EXPECT_EQ(i.Value(), QStringLiteral("none"));
    setContent("[General]\nOther=1\n");
    EXPECT_EQ(i.Value(), QStringLiteral("none"));
    i.Section = QStringLiteral("Download");
    EXPECT_EQ(i.Value(), QStringLiteral("none"));
}

TEST_F(IniFileTest, WriteChangesOnlyItsKeyAndKeepsEveryOtherLine) {
    const QByteArray before = "; written by hand\r\n"
                              "[General]\r\n"
                              "  enable video monitor engine = 1\r\n"
                              "Unknown key=stays\r\n"
                              "\r\n"
                              "# not a comment here, just a line\r\n"
                              "[Monitor]\r\n"
                              "FileSize=8";
    setContent(before);
    cInifile i = ini(QStringLiteral("GENERAL"), QStringLiteral("Enable video monitor engine"));
    i.setValue(QStringLiteral("0"));
    ASSERT_TRUE(i.Success());
    // On success the return code is nonzero; the read-only test below shows it is zero on failure.
    EXPECT_NE(i.LastReturnCode(), 0);
    QByteArray expected = before;
    // The rewritten line loses its leading spaces and the spaces around '=', but keeps the CRLF
    // break.
    expected.replace("  enable video monitor engine = 1", "enable video monitor engine=0");
    EXPECT_EQ(content(), expected);

    // A new key goes after the section's last filled line; a new section goes at the end, with
    // the file's own line breaks.
    cInifile runDay = ini(QStringLiteral("general"), QStringLiteral("RunDay"));
    // RunDay lands after the "#" line, since the blank line before it does not count as the
    // section's last filled line. The final "FileSize=8" had no line break and gains "\r\n" before
    // [Download] is added.
    runDay.setValue(QStringLiteral("12-31-2025"));
    cInifile location = ini(QStringLiteral("Download"), QStringLiteral("Default location"));
    location.setValue(QStringLiteral("/srv/dl/"));
    ASSERT_TRUE(runDay.Success() && location.Success());
    EXPECT_EQ(content(), "; written by hand\r\n"
                         "[General]\r\n"
                         "enable video monitor engine=0\r\n"
                         "Unknown key=stays\r\n"
                         "\r\n"
                         "# not a comment here, just a line\r\n"
                         "RunDay=12-31-2025\r\n"
                         "[Monitor]\r\n"
                         "FileSize=8\r\n"
                         "[Download]\r\n"
                         "Default location=/srv/dl/\r\n");
}

TEST_F(IniFileTest, FirstWriteCreatesTheFileAndWritesAtomically) {
    cInifile i = ini(QStringLiteral("General"), QStringLiteral("RunDays"));
    i.setValue(QStringLiteral("1"));
    ASSERT_TRUE(i.Success());
    // A file created from nothing uses plain "\n" breaks.
    EXPECT_EQ(content(), "[General]\nRunDays=1\n");

    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(i.Path).constData(), &before), 0);
    i.setValue(QStringLiteral("2"));
    ASSERT_TRUE(i.Success());
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(i.Path).constData(), &after), 0);
    // Replaced by a rename, not rewritten in place, and nothing left beside it.
    EXPECT_NE(before.st_ino, after.st_ino);
    // Hidden is included so that a leftover temporary file from the rename would make this list
    // longer.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("setting.ini")});
    EXPECT_EQ(i.Value(), QStringLiteral("2"));

    // The same value again leaves the file as it is.
    i.setValue(QStringLiteral("2"));
    EXPECT_TRUE(i.Success());
    struct stat same {};
    ASSERT_EQ(::stat(QFile::encodeName(i.Path).constData(), &same), 0);
    // An equal inode shows that an unchanged value causes no rewrite at all.
    EXPECT_EQ(same.st_ino, after.st_ino);
}

TEST_F(IniFileTest, WriteDropsZeroCharactersAndLineBreaks) {
    cInifile i = ini(QStringLiteral("Monitor"), QStringLiteral("Monitor file types"));
    // CR, LF and the zero character are removed rather than replaced, so ".\r\nmpg" becomes
    // ".mpg".
    i.setValue(QStringLiteral(".flv;.avi;.\r\nmpg;") + QChar(0) + QStringLiteral(".wav;\r\n"));
    ASSERT_TRUE(i.Success());
    EXPECT_EQ(content(), "[Monitor]\nMonitor file types=.flv;.avi;.mpg;.wav;\n");
}

TEST_F(IniFileTest, LongValuesAreReadWhole) {
    cInifile i = ini(QStringLiteral("Download"), QStringLiteral("Default location"));
    // Ten thousand characters checks that reading back does not cut a long value short.
    const QString longText(10000, QLatin1Char('x'));
    i.setValue(longText);
    ASSERT_TRUE(i.Success());
    EXPECT_EQ(i.Value(), longText);
    EXPECT_TRUE(content().contains(longText.toLatin1()));
}

TEST_F(IniFileTest, ReadOnlyFileIsReportedAndLeftAlone) {
    setContent("[General]\nRunDays=4\n");
    const QString path = dir.file(QStringLiteral("setting.ini"));
    // The owner may read but not write, so setValue has to fail.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    cInifile i = ini(QStringLiteral("General"), QStringLiteral("RunDays"));
    i.setValue(QStringLiteral("5"));
    EXPECT_FALSE(i.Success());
    EXPECT_EQ(i.LastReturnCode(), 0);
    EXPECT_FALSE(i.LastError().isEmpty());
    EXPECT_EQ(content(), "[General]\nRunDays=4\n");
    EXPECT_EQ(i.Value(), QStringLiteral("4"));

    // A later successful write clears the failure.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // After write permission is restored, a successful write empties LastError again.
    i.setValue(QStringLiteral("5"));
    EXPECT_TRUE(i.Success());
    EXPECT_TRUE(i.LastError().isEmpty());
}

TEST_F(IniFileTest, UnwritableFolderIsReported) {
    // The program folder is a file here, so nothing can be created in it.
    ASSERT_TRUE(dir.write(QStringLiteral("notafolder"), "x"));
    cInifile i;
    // The parent of this path is a regular file, so the folder cannot be created.
    i.Path = dir.file(QStringLiteral("notafolder/setting.ini"));
    i.Section = QStringLiteral("General");
    i.Key = QStringLiteral("RunDays");
    i.setValue(QStringLiteral("1"));
    EXPECT_FALSE(i.Success());
    EXPECT_FALSE(i.LastError().isEmpty());
}

TEST_F(IniFileTest, BinaryFileReadsAsMissingAndSurvivesAWrite) {
    QByteArray garbage;
    for (int n = 0; n < 4096; ++n)
        garbage.append(static_cast<char>((n * 7919 + 13) % 256));
    static const char tail[] = "\n[General\x00\xff]\nRunDays\x00=9";
    // Appending with an explicit length keeps the embedded zero bytes and drops only the literal's
    // terminating one; the stray bytes in the header and key stop them from reading as [General]
    // and RunDays.
    garbage.append(tail, sizeof tail - 1);
    setContent(garbage);
    cInifile i = ini(QStringLiteral("General"), QStringLiteral("RunDays"));
    i.Default = QStringLiteral("none");
    EXPECT_EQ(i.Value(), QStringLiteral("none"));
    i.setValue(QStringLiteral("1"));
    ASSERT_TRUE(i.Success());
    // The new entry is written after the unreadable bytes, which survive unchanged as the file's
    // prefix.
    EXPECT_TRUE(content().startsWith(garbage));
    EXPECT_EQ(i.Value(), QStringLiteral("1"));
}

} // namespace
