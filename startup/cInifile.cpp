#include "startup/cInifile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <optional>

namespace {

struct Line {
    QByteArray text;       // without its line break
    QByteArray terminator; // "\r\n", "\n" or empty for a last line without one
};

QList<Line> splitLines(const QByteArray& data) {
    QList<Line> lines;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype lf = data.indexOf('\n', start);
        if (lf < 0) {
            lines.append({data.mid(start), {}});
            break;
        }
        qsizetype end = lf;
        if (end > start && data.at(end - 1) == '\r')
            --end;
        lines.append({data.mid(start, end - start), data.mid(end, lf + 1 - end)});
        start = lf + 1;
    }
    return lines;
}

QString folded(const QByteArray& name) {
    return QString::fromUtf8(name.trimmed()).toCaseFolded();
}

// The name of the section that the line opens, if it opens one.
std::optional<QString> sectionOf(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    if (!t.startsWith('['))
        return std::nullopt;
    qsizetype close = t.indexOf(']');
    if (close < 0)
        close = t.size();
    return folded(t.mid(1, close - 1));
}

// The key that the line holds, as written, if it holds one.
std::optional<QByteArray> keyOf(const QByteArray& line) {
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0)
        return std::nullopt;
    const QByteArray key = line.left(eq).trimmed();
    if (key.isEmpty() || key.startsWith('['))
        return std::nullopt;
    return key;
}

struct Position {
    qsizetype section = -1;    // index of the section's header line
    qsizetype key = -1;        // index of the key's line
    qsizetype lastFilled = -1; // last non-blank line of the section
};

Position locate(const QList<Line>& lines, const QString& section, const QString& key) {
    Position pos;
    const QString wantedSection = section.trimmed().toCaseFolded();
    const QString wantedKey = key.trimmed().toCaseFolded();
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& text = lines.at(i).text;
        if (const auto name = sectionOf(text)) {
            if (inSection)
                break; // only the first section of that name counts
            if (*name == wantedSection) {
                inSection = true;
                pos.section = i;
                pos.lastFilled = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!text.trimmed().isEmpty())
            pos.lastFilled = i;
        if (pos.key < 0) {
            if (const auto k = keyOf(text); k && folded(*k) == wantedKey)
                pos.key = i;
        }
    }
    return pos;
}

} // namespace

QString cInifile::Value() const {
    QFile file(Path);
    if (Section.isEmpty() || Key.isEmpty() || !file.open(QIODevice::ReadOnly))
        return Default;
    const QList<Line> lines = splitLines(file.readAll());
    const Position pos = locate(lines, Section, Key);
    if (pos.key < 0)
        return Default;
    const QByteArray& text = lines.at(pos.key).text;
    QByteArray value = text.mid(text.indexOf('=') + 1).trimmed();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    QString result = QString::fromUtf8(value);
    result.remove(QChar(0));
    return result;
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

    QString clean = text;
    clean.remove(QChar(0));
    clean.remove(QLatin1Char('\r'));
    clean.remove(QLatin1Char('\n'));
    const QByteArray value = clean.toUtf8();
    const QByteArray newline = data.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");

    QList<Line> lines = splitLines(data);
    const Position pos = locate(lines, Section, Key);
    if (pos.section < 0) {
        if (!lines.isEmpty() && lines.back().terminator.isEmpty())
            lines.back().terminator = newline;
        lines.append({'[' + Section.trimmed().toUtf8() + ']', newline});
        lines.append({Key.trimmed().toUtf8() + '=' + value, newline});
    } else if (pos.key >= 0) {
        Line& line = lines[pos.key];
        line.text = *keyOf(line.text) + '=' + value;
        if (line.terminator.isEmpty())
            line.terminator = newline;
    } else {
        Line& after = lines[pos.lastFilled];
        if (after.terminator.isEmpty())
            after.terminator = newline;
        lines.insert(pos.lastFilled + 1, {Key.trimmed().toUtf8() + '=' + value, newline});
    }

    QByteArray out;
    out.reserve(data.size() + value.size() + 64);
    for (const Line& line : std::as_const(lines))
        out += line.text + line.terminator;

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
