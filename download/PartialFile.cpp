/*
 * Keeps a transfer's bytes in a "<target>.part" file beside the target, with a small
 * "<target>.part.info" text record of the address, validator, announced length and either a
 * kept-byte count or a list of spans. open continues after whatever the part file already holds,
 * and writeAt, allocate, restart and keepFirst reshape it. writeRecord makes the data durable
 * before it replaces the record, so a record does not describe bytes still in memory. commit
 * renames the part over the target and drops the record, and readRecord parses a record back,
 * refusing one it cannot trust.
 */
#include "download/PartialFile.h"

#include <QSaveFile>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The record is a few short lines; anything longer was not written by us.
constexpr qint64 MaxRecordBytes = 16 * 1024;

} // namespace

PartialFile::PartialFile(const QString& target) : m_target(target), m_file(partPath(target)) {}

PartialFile::~PartialFile() {
    close();
}

QString PartialFile::partPath(const QString& target) {
    return target + QStringLiteral(".part");
}

QString PartialFile::recordPath(const QString& target) {
    return target + QStringLiteral(".part.info");
}

std::optional<PartialFile::Record> PartialFile::readRecord(const QString& target) {
    QFile file(recordPath(target));
    // A missing or unreadable record, or one over MaxRecordBytes, gives nullopt without being
    // parsed.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxRecordBytes)
        return std::nullopt;
    Record record;
    bool sawUrl = false;
    // Lines without '=' or starting with it are skipped, as are unknown keys; a repeated url,
    // validator, length or kept line overrides the earlier one, while each part line adds a span.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "url") {
            record.url = QUrl::fromEncoded(value).toString();
            sawUrl = true;
        } else if (key == "validator") {
            record.validator = value;
        } else if (key == "length") {
            record.length = value.toLongLong();
        } else if (key == "kept") {
            // A negative kept count is read as 0.
            record.kept = std::max<qint64>(value.toLongLong(), 0);
        } else if (key == "part") {
            const QList<QByteArray> n = value.split(',');
            // Missing fields read as 0: "part=0,100,40" gives begin 0, end 100, done 40, while
            // "0,100,120" refuses the whole record because 120 exceeds the span's 100 bytes.
            Span span{n.value(0).toLongLong(), n.value(1).toLongLong(), n.value(2).toLongLong()};
            if (n.size() != 3 || span.begin < 0 || span.end <= span.begin || span.done < 0 ||
                span.done > span.end - span.begin)
                return std::nullopt;
            record.spans << span;
        }
    }
    if (!sawUrl || record.length < 0)
        return std::nullopt;
    return record;
}

void PartialFile::remove(const QString& target) {
    QFile::remove(partPath(target));
    QFile::remove(recordPath(target));
}

bool PartialFile::open() {
    if (!m_file.open(QIODevice::ReadWrite))
        return false;
    // Writes continue after the bytes already there, which lets a transfer resume.
    return m_file.seek(m_file.size());
}

bool PartialFile::writeAt(qint64 offset, const char* data, qint64 size) {
    return m_file.seek(offset) && m_file.write(data, size) == size;
}

bool PartialFile::allocate(qint64 length) {
    // The flush puts QFile's buffered bytes on the descriptor before posix_fallocate, which
    // returns its error number instead of setting errno.
    if (!m_file.flush())
        return false;
    const int error = posix_fallocate(m_file.handle(), 0, length);
    if (error == 0)
        return true;
    // File systems without it still take a sparse file of that length.
    if (error == EOPNOTSUPP || error == EINVAL)
        return m_file.resize(length);
    m_error = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

bool PartialFile::restart() {
    return m_file.resize(0) && m_file.seek(0);
}

bool PartialFile::keepFirst(qint64 n) {
    // With a 500-byte file and n = 300 the file is cut to 300 and writing resumes at 300; a file
    // already n long is only repositioned.
    return m_file.flush() && (m_file.size() == n || m_file.resize(n)) && m_file.seek(n);
}

bool PartialFile::writeRecord(const Record& record) {
    // Header values hold no line breaks; a validator that does is not one we can send back.
    if (record.validator.contains('\n') || record.validator.contains('\r'))
        return writeRecord(Record{record.url, QByteArray(), record.length, {}, record.kept});
    // When the part is open its data is flushed and fdatasync'd first; a failure leaves the old
    // record untouched.
    if (m_file.isOpen() && (!m_file.flush() || ::fdatasync(m_file.handle()) != 0))
        return false;
    QSaveFile file(recordPath(m_target));
    // Without the fallback, open fails rather than overwriting the record in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The address may carry a token of the user's session: for the user's eyes only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write("url=" + QUrl(record.url).toEncoded() + '\n');
    file.write("validator=" + record.validator + '\n');
    file.write("length=" + QByteArray::number(record.length) + '\n');
    if (record.spans.isEmpty() && record.kept >= 0)
        file.write("kept=" + QByteArray::number(record.kept) + '\n');
    for (const Span& span : record.spans)
        file.write("part=" + QByteArray::number(span.begin) + ',' + QByteArray::number(span.end) +
                   ',' + QByteArray::number(span.done) + '\n');
    return file.commit();
}

bool PartialFile::commit() {
    if (!m_file.isOpen())
        return false;
    const bool flushed = m_file.flush();
    m_file.close();
    // The error state after close also catches a write that failed earlier.
    if (!flushed || m_file.error() != QFileDevice::NoError) {
        m_error = m_file.errorString();
        return false;
    }
    // rename(2) replaces the target in one step; QFile::rename refuses an existing target.
    if (std::rename(QFile::encodeName(m_file.fileName()).constData(),
                    QFile::encodeName(m_target).constData()) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_committed = true;
    // The record outlives no part; a failure to remove it is not reported.
    QFile::remove(recordPath(m_target));
    return true;
}

void PartialFile::close() {
    if (m_file.isOpen())
        m_file.close();
}

void PartialFile::discard() {
    close();
    // After a commit the part already holds the target's name, so nothing is removed.
    if (!m_committed)
        remove(m_target);
}
