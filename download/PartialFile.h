#pragma once

#include <QFile>
#include <QString>

// The bytes of a transfer go to a partial file beside the target, which takes the target's place
// only when the transfer is complete; a cancelled or failed transfer removes it. Unlike a
// QSaveFile it does not sync to disk before the rename: with encoders and other transfers writing,
// a sync can hold the user interface for seconds, and a download that a crash loses is fetched
// again.
class PartialFile {
public:
    explicit PartialFile(const QString& target);
    ~PartialFile(); // removes the partial file unless committed

    bool open();
    qint64 write(const char* data, qint64 size) { return m_file.write(data, size); }
    // Renames the partial file over the target.
    bool commit();
    void cancelWriting();
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }

private:
    QString m_target;
    QFile m_file;
    QString m_error;
    bool m_committed = false;
};
