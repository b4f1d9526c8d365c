/*
 * Builds the detection lists from comma- or semicolon-separated source texts and runs the tests
 * that use them. Each list keeps its upper index beside it, and every test loop is bounded by both
 * that index and the list size. The program-wide lists are filled by a namespace-scope initializer
 * and can be built again later. The site and file type lists come from arguments that the settings
 * pass in.
 */
#include "core/monitor/DetectionLists.h"

#include <array>

namespace {

// The source strings of the lists; only the file types come from the settings.
const auto kSites = QLatin1String("korvala");
// Entries that passesContentTypeTest looks for inside a content type.
const auto kContentTypeLeft = QLatin1String("video,audio");
// Pairs of content type and extension, with the colon between them; SetContentType splits them.
const auto kContentTypes =
    QLatin1String("video/flv:flv,video/x-flv:flv,video/mp4:mp4,video/x-mp4:mp4");
// Suffixes without a leading dot, compared against the end of a file name.
const auto kRegularSuffix =
    QLatin1String("flv,f4v,wmv,asf,3gp,3g2,mp4,m4v,rm,rmvb,mov,avi,mpg,mpeg,mp3,wma,wav");

// Addresses of page resources, never media.
constexpr std::array<QLatin1String, 9> kFilteredEndings = {
    QLatin1String(".js"), QLatin1String("css"), QLatin1String("vbs"),
    QLatin1String("jpg"), QLatin1String("gif"), QLatin1String("png"),
    QLatin1String("bmp"), QLatin1String("swf"), QLatin1String("tml")};

// The module-level lists are usable before the main window's start-up builds them again.
const bool kSharedListsBuilt = [] {
    // The initializer runs the static builders once for the whole program, before the main window
    // builds them again.
    DetectionLists::SetContentTypeLeft();
    DetectionLists::SetContentType();
    DetectionLists::SetRegularSuffix();
    return true;
}();

} // namespace

DetectionLists::DetectionLists() {
    // Referring to the flag here marks it as used.
    Q_UNUSED(kSharedListsBuilt);
}

void DetectionLists::SetSites(const QString& strMonitoredSites) {
    const QString sites =
        strMonitoredSites.trimmed().isEmpty() ? QString(kSites) : strMonitoredSites;
    // Example: "a,b" gives two entries and nSites 1. The entries are not trimmed here;
    // passesSiteTest trims them.
    vSites = sites.split(QLatin1Char(','));
    nSites = int(vSites.size()) - 1;
}

void DetectionLists::SetFileTypes(const QString& strMonitorFileTypes) {
    // Example: ".flv;.mp4;" gives [".flv", ".mp4", ""] and nFileTypes 2. An empty text gives [""]
    // and nFileTypes 0, so nothing is ever tested.
    vFileTypes = strMonitorFileTypes.split(QLatin1Char(';'));
    nFileTypes = int(vFileTypes.size()) - 1;
}

void DetectionLists::SetContentTypeLeft() {
    vContentTypeLeft = QString(kContentTypeLeft).split(QLatin1Char(','));
    nContentTypeLeft = int(vContentTypeLeft.size()) - 1;
}

void DetectionLists::SetContentType() {
    // Adds only: the table is never emptied, and a key already present keeps its first value.
    const QStringList pairs = QString(kContentTypes).split(QLatin1Char(','));
    for (const QString& pair : pairs) {
        // A pair with no colon is skipped; the text after the first colon is the extension.
        const qsizetype colon = pair.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        // Keys are stored case-folded, so lookups ignore letter case.
        ContentTypes.add(pair.left(colon), pair.mid(colon + 1));
    }
}

void DetectionLists::SetRegularSuffix() {
    vRegularSuffix = QString(kRegularSuffix).split(QLatin1Char(','));
    nRegularSuffix = int(vRegularSuffix.size()) - 1;
}

bool DetectionLists::passesSiteTest(const QString& packetText) const {
    for (int i = 0; i <= nSites && i < vSites.size(); ++i) {
        const QStringView site = QStringView(vSites.at(i)).trimmed();
        // Entries of one character or fewer are skipped, including the empty entry that a trailing
        // comma leaves.
        if (site.size() <= 1)
            continue;
        if (packetText.contains(site))
            return true;
    }
    return false;
}

bool DetectionLists::passesFileTypeTest(const QString& address) const {
    const QString lower = address.toLower();
    // The last entry, the text after the final ";", is left out on purpose: a types string
    // ends with ";", so that entry is normally empty.
    for (int i = 0; i <= nFileTypes - 1 && i < vFileTypes.size(); ++i) {
        const QString& type = vFileTypes.at(i);
        // The length test uses the trimmed entry, but the match below uses it as written, blanks
        // included. Example: ".flv" is tested and "mp" is skipped.
        if (type.trimmed().size() <= 2)
            continue;
        if (lower.contains(type))
            return true;
    }
    return false;
}

bool DetectionLists::passesContentTypeTest(const QString& contentType) {
    for (int i = 0; i <= nContentTypeLeft && i < vContentTypeLeft.size(); ++i) {
        if (contentType.contains(vContentTypeLeft.at(i)))
            return true;
    }
    return false;
}

bool DetectionLists::Filter(const QString& strURL) {
    // Only the last three characters are compared, so ".js" includes its dot while "tml" catches
    // ".html". An address that ends in a query, such as "a.js?v=1", does not match.
    const QString ending = strURL.right(3).toLower();
    for (const QLatin1String& filtered : kFilteredEndings) {
        if (ending == filtered)
            return true;
    }
    return false;
}

QString DetectionLists::extensionForContentType(const QString& contentType) {
    return ContentTypes.value(contentType);
}

bool DetectionLists::hasRegularSuffix(const QString& fileName) {
    for (int i = 0; i <= nRegularSuffix && i < vRegularSuffix.size(); ++i) {
        const QString& suffix = vRegularSuffix.at(i);
        // Example: "Clip.MP4" ends in "MP4", which becomes "mp4" and matches. The comparison uses
        // as many characters as the suffix has.
        if (fileName.right(suffix.size()).toLower() == suffix)
            return true;
    }
    return false;
}

std::optional<QString> DetectionLists::contentTypeEntryAddress(const QString& text) {
    // value() gives an empty text for a missing line, so a one-line text has an empty content type
    // and fails the test.
    const QStringList lines = text.split(QLatin1String("\r\n"));
    const QString address = lines.value(0);
    const QString contentType = lines.value(1);
    if (!passesContentTypeTest(contentType))
        return std::nullopt;
    return address;
}
