#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>

// The bytes of a transfer go to a partial file beside the target ("<target>.part"), which takes
// the target's place only when the transfer is complete, so a failed, stopped or cancelled
// transfer never touches the target. The partial file outlives the transfer (and the program) so
// that the transfer can resume: a small side file ("<target>.part.info") records what the bytes
// are (the address, the server's validator and the full length), and a later transfer of the same
// address continues from the partial file's length only when that record matches.
//
// Unlike a QSaveFile it does not sync to disk before the rename: with encoders and other
// transfers writing, a sync can hold the user interface for seconds, and a download that a crash
// loses is fetched again. The record, though, follows a sync of the partial file, so that after a
// power loss it never names bytes that did not reach the disk; that sync and the record's write
// happen on a thread of their own, for the same reason.
class PartialFile {
public:
    // Bytes [begin, begin + done) of [begin, end) are in the file, at their own offset.
    struct Span {
        qint64 begin = 0;
        qint64 end = 0;
        qint64 done = 0;
        bool operator==(const Span&) const = default;
    };
    // What the partial file holds. An empty validator means the bytes cannot be resumed safely.
    // Without spans the file holds the first bytes of the file, as many as its size; with spans
    // it has the full length and holds what the spans say.
    struct Record {
        QString url;
        QByteArray validator; // a strong ETag, else a Last-Modified date, as the server sent it
        qint64 length = 0;    // the full length announced; 0 when unknown
        QList<Span> spans;
        // Without spans: the first bytes of the file known to be on disk; -1 when not recorded
        // (as many as the file's size).
        qint64 kept = -1;
        bool operator==(const Record&) const = default;
    };

    explicit PartialFile(const QString& target);
    ~PartialFile(); // closes the file; keeps it unless committed or discarded

    static QString partPath(const QString& target);
    static QString recordPath(const QString& target);
    // The record beside the target's partial file, or the newest one still on its way there;
    // nothing when there is none or it is unreadable.
    static std::optional<Record> readRecord(const QString& target);
    // Returns once every record made so far has landed or been found void.
    static void waitForRecords();
    // Removes the partial file and its record (the job is deleted).
    static void remove(const QString& target);

    // Opens the partial file for writing at its end, creating it when missing; its bytes stay.
    bool open();
    // Bytes in the partial file.
    qint64 size() const { return m_file.size(); }
    // Drops every byte: the transfer starts again from the first byte.
    bool restart();
    // Drops every byte after the first n; the next write follows them.
    bool keepFirst(qint64 n);
    qint64 write(const char* data, qint64 size) { return m_file.write(data, size); }
    // Writes at an offset (the parts of a transfer over several connections).
    bool writeAt(qint64 offset, const char* data, qint64 size);
    // Gives the file its full length on disk now, so that a full disk shows at once.
    bool allocate(qint64 length);
    bool flush() { return m_file.flush(); }
    // Queues the record: the partial file's bytes so far are synced to disk, then the record is
    // written beside it (through a temporary file and a rename); nothing is written when either
    // fails, or when the partial file has been committed or discarded meanwhile. False when the
    // bytes could not even be handed to the system.
    bool writeRecord(const Record& record);
    // Renames the partial file over the target and removes the record.
    bool commit();
    // Closes the file; the partial file and its record stay for a later resume.
    void close();
    // Closes the file and removes it and its record.
    void discard();
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }

private:
    QString m_target;
    QFile m_file;
    QString m_error;
    bool m_committed = false;
};
