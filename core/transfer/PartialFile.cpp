#include "core/transfer/PartialFile.h"

#include <QHash>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The record is a few short lines; anything longer was not written by us.
constexpr qint64 MaxRecordBytes = 16 * 1024;

// A record follows a sync of its partial file, and with encoders and other transfers writing, a
// sync can take seconds: records are written on a thread of their own. One thread, so the records
// of a file land in the order they were made. Until one has landed, the newest record of a target
// is read from here, so the program always sees what it last recorded; a commit or discard makes
// every record still queued for its target void.
struct RecordQueue {
    std::mutex mutex;
    QHash<QString, QByteArray> newest; // target -> newest record not yet on disk
    QHash<QString, quint64> epochs;    // target -> commits and discards so far
    // Destroyed first, so its destructor waits for the queued records while the rest still lives:
    // a record made before the program ended is on disk when it has ended.
    QThreadPool pool;

    RecordQueue() { pool.setMaxThreadCount(1); }
};

RecordQueue& recordQueue() {
    static RecordQueue queue;
    return queue;
}

// The temporary file is synced before its rename, so the record is whole after a power loss.
void landRecord(const QString& target, const QByteArray& text, quint64 epoch, int partial) {
    RecordQueue& queue = recordQueue();
    const auto forget = [&] {
        const std::lock_guard lock(queue.mutex);
        if (queue.newest.value(target) == text)
            queue.newest.remove(target);
    };
    const bool synced = partial < 0 || ::fdatasync(partial) == 0;
    if (partial >= 0)
        ::close(partial);
    const QString path = PartialFile::recordPath(target);
    QTemporaryFile file(path + QStringLiteral(".XXXXXX")); // readable by the user only
    file.setAutoRemove(false);
    if (!synced || !file.open() || file.write(text) != text.size() || !file.flush() ||
        ::fdatasync(file.handle()) != 0) {
        if (!file.fileName().isEmpty())
            QFile::remove(file.fileName());
        forget();
        return;
    }
    file.close();
    {
        const std::lock_guard lock(queue.mutex);
        if (queue.epochs.value(target) != epoch ||
            std::rename(QFile::encodeName(file.fileName()).constData(),
                        QFile::encodeName(path).constData()) != 0)
            QFile::remove(file.fileName());
    }
    forget();
}

// Every record of the target still queued is void from now on.
void voidRecords(const QString& target) {
    RecordQueue& queue = recordQueue();
    const std::lock_guard lock(queue.mutex);
    ++queue.epochs[target];
    queue.newest.remove(target);
}

std::optional<PartialFile::Record> parseRecord(const QByteArray& text) {
    PartialFile::Record record;
    bool sawUrl = false;
    for (const QByteArray& line : text.split('\n')) {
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
            record.kept = std::max<qint64>(value.toLongLong(), 0);
        } else if (key == "part") {
            const QList<QByteArray> n = value.split(',');
            PartialFile::Span span{n.value(0).toLongLong(), n.value(1).toLongLong(),
                                   n.value(2).toLongLong()};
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
    {
        RecordQueue& queue = recordQueue();
        const std::lock_guard lock(queue.mutex);
        const auto newest = queue.newest.constFind(target);
        if (newest != queue.newest.constEnd())
            return parseRecord(*newest);
    }
    QFile file(recordPath(target));
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxRecordBytes)
        return std::nullopt;
    return parseRecord(file.readAll());
}

void PartialFile::waitForRecords() {
    recordQueue().pool.waitForDone();
}

void PartialFile::remove(const QString& target) {
    voidRecords(target);
    QFile::remove(partPath(target));
    QFile::remove(recordPath(target));
}

bool PartialFile::open() {
    if (!m_file.open(QIODevice::ReadWrite))
        return false;
    return m_file.seek(m_file.size());
}

bool PartialFile::writeAt(qint64 offset, const char* data, qint64 size) {
    return m_file.seek(offset) && m_file.write(data, size) == size;
}

bool PartialFile::allocate(qint64 length) {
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
    return m_file.flush() && (m_file.size() == n || m_file.resize(n)) && m_file.seek(n);
}

bool PartialFile::writeRecord(const Record& record) {
    // Header values hold no line breaks; a validator that does is not one we can send back.
    if (record.validator.contains('\n') || record.validator.contains('\r'))
        return writeRecord(Record{record.url, QByteArray(), record.length, {}, record.kept});
    // The record's thread syncs its own descriptor: this one may be closed before it runs.
    int partial = -1;
    if (m_file.isOpen()) {
        if (!m_file.flush())
            return false;
        partial = ::fcntl(m_file.handle(), F_DUPFD_CLOEXEC, 0);
        if (partial < 0)
            return false;
    }
    QByteArray text = "url=" + QUrl(record.url).toEncoded() + '\n';
    text += "validator=" + record.validator + '\n';
    text += "length=" + QByteArray::number(record.length) + '\n';
    if (record.spans.isEmpty() && record.kept >= 0)
        text += "kept=" + QByteArray::number(record.kept) + '\n';
    for (const Span& span : record.spans)
        text += "part=" + QByteArray::number(span.begin) + ',' + QByteArray::number(span.end) +
                ',' + QByteArray::number(span.done) + '\n';
    RecordQueue& queue = recordQueue();
    quint64 epoch = 0;
    {
        const std::lock_guard lock(queue.mutex);
        queue.newest.insert(m_target, text);
        epoch = queue.epochs.value(m_target);
    }
    queue.pool.start(
        [target = m_target, text, epoch, partial] { landRecord(target, text, epoch, partial); });
    return true;
}

bool PartialFile::commit() {
    if (!m_file.isOpen())
        return false;
    const bool flushed = m_file.flush();
    m_file.close();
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
    voidRecords(m_target);
    QFile::remove(recordPath(m_target));
    return true;
}

void PartialFile::close() {
    if (m_file.isOpen())
        m_file.close();
}

void PartialFile::discard() {
    close();
    if (!m_committed)
        remove(m_target);
}
