#include "core/settings/cInifile.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <cstring>
#include <optional>
#include <utility>

namespace {

// Walks the lines of data as views, each without its line break ("\n" or "\r\n"; a last line
// may have none). Reading needs no copy of any line.
template <typename Visit> void forEachLine(QByteArrayView data, Visit visit) {
    const char* start = data.data();
    const char* const last = data.data() + data.size();
    for (qsizetype index = 0; start < last; ++index) {
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', last - start));
        const char* const stop = lf ? lf : last;
        const char* end = stop;
        if (lf && end > start && end[-1] == '\r')
            --end;
        if (!visit(index, QByteArrayView(start, end - start)))
            return;
        start = stop + 1;
    }
}

// Whether a name as written in the file equals wanted (trimmed), letter case ignored as case
// folding ignores it. Names of plain ASCII, which is what the program writes, compare without
// building a text, and most names differ in their first characters. Folding maps each character
// on its own, and an ASCII character to one unit, so a name whose ASCII start differs from
// wanted cannot equal it.
bool sameName(QByteArrayView name, const QString& wanted) {
    name = name.trimmed();
    const QChar* const w = wanted.constData();
    for (qsizetype i = 0; i < name.size(); ++i) {
        char c = name.data()[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            return QString::fromUtf8(name).compare(wanted, Qt::CaseInsensitive) == 0;
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (i >= wanted.size() || w[i].toCaseFolded() != QLatin1Char(c))
            return false;
    }
    return name.size() == wanted.size();
}

// The characters that QByteArrayView::trimmed() removes.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The name of the section that the line opens, if it opens one.
std::optional<QByteArrayView> sectionOf(QByteArrayView line) {
    // Most lines are keys, told apart by their first character before anything is trimmed.
    const char* first = line.data();
    const char* const last = line.data() + line.size();
    while (first != last && isBlank(*first))
        ++first;
    if (first == last || *first != '[')
        return std::nullopt;
    const QByteArrayView t = line.trimmed();
    qsizetype close = t.indexOf(']');
    if (close < 0)
        close = t.size();
    return t.sliced(1, close - 1);
}

// The key that the line holds, as written, if it holds one.
std::optional<QByteArrayView> keyOf(QByteArrayView line) {
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0)
        return std::nullopt;
    const QByteArrayView key = line.first(eq).trimmed();
    if (key.isEmpty() || key.startsWith('['))
        return std::nullopt;
    return key;
}

struct Position {
    qsizetype section = -1;    // index of the section's header line
    qsizetype key = -1;        // index of the key's line
    qsizetype lastFilled = -1; // last non-blank line of the section (of those up to the key)
    QByteArrayView keyLine;    // the key's line, within the data searched
    QByteArrayView lastFilledLine;
};

Position locate(QByteArrayView data, const QString& section, const QString& key) {
    Position pos;
    // Trimming shares the text unless there is something to trim: no copy per call.
    const QString wantedSection = section.trimmed();
    const QString wantedKey = key.trimmed();
    bool inSection = false;
    forEachLine(data, [&](qsizetype i, QByteArrayView text) {
        if (const auto name = sectionOf(text)) {
            if (inSection)
                return false; // only the first section of that name counts
            if (sameName(*name, wantedSection)) {
                inSection = true;
                pos.section = i;
                pos.lastFilled = i;
                pos.lastFilledLine = text;
            }
            return true;
        }
        if (!inSection)
            return true;
        if (!text.trimmed().isEmpty()) {
            pos.lastFilled = i;
            pos.lastFilledLine = text;
        }
        // The last filled line only matters where the key is missing: it is added after it.
        if (const auto k = keyOf(text); k && sameName(*k, wantedKey)) {
            pos.key = i;
            pos.keyLine = text;
            return false;
        }
        return true;
    });
    return pos;
}

} // namespace

QString cInifile::Value() const {
    QFile file(Path);
    if (Section.isEmpty() || Key.isEmpty() || !file.open(QIODevice::ReadOnly))
        return Default;
    return ValueIn(file.readAll(), Section, Key, Default);
}

QString cInifile::ValueIn(const QByteArray& contents, const QString& section, const QString& key,
                          const QString& fallback) {
    if (section.isEmpty() || key.isEmpty())
        return fallback;
    const Position pos = locate(contents, section, key);
    if (pos.key < 0)
        return fallback;
    const QByteArrayView text = pos.keyLine;
    QByteArrayView value = text.sliced(text.indexOf('=') + 1).trimmed();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    QString result = QString::fromUtf8(value);
    result.remove(QChar(0));
    return result;
}

QByteArray cInifile::WithValue(const QByteArray& contents, const QString& section,
                               const QString& key, const QString& text) {
    QString clean = text;
    clean.remove(QChar(0));
    clean.remove(QLatin1Char('\r'));
    clean.remove(QLatin1Char('\n'));
    const QByteArray value = clean.toUtf8();
    const QByteArrayView newline = contents.contains("\r\n") ? "\r\n" : "\n";

    const Position pos = locate(contents, section, key);
    const QByteArray keyLine = key.trimmed().toUtf8() + '=' + value;
    // Where a line of contents ends, past its line break, and whether it has one.
    auto lineEnd = [&contents](QByteArrayView line) {
        const qsizetype end = (line.data() - contents.constData()) + line.size();
        if (end >= contents.size())
            return std::pair{end, false};
        return std::pair{end + (contents.at(end) == '\r' ? 2 : 1), true};
    };

    // Only the one line changes or is added; every other byte is copied as it stands.
    QByteArray out;
    out.reserve(contents.size() + keyLine.size() + section.size() + 8);
    if (pos.section < 0) {
        out += contents;
        if (!contents.isEmpty() && !contents.endsWith('\n'))
            out += newline;
        out += '[';
        out += section.trimmed().toUtf8();
        out += ']';
        out += newline;
        out += keyLine;
        out += newline;
    } else if (pos.key >= 0) {
        const qsizetype start = pos.keyLine.data() - contents.constData();
        const auto [end, broken] = lineEnd(pos.keyLine);
        out += QByteArrayView(contents).first(start);
        out += *keyOf(pos.keyLine);
        out += '=';
        out += value;
        if (broken)
            out += QByteArrayView(contents).sliced(start + pos.keyLine.size());
        else
            out += newline;
    } else {
        const auto [end, broken] = lineEnd(pos.lastFilledLine);
        out += QByteArrayView(contents).first(end);
        if (!broken)
            out += newline;
        out += keyLine;
        out += newline;
        out += QByteArrayView(contents).sliced(end);
    }
    return out;
}

void cInifile::setValue(const QString& text) {
    m_lastReturnCode = 0;
    m_lastError.clear();
    if (Path.isEmpty() || Section.trimmed().isEmpty() || Key.trimmed().isEmpty()) {
        m_lastError = QStringLiteral("No settings file, section or key given.");
        return;
    }

    QByteArray data;
    QFile existing(Path);
    if (existing.exists()) {
        // A file without any write permission is treated as read-only for everyone, as the
        // read-only attribute would be, so the refusal does not depend on who runs the program.
        const QFileDevice::Permissions writeBits =
            QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        if (!(existing.permissions() & writeBits)) {
            m_lastError =
                QStringLiteral("Cannot write to \"%1\": the file is read-only.").arg(Path);
            return;
        }
        if (!existing.open(QIODevice::ReadOnly)) {
            m_lastError =
                QStringLiteral("Cannot read \"%1\": %2").arg(Path, existing.errorString());
            return;
        }
        data = existing.readAll();
        existing.close();
    }

    const QByteArray out = WithValue(data, Section, Key, text);

    // Writing what the file already says changes nothing; skipping it spares a sync to disk each
    // time a download is started, which can hold the window while other jobs keep the disk busy.
    if (existing.exists() && out == data) {
        m_lastReturnCode = 1;
        return;
    }

    QSaveFile file(Path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        m_lastError = QStringLiteral("Cannot write \"%1\": %2").arg(Path, file.errorString());
        return;
    }
    m_lastReturnCode = 1;
}
