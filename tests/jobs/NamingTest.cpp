/*
 * Tests the naming helpers that clean up file names and folder paths and take the extension, the
 * stem and the site name out of a URL. It also covers choosing a file name from a URL with the
 * socket manager's recorded content types, numbering a free file name in a folder, and reading
 * free disk space. Text helpers run through expectEach, which feeds each input and compares it
 * with the expected output, tracing the input on failure. One test swaps in a recording message
 * handler to catch the error ExcludeBackSlash reports for an empty path, then restores the
 * previous one.
 */
#include "core/settings/Naming.h"
#include "core/monitor/FileNameFromURL.h"

#include "core/monitor/MhSocketManager.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/monitor/PrintQString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One input and its expected output, both as UTF-8 literals.
struct TextCase {
    const char* in;
    const char* out;
};

// F is any callable taking a QString whose result compares with a QString; SCOPED_TRACE labels
// each failure with its input.
template <typename F> void expectEach(F helper, std::initializer_list<TextCase> cases) {
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(helper(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
}

} // namespace

TEST(Naming, TextHelpers) {
    // The characters colon, slash, star, question mark, angle brackets and bar become '_', while
    // backslash and double quote pass through; "../.." keeps its dots and only the slash changes.
    expectEach(SanitizeFileName, {{"a:b/c*d?e<f>g|h", "a_b_c_d_e_f_g_h"},
                                  {"a\\b\"c", "a\\b\"c"},
                                  {"x\xef\xbc\x9ay", "x_y"}, // full-width colon
                                  {"../..", ".._.."},
                                  {"", ""}});
    // The result always ends in '/', so empty gives "/"; unlike in file names the ASCII colon is
    // kept, but the star, question mark, angle brackets, bar and full-width colon become '_'.
    expectEach(SanitizeFolderPath, {{"/home/u/Videos", "/home/u/Videos/"},
                                    {"/home/u/Videos/", "/home/u/Videos/"},
                                    {"/home/u/a:b*c?<d>|\xef\xbc\x9a", "/home/u/a:b_c__d___/"},
                                    {"", "/"}});
    // Exactly one trailing '/' is removed: "/a//" gives "/a/" and "/" gives "".
    expectEach(ExcludeBackSlash, {{"/home/u/Videos/", "/home/u/Videos"},
                                  {"/home/u/Videos", "/home/u/Videos"},
                                  {"/a//", "/a/"},
                                  {"/", ""}});
    // Text after the last dot, lower-cased; with no dot the whole name is lower-cased, and a
    // trailing dot gives empty.
    expectEach(ExtensionOf, {{"clip.FLV", "flv"},
                             {"archive.tar.gz", "gz"},
                             {"NoDot", "nodot"},
                             {"ends.", ""},
                             {"", ""}});
    // Text before the first dot; no dot, or a dot at the very start, gives empty.
    expectEach(NameBeforeDot, {{"clip.part1.flv", "clip"}, {"clip", ""}, {".hidden", ""}});
    // The middle label of a three-label host, with its case kept; a two-label host, a URL with
    // nothing after the host, or one with no scheme gives empty.
    expectEach(SiteNameFromURL, {{"http://a.b.c/v/clip.flv", "b"},
                                 {"http://www.Korvala.example/watch", "Korvala"},
                                 {"http://b.c/v/clip.flv", ""},
                                 {"http://a.b.c", ""},
                                 {"http://localhost/x", ""},
                                 {"a.b.c/x", ""},
                                 {"", ""}});
}

TEST(Naming, ExcludeBackSlashReportsAnEmptyPath) {
    std::vector<UserMessage> shown;
    // Records each message and answers Ok so nothing waits on a dialog.
    const UserMessageHandler previous = setUserMessageHandler([&](const UserMessage& m) {
        shown.push_back(m);
        return MessageAnswer::Ok;
    });
    // Empty input comes back empty and raises exactly one Critical message with this title and
    // some text.
    EXPECT_EQ(ExcludeBackSlash(QString()), QString());
    // Restored before the asserts, so a failing ASSERT cannot leave the recorder installed for
    // later tests.
    setUserMessageHandler(previous);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Error in ExcludeBackSlash"));
    EXPECT_EQ(shown[0].icon, MessageIcon::Critical);
    EXPECT_FALSE(shown[0].text.isEmpty());
}

TEST(Naming, FileNameFromURL) {
    // Socket 1 records a flv type, socket 2 no type, socket 3 an audio type and socket 4 a type
    // followed by header text. Socket 5 records flv for an address that already ends in .mp4.
    MhSocketManager sockets;
    const QString watch = QStringLiteral("http://h.example/watch?v=1");
    const QString noType = QStringLiteral("http://h.example/page");
    const QString audio = QStringLiteral("http://h.example/song");
    const QString withHeader = QStringLiteral("http://h.example/stream");
    sockets.AddSocketURL(1, watch);
    sockets.AddSocketContentType(1, QStringLiteral("video/x-flv"));
    sockets.AddSocketURL(2, noType);
    sockets.AddSocketURL(3, audio);
    sockets.AddSocketContentType(3, QStringLiteral("audio/mpeg"));
    sockets.AddSocketURL(4, withHeader);
    sockets.AddSocketContentType(4, QStringLiteral("video/mp4\r\nServer"));
    sockets.AddSocketURL(5, QStringLiteral("http://h.example/v/clip.mp4"));
    sockets.AddSocketContentType(5, QStringLiteral("video/x-flv"));

    const std::pair<QString, QString> cases[] = {
        // A known suffix decides without the socket table.
        {QStringLiteral("http://h.example/v/clip.mp4"), QStringLiteral("clip.mp4")},
        {QStringLiteral("http://h.example/v/CLIP.FLV"), QStringLiteral("CLIP.FLV")},
        {QStringLiteral("http://h.example/v/a:b.flv"), QStringLiteral("a_b.flv")},
        {QStringLiteral("http://h.example/v/uniform"), QStringLiteral("uniform")},
        {QStringLiteral("clip.wav"), QStringLiteral("clip.wav")},
        // A signed address: the name and type are the path's, whatever the query or fragment.
        {QStringLiteral("https://h.example/v/holiday.mp4?token=abc123&exp=99"),
         QStringLiteral("holiday.mp4")},
        {QStringLiteral("https://h.example/v/clip.flv#t=30"), QStringLiteral("clip.flv")},
        {QStringLiteral("https://h.example/v/clip.flv?next=/x/y.mp3"), QStringLiteral("clip.flv")},
        // Otherwise the recorded content type gives the extension.
        {watch, QStringLiteral("watch.flv")},
        {noType, QString()},
        {audio, QString()},
        {withHeader, QString()},
        {QStringLiteral("http://h.example/never-seen"), QString()},
        {QString(), QString()},
    };
    // The cases run in order, so watch is looked up once while its type is still recorded.
    for (const auto& [url, name] : cases) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_EQ(FileNameFromURL(url, sockets), name);
    }
    // The type was taken, so the address left the table; the others stay.
    EXPECT_EQ(sockets.GetSocketURL(1), QString());
    // The second lookup of the same address finds no type and returns empty.
    EXPECT_EQ(FileNameFromURL(watch, sockets), QString());
    // Socket 3 stays although its type gave no name, and socket 5 stays because the suffix decided
    // without reading the table.
    EXPECT_EQ(sockets.GetSocketURL(3), audio);
    EXPECT_EQ(sockets.GetSocketURL(5), QStringLiteral("http://h.example/v/clip.mp4"));
}

TEST(Naming, GetFreeFileName) {
    testsupport::TempDir dir;
    // With the last argument true, even an empty folder gives name(1).flv rather than name.flv.
    EXPECT_EQ(GetFreeFileName(dir.path(), QStringLiteral("name"), QStringLiteral("flv"), true),
              QStringLiteral("name(1).flv"));
    ASSERT_TRUE(dir.write(QStringLiteral("name.flv"), {}));
    ASSERT_TRUE(dir.write(QStringLiteral("name(1).flv"), {}));
    ASSERT_TRUE(dir.write(QStringLiteral("name(2).flv"), {}));
    ASSERT_TRUE(dir.write(QStringLiteral("name(3).mp4"), {}));
    // With name.flv, name(1).flv and name(2).flv taken, the next is name(3).flv; name(3).mp4 does
    // not count for flv, and a trailing separator or a leading dot on the extension changes
    // nothing.
    EXPECT_EQ(GetFreeFileName(dir.folder(), QStringLiteral("name"), QStringLiteral(".flv"), true),
              QStringLiteral("name(3).flv"));
    // With false the result has no extension, but the extension still decides what is taken: for
    // flv (3) is free, and for mp4 (1) is free since only name(3).mp4 exists.
    EXPECT_EQ(GetFreeFileName(dir.path(), QStringLiteral("name"), QStringLiteral("flv"), false),
              QStringLiteral("name(3)"));
    EXPECT_EQ(GetFreeFileName(dir.path(), QStringLiteral("name"), QStringLiteral("mp4"), false),
              QStringLiteral("name(1)"));
}

TEST(Naming, GetDiskFreeGB) {
    testsupport::TempDir dir;
    // Free space on the temporary folder's disk must be positive, and it is the reference for the
    // next check.
    const double free = GetDiskFreeGB(dir.folder());
    EXPECT_GT(free, 0.0);
    // A folder still to be made counts with its nearest existing parent.
    EXPECT_NEAR(GetDiskFreeGB(dir.file(QStringLiteral("not/yet/made/"))), free, 0.5);
    // An empty path gives 0 rather than a reading.
    EXPECT_EQ(GetDiskFreeGB(QString()), 0.0);
}
