/*
 * Keeps three tables that link a socket handle, keyed by its decimal text, to the request address
 * and the response content type seen on it, plus an address-to-handle table for the reverse
 * lookup. AddSocketURL fills both address tables and AddSocketContentType fills the content-type
 * one. GetURLContentType walks from address to handle key to content type, and RemoveSocketURL
 * starts from the address to clear the entries of all three.
 */
#include "core/monitor/MhSocketManager.h"

#include <algorithm>

namespace {

// Handle 42 becomes the key "42"; a negative handle keeps its minus sign, so -1 and 1 stay apart.
QString handleKey(qint32 handle) {
    return QString::number(handle);
}

// Only blanks: a line break read with the type stays, so that it names no extension.
QStringView trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only the space character is stripped from each end, so "  video/mp4  " becomes "video/mp4",
    // and an all-blank text ends empty once begin meets end.
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

MhSocketManager& MhSocketManager::shared() {
    static MhSocketManager table;
    return table;
}

void MhSocketManager::AddSocketURL(qint32 handle, const QString& address) {
    const QString key = handleKey(handle);
    m_urlByHandle.add(key, address);
    m_handleByUrl.add(address, key);
}

void MhSocketManager::AddSocketContentType(qint32 handle, const QString& contentType) {
    m_contentTypeByHandle.add(handleKey(handle), trimBlanks(contentType).toString());
}

QString MhSocketManager::GetSocketURL(qint32 handle) const {
    return m_urlByHandle.value(handleKey(handle));
}

QString MhSocketManager::GetURLContentType(const QString& address) const {
    // An address with no recorded handle answers empty without touching the content-type table.
    if (!m_handleByUrl.contains(address))
        return QString();
    return m_contentTypeByHandle.value(m_handleByUrl.value(address));
}

void MhSocketManager::RemoveSocketURL(const QString& address) {
    if (!m_handleByUrl.contains(address))
        return;
    // The handle key is copied before the address entry goes, because the other two removals need
    // it.
    const QString key = m_handleByUrl.value(address);
    m_handleByUrl.remove(address);
    m_contentTypeByHandle.remove(key);
    m_urlByHandle.remove(key);
}

qsizetype MhSocketManager::size() const {
    // The largest rather than the sum, because the tables fill separately: a content type can be
    // added for a handle whose address never was.
    return std::max({m_urlByHandle.size(), m_handleByUrl.size(), m_contentTypeByHandle.size()});
}
