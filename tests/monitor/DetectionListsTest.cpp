/*
 * Tests DetectionLists, which builds match lists from settings text and answers address and header
 * checks with plain substring or ending matches. The site and file-type lists belong to an
 * instance, and each keeps its upper index (size minus one) in nSites or nFileTypes. The
 * content-type and regular-suffix lists are static: they are built once and kept by later calls.
 */
#include "core/monitor/DetectionLists.h"

#include "tests/monitor/PrintQString.h"

#include <gtest/gtest.h>

namespace {

const QString kDefaultTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;"
    ".wav;");

struct TypeCase {
    const char* types;
    const char* address;
    bool passes;
};

} // namespace

TEST(DetectionLists, BuildsTheListsWithTheirUpperIndexes) {
    DetectionLists lists;
    lists.SetSites();
    lists.SetFileTypes(kDefaultTypes);
    EXPECT_EQ(lists.vSites, QStringList{QStringLiteral("korvala")});
    EXPECT_EQ(lists.nSites, 0);
    // The default text has 19 entries, counting the duplicate ".mp3", plus a trailing ';'.
    // Splitting gives 20 items, the last one empty, so the upper index is 19.
    EXPECT_EQ(lists.nFileTypes, 19);
    EXPECT_EQ(lists.vFileTypes.at(2), QStringLiteral(".iflv"));
    EXPECT_EQ(lists.vFileTypes.last(), QString());
    EXPECT_EQ(DetectionLists::nContentTypeLeft, 1);
    EXPECT_EQ(DetectionLists::nRegularSuffix, 16);

    // Built again at the end of the start-up: nothing changes, the first values stay.
    DetectionLists::SetContentType();
    DetectionLists::SetRegularSuffix();
    // A second build leaves the static content-type list at 4 entries and the suffix upper index
    // at 16.
    EXPECT_EQ(DetectionLists::ContentTypes.size(), 4);
    EXPECT_EQ(DetectionLists::nRegularSuffix, 16);
}

TEST(DetectionLists, FileTypeTest) {
    const TypeCase cases[] = {
        {nullptr, "http://h/v/clip.flv", true},
        {nullptr, "http://h/v/clip.flv?start=0", true},
        {nullptr, "http://h/get?file=clip.flv&x=1", true},
        {nullptr, "http://h/V/CLIP.FLV", true},
        {nullptr, "http://h/v/clip.rmvb", true},
        {nullptr, "http://h/a.wav", true},
        {nullptr, "http://h/watch?v=1", false},
        {nullptr, "http://h/clip.webm", false},
        // Without a final ";" the last type is never tested.
        {".flv;.mp4", "http://h/clip.flv", true},
        {".flv;.mp4", "http://h/clip.mp4", false},
        // Entries of two characters or fewer are skipped; ".rm" also finds .rmvb.
        {".a;.rm;", "http://h/clip.a", false},
        {".a;.rm;", "http://h/clip.rmvb", true},
        // Entries are searched as written: with their blanks, and capitals never match.
        {" .flv ;", "http://h/clip.flv", false},
        {" .flv ;", "http://h/clip .flv x", true},
        {".FLV;", "http://h/clip.FLV", false},
        {"", "http://h/clip.flv", false},
    };
    // Each case builds fresh lists; a null `types` means the default list. The address is matched
    // without regard to case, so "CLIP.FLV" finds ".flv". Entries are used exactly as written, so
    // ".FLV" can never match, and " .flv " matches only text containing those blanks.
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.address);
        DetectionLists lists;
        lists.SetFileTypes(c.types ? QString::fromLatin1(c.types) : kDefaultTypes);
        EXPECT_EQ(lists.passesFileTypeTest(QString::fromLatin1(c.address)), c.passes);
    }
}

TEST(DetectionLists, SiteTestIsExactAnywhereInTheText) {
    DetectionLists lists;
    // Before SetSites the site list is empty, so no text passes.
    EXPECT_FALSE(lists.passesSiteTest(QStringLiteral("korvala"))) << "no list built yet";
    lists.SetSites();
    // A site passes if it appears, with its case exactly as written, anywhere in the text, here
    // inside a Referer header line.
    EXPECT_TRUE(lists.passesSiteTest(QStringLiteral("Referer: http://www.korvala.example/\r\n")));
    EXPECT_FALSE(lists.passesSiteTest(QStringLiteral("Referer: http://www.KORVALA.example/\r\n")));
    EXPECT_FALSE(lists.passesSiteTest(QString()));
}

TEST(DetectionLists, SitesComeFromTheSettingWithTheBuiltInSiteAsFallback) {
    const QString vidtube = QStringLiteral("Referer: https://www.vidtube.test/watch\r\n");
    const QString korvala = QStringLiteral("Referer: https://www.korvala.test/watch\r\n");
    const struct {
        const char* setting;
        bool vidtubePasses;
        bool korvalaPasses;
    } cases[] = {
        {"", false, true},
        {"   ", false, true},
        {"korvala", false, true},
        {"korvala,vidtube", true, true},
        {" vidtube , korvala", true, true}, // entries are trimmed
        {"vidtube", true, false},
        {"v,korvala", false, true}, // one-character entries are never tested
    };
    // The setting is comma-separated and each entry is trimmed. An empty or blank setting falls
    // back to the built-in site. A one-character entry such as "v" would be found in almost any
    // text, but it is skipped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        DetectionLists lists;
        lists.SetSites(QString::fromLatin1(c.setting));
        EXPECT_EQ(lists.passesSiteTest(vidtube), c.vidtubePasses);
        EXPECT_EQ(lists.passesSiteTest(korvala), c.korvalaPasses);
    }
}

TEST(DetectionLists, FilterIgnoresPageResources) {
    const std::pair<const char*, bool> cases[] = {
        {"http://h/player.swf", true},
        {"http://h/index.html", true},
        {"http://h/s.CSS", true},
        {"/app.js", true},
        {"http://h/a.vbs", true},
        {"http://h/a.gif", true},
        {"http://h/a.png", true},
        {"http://h/a.bmp", true},
        {"http://h/a.jpg", true},
        {"http://h/index.htm", false},
        {"http://h/a.jpg?x=1", false},
        {"http://h/clip.flv", false},
        {"js", false},
        {"", false},
    };
    // Filter is true for the listed resource endings, with any case (".CSS"). A query after the
    // ending (".jpg?x=1"), an unlisted ending (".htm") or a bare "js" without a dot is not
    // filtered.
    for (const auto& [url, ignored] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(DetectionLists::Filter(QString::fromLatin1(url)), ignored);
    }
}

TEST(DetectionLists, ContentTypes) {
    // The type test is case-sensitive, so "Video/mp4" fails, while trailing header text after the
    // type still passes.
    EXPECT_TRUE(DetectionLists::passesContentTypeTest(QStringLiteral("video/x-flv\r\nServer")));
    EXPECT_TRUE(DetectionLists::passesContentTypeTest(QStringLiteral("audio/mpeg")));
    EXPECT_FALSE(DetectionLists::passesContentTypeTest(QStringLiteral("text/html")));
    EXPECT_FALSE(DetectionLists::passesContentTypeTest(QStringLiteral("Video/mp4")));

    // The extension lookup ignores case but needs the whole text as its key. "audio/mpeg" passes
    // the type test, yet it has no extension entry.
    EXPECT_EQ(DetectionLists::extensionForContentType(QStringLiteral("video/x-flv")),
              QStringLiteral("flv"));
    EXPECT_EQ(DetectionLists::extensionForContentType(QStringLiteral("VIDEO/MP4")),
              QStringLiteral("mp4"));
    // Only the whole text is a key: header text read along with the type finds nothing.
    EXPECT_EQ(DetectionLists::extensionForContentType(QStringLiteral("video/x-flv\r\nCo")),
              QString());
    EXPECT_EQ(DetectionLists::extensionForContentType(QStringLiteral("audio/mpeg")), QString());
}

TEST(DetectionLists, RegularSuffixIsAPlainEnding) {
    // This is a plain ending match without regard to case, with no dot required, so "uniform" ends
    // in "rm".
    EXPECT_TRUE(DetectionLists::hasRegularSuffix(QStringLiteral("clip.FLV")));
    EXPECT_TRUE(DetectionLists::hasRegularSuffix(QStringLiteral("uniform"))); // ends in rm
    EXPECT_TRUE(DetectionLists::hasRegularSuffix(QStringLiteral("mpeg")));
    EXPECT_FALSE(DetectionLists::hasRegularSuffix(QStringLiteral("clip.webm")));
    EXPECT_FALSE(DetectionLists::hasRegularSuffix(QString()));
}

TEST(DetectionLists, ContentTypeEntryHandsOnTheAddressOfAMediaType) {
    // The text before the first CRLF is returned when what follows is a media type. An empty
    // address still counts as a result, not as absence. A bare "\n" or a non-media type such as
    // text/html gives no result.
    EXPECT_EQ(DetectionLists::contentTypeEntryAddress(QStringLiteral("http://h/a\r\nvideo/mp4")),
              QStringLiteral("http://h/a"));
    EXPECT_EQ(DetectionLists::contentTypeEntryAddress(QStringLiteral("\r\naudio/mpeg\r\nmore")),
              QString());
    EXPECT_FALSE(DetectionLists::contentTypeEntryAddress(QStringLiteral("http://h/a")));
    EXPECT_FALSE(DetectionLists::contentTypeEntryAddress(QStringLiteral("http://h/a\nvideo/mp4")));
    EXPECT_FALSE(
        DetectionLists::contentTypeEntryAddress(QStringLiteral("http://h/a\r\ntext/html")));
}
