// Reads and rewrites arbitrary settings files the way the program does (in memory: the file
// access around it is the plain read and the atomic replace). The file may have been written by
// the user or by another program, so any bytes must read as bounded values, and a write must set
// exactly its key: read back as written, every other key as it was.
#include "startup/cInifile.h"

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
constexpr std::array<Entry, 8> kEntries{{
    {"General", "Enable video monitor engine"},
    {"General", "Check for update automatically"},
    {"Monitor", "FileSize"},
    {"Monitor", "Monitor file types"},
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

void checkValue(const QString& value) {
    if (value.size() > cInifile::MaxValueLength || value.contains(QChar(0)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray contents =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString fallback = QStringLiteral("<none>");
    std::array<QString, kEntries.size()> before;
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        before[i] = cInifile::ValueIn(contents, QLatin1String(kEntries[i].section),
                                      QLatin1String(kEntries[i].key), fallback);
        checkValue(before[i]);
    }

    // The write is chosen by the input's size, so each input makes one write, as a save does.
    const std::size_t target = size % kEntries.size();
    const QString written = QString::fromUtf8(kValues[size % kValues.size()]);
    const QString section = QLatin1String(kEntries[target].section);
    const QString key = QLatin1String(kEntries[target].key);
    const QByteArray after = cInifile::WithValue(contents, section, key, written);
    if (cInifile::ValueIn(after, section, key, fallback) != written)
        std::abort();
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        const QString section_i = QLatin1String(kEntries[i].section);
        const QString key_i = QLatin1String(kEntries[i].key);
        if (section_i.compare(section, Qt::CaseInsensitive) == 0 &&
            key_i.compare(key, Qt::CaseInsensitive) == 0)
            continue;
        if (cInifile::ValueIn(after, section_i, key_i, fallback) != before[i])
            std::abort();
    }
    // Writing the same again changes nothing, so a save with nothing new never touches the disk.
    if (cInifile::WithValue(after, section, key, written) != after)
        std::abort();
    return 0;
}
