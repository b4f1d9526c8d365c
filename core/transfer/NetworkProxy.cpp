/*
 * Keeps one process-wide proxy Choice behind a mutex, written by apply and read through current(),
 * so each request sees the setting most recently applied. forUrl turns that choice into a
 * QNetworkProxy for a given address: direct, a proxy parsed from the manual address, or the first
 * proxy Qt's system lookup returns. The Factory, describe, the tool-argument builders and
 * errorText all go through forUrl, so they agree on which proxy an address uses.
 */
#include "core/transfer/NetworkProxy.h"

#include "core/settings/OptionValues.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QUrl>

namespace proxy {

namespace {

// Qt asks the factory from its network thread as well.
QMutex& lock() {
    // Function-local statics are initialised once, on first use, and that initialisation is
    // thread-safe in C++.
    static QMutex mutex;
    return mutex;
}

Choice& stored() {
    static Choice choice;
    return choice;
}

QNetworkProxy manualProxy(const QString& address) {
    if (!options::isValidProxyAddress(address))
        // Unresolvable by definition: a request fails on it instead of going around the proxy.
        return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.invalid"), 1);
    const QUrl url(address.trimmed());
    const auto type = url.scheme().compare(QLatin1String("socks5"), Qt::CaseInsensitive) == 0
                          ? QNetworkProxy::Socks5Proxy
                          : QNetworkProxy::HttpProxy;
    return QNetworkProxy(type, url.host(), quint16(url.port()));
}

// Relies on the order of QNetworkReply::NetworkError, where the proxy errors form one contiguous
// block.
bool isProxyError(QNetworkReply::NetworkError error) {
    return error >= QNetworkReply::ProxyConnectionRefusedError &&
           error <= QNetworkReply::UnknownProxyError;
}

// A status code is present only when some HTTP response came back, whether from the server or from
// the proxy.
bool answered(const QNetworkReply& reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

} // namespace

void apply(const Choice& choice) {
    QMutexLocker locker(&lock());
    stored() = choice;
}

// Returns a copy taken under the lock, so a caller never reads a Choice that apply is halfway
// through writing.
Choice current() {
    QMutexLocker locker(&lock());
    return stored();
}

QNetworkProxy forUrl(const QUrl& url) {
    // Reads the choice once, so the whole switch works from one snapshot.
    const Choice choice = current();
    switch (choice.mode) {
    case Mode::None:
        return QNetworkProxy(QNetworkProxy::NoProxy);
    case Mode::Manual:
        return manualProxy(choice.address);
    case Mode::System:
        break;
    }
    const QList<QNetworkProxy> found =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    // An empty lookup result means the request goes direct.
    return found.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : found.first();
}

// Types other than HTTP and SOCKS5, including NoProxy, give an empty string, which callers read as
// "no proxy".
QString describe(const QNetworkProxy& proxy) {
    QString scheme;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        scheme = QStringLiteral("http");
        break;
    case QNetworkProxy::Socks5Proxy:
        scheme = QStringLiteral("socks5");
        break;
    default:
        return {};
    }
    QUrl url;
    url.setScheme(scheme);
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    return url.toString();
}

QString unusableAddress() {
    const Choice choice = current();
    if (choice.mode != Mode::Manual || options::isValidProxyAddress(choice.address))
        return {};
    // Only manual mode can be unusable. An empty address is reported as "(none)" so the message
    // still names something.
    return choice.address.isEmpty() ? QStringLiteral("(none)") : choice.address;
}

QStringList rtmpToolArguments(const QUrl& url) {
    const QNetworkProxy proxy = forUrl(url);
    if (proxy.type() != QNetworkProxy::Socks5Proxy)
        return {};
    return {QStringLiteral("-S"),
            proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port())};
}

QStringList ffmpegArguments(const QUrl& url) {
    const QNetworkProxy proxy = forUrl(url);
    if (proxy.type() != QNetworkProxy::HttpProxy && proxy.type() != QNetworkProxy::HttpCachingProxy)
        return {};
    return {QStringLiteral("-http_proxy"), describe(proxy)};
}

QString errorText(const QNetworkReply& reply) {
    // Qt reports an HTTP proxy that cannot be reached as if it were the server ("Connection
    // refused", "Host ... not found"): whatever failed before any answer came failed at the proxy.
    const QString name = describe(forUrl(reply.url()));
    // Qt's own text is kept when no proxy is in use, or when an HTTP answer arrived and the error
    // is not proxy-class. For example, a 404 through a proxy reads as usual, while a refused
    // connection with no status gets the proxy's name prefixed.
    if (name.isEmpty() || (answered(reply) && !isProxyError(reply.error())))
        return reply.errorString();
    return QStringLiteral("The proxy %1 failed: %2").arg(name, reply.errorString());
}

QList<QNetworkProxy> Factory::queryProxy(const QNetworkProxyQuery& query) {
    // Each query yields exactly one entry, which may be NoProxy.
    return {forUrl(query.url())};
}

} // namespace proxy
