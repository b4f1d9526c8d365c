#pragma once

#include <QString>

#include <functional>

class QUrl;

// Reads and writes one key of an INI file the way the settings file has always been handled:
// section and key names compare without regard to letter case, a read returns the whole value
// (a cut value would silently name another folder), and a write keeps every other line (comments,
// unknown keys, blank lines, their order and their bytes) as it stands. The file, the section and
// the key are created on first write. Each write goes to a temporary file in the same folder that
// is then renamed over the old one, so a crash never leaves half a file behind.
//
// Every access opens the file afresh: nothing is cached between calls.
class cInifile {
public:
    QString Path;    // the INI file
    QString Section; // the current section
    QString Key;     // the current key
    QString Default; // returned for a missing key; empty unless set

    // The value of Key in Section of Path, trimmed and without enclosing quotes; Default when the
    // file, section or key is missing.
    QString Value() const;

    // Writes Key=text into Section, after removing zero characters and line breaks (a line
    // break would split the value and leave the rest as a stray line). Sets LastReturnCode.
    void setValue(const QString& text);

    // Non-zero when the last write succeeded.
    int LastReturnCode() const { return m_lastReturnCode; }
    bool Success() const { return m_lastReturnCode != 0; }
    // Why the last write failed, in words for the user; empty after a success.
    QString LastError() const { return m_lastError; }

    // The same reading and writing on the contents of a file held in memory: what Value() reads
    // from contents, and the contents that setValue(text) would write.
    static QString ValueIn(const QByteArray& contents, const QString& section, const QString& key,
                           const QString& fallback = QString());
    static QByteArray WithValue(const QByteArray& contents, const QString& section,
                                const QString& key, const QString& text);

    // Fetches the address to the local file, bypassing every cache; an empty local name puts the
    // file into the program folder under the address's last segment. done is called once with
    // the local path, or an empty text on failure: from the event loop when the transfer ends,
    // or before the call returns when no transfer can begin. When acceptAddress is given, it is
    // asked about the address and about every redirect before it is followed; a refused one
    // fails the download. Without it, no redirect leads from https to plain http.
    using Downloaded = std::function<void(const QString& localPath)>;
    void DownloadFile(const QString& address, const QString& localFileName,
                      const std::function<bool(const QUrl&)>& acceptAddress,
                      const Downloaded& done) const;

private:
    int m_lastReturnCode = 0;
    QString m_lastError;
};
