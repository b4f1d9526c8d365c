/*
 * Pulls the Referer, User-Agent and Cookie a browser sent out of a request head, narrows them for
 * each request target, and keeps them by address in a bounded table. fromRequest ties the cookie
 * to the request's host. forAddress and forTarget work on copies, drop the cookie off that host,
 * and forTarget also trims the Referer by origin. The table keeps insertion order in a list beside
 * its hash, so the oldest address goes first.
 */
#include "core/transfer/BrowserHeaders.h"

#include <QUrl>

namespace {

QByteArray headerValue(const QString& head, QLatin1String name) {
    // At the start of a line, so that "X-Referer:" or a value mentioning the name does not count.
    const QString marker = QLatin1String("\r\n") + name + QLatin1String(": ");
    const qsizetype at = head.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype start = at + marker.size();
    const qsizetype end = head.indexOf(QLatin1String("\r\n"), start);
    if (end < 0)
        return {};
    // The text holds one character per byte of the request.
    return head.mid(start, end - start).toLatin1();
}

} // namespace

BrowserHeaders BrowserHeaders::forAddress(const QString& address) const {
    BrowserHeaders headers = *this;
    // An empty CookieHost would match an address with no host, so it is tested on its own.
    if (QUrl(address).host().compare(CookieHost, Qt::CaseInsensitive) != 0 ||
        CookieHost.isEmpty()) {
        headers.Cookie.clear();
        headers.CookieHost.clear();
    }
    return headers;
}

BrowserHeaders BrowserHeaders::forTarget(const QString& address, const QUrl& target) const {
    BrowserHeaders headers = forAddress(target.toString());
    const auto sameOrigin = [](const QUrl& a, const QUrl& b) {
        return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
               a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
               a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
                   b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
    };
    const QUrl referer = QUrl::fromEncoded(Referer);
    if (Referer.isEmpty() || sameOrigin(QUrl(address), target) || sameOrigin(referer, target))
        return headers;
    if (!referer.isValid() || referer.host().isEmpty() ||
        (referer.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)) {
        headers.Referer.clear();
        return headers;
    }
    headers.Referer = referer
                          .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                    QUrl::RemoveUserInfo)
                          .toEncoded() +
                      '/';
    return headers;
}

BrowserHeaders BrowserHeaders::fromRequest(const QString& head, const QString& address) {
    BrowserHeaders headers;
    headers.Referer = headerValue(head, QLatin1String("Referer"));
    headers.UserAgent = headerValue(head, QLatin1String("User-Agent"));
    headers.Cookie = headerValue(head, QLatin1String("Cookie"));
    if (!headers.Cookie.isEmpty())
        headers.CookieHost = QUrl(address).host();
    if (headers.CookieHost.isEmpty())
        headers.Cookie.clear();
    return headers;
}

BrowserHeadersTable& BrowserHeadersTable::shared() {
    static BrowserHeadersTable table;
    return table;
}

void BrowserHeadersTable::add(const QString& address, const BrowserHeaders& headers) {
    // Re-adding an address moves it to the end of the order, so it becomes the newest.
    if (m_byAddress.remove(address) > 0)
        m_order.removeOne(address);
    if (headers.isEmpty())
        return;
    m_byAddress.insert(address, headers);
    m_order.append(address);
    while (m_order.size() > kCapacity)
        m_byAddress.remove(m_order.takeFirst());
}

BrowserHeaders BrowserHeadersTable::find(const QString& address) const {
    return m_byAddress.value(address);
}

void BrowserHeadersTable::clear() {
    m_byAddress.clear();
    m_order.clear();
}
