// Reads and rewrites arbitrary settings files the way the program does (in memory: the file
// access around it is the plain read and the atomic replace). The file may have been written by
// the user or by another program, so any bytes must read as bounded values, and a write must set
// exactly its key: read back as written, any other key as it was.
#include "core/settings/cInifile.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Entry {
    const char* section;
    const char* key;
};

// Keys of the program's own settings file, and names that look like them.
constexpr std::array<Entry, 6> kEntries{{
    {"General", "Enable video monitor engine"},
    {"Monitor", "FileSize"},
    {"Download", "Default location"},
    {"Download", "Max simultaneous jobs"},
    {"download", "MAX SIMULTANEOUS JOBS"},
    {"Update", "LastCheck"},
}};

// Values as the options dialog writes them; the reader trims them and removes enclosing quotes,
// so these are the ones that read back unchanged.
constexpr std::array<const char*, 5> kValues{{
    "1",
    "/home/u/Down loads/",
    ".flv;.mp4;=;[x];",
    "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 ok",
    "a\"b'c",
}};

struct Names {
    QString section;
    QString key;
};

// Built once: the names are the same for every input.
const std::array<Names, kEntries.size()>& names() {
    static const auto built = [] {
        std::array<Names, kEntries.size()> n;
        for (std::size_t i = 0; i < kEntries.size(); ++i)
            n[i] = {QString::fromLatin1(kEntries[i].section), QString::fromLatin1(kEntries[i].key)};
        return n;
    }();
    return built;
}

void checkValue(const QString& value) {
    if (value.contains(QChar(0)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The program's settings file holds about 500 bytes, and every case of the reader (sections,
    // keys, blank and broken lines) fits well within that; longer inputs only make runs slower.
    if (size > 640)
        return 0;
    const QByteArray contents =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString fallback = QStringLiteral("<none>");
    const auto& entries = names();
    // The input's size chooses the key written and one other key, so each input makes one write
    // and the reads stay few: every byte costs a scan per read.
    const Names& target = entries[size % entries.size()];
    const Names& other = entries[(size / entries.size()) % entries.size()];
    const bool sameKey = other.section.compare(target.section, Qt::CaseInsensitive) == 0 &&
                         other.key.compare(target.key, Qt::CaseInsensitive) == 0;
    const QString otherBefore = cInifile::ValueIn(contents, other.section, other.key, fallback);
    checkValue(otherBefore);

    const QString written = QString::fromUtf8(kValues[size % kValues.size()]);
    const QByteArray after = cInifile::WithValue(contents, target.section, target.key, written);
    if (cInifile::ValueIn(after, target.section, target.key, fallback) != written)
        std::abort();
    if (!sameKey && cInifile::ValueIn(after, other.section, other.key, fallback) != otherBefore)
        std::abort();
    // Writing the same again changes nothing, so a save with nothing new never touches the disk.
    if (cInifile::WithValue(after, target.section, target.key, written) != after)
        std::abort();
    return 0;
}
