#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class QUrl;

// The headers a browser sent with a request for a media address, which many video servers want
// to see again before they serve the file: the probe and the download send them too. Held in
// memory only, never written to a file or shown.
struct BrowserHeaders {
    QByteArray Referer;
    QByteArray UserAgent;
    QByteArray Cookie;  // the Cookie header's value, "name=value; name=value"
    QString CookieHost; // the host the browser sent the cookie to; it goes to no other

    bool isEmpty() const { return Referer.isEmpty() && UserAgent.isEmpty() && Cookie.isEmpty(); }

    // The headers for address, a redirect target of the request they came with: the cookie
    // stays only when address is on the cookie's host.
    BrowserHeaders forAddress(const QString& address) const;

    // The headers for a request to target (the address itself, or where a redirect led) in a
    // transfer of address, the one the browser sent them with. The cookie goes only to its own
    // host. The Referer goes as sent to the address's own origin; elsewhere the browser's default
    // policy applies: the whole Referer to the Referer's own origin, its origin alone to any
    // other, nothing from https to http.
    BrowserHeaders forTarget(const QString& address, const QUrl& target) const;

    // Referer, User-Agent and Cookie from the head of a request sent to address (lines
    // "Name: value" ended by CR LF, names compared as written in their usual capitalisation).
    static BrowserHeaders fromRequest(const QString& head, const QString& address);

    friend bool operator==(const BrowserHeaders&, const BrowserHeaders&) = default;
};

// The browser's headers of the addresses on offer and in jobs, by address (exact). Bounded: the
// oldest entries go once it holds kCapacity, so a long session cannot grow it without end.
class BrowserHeadersTable {
public:
    static constexpr int kCapacity = 1000;

    static BrowserHeadersTable& shared();

    // Replaces what is held for the address; empty headers remove it.
    void add(const QString& address, const BrowserHeaders& headers);
    // Empty headers when nothing is held.
    BrowserHeaders find(const QString& address) const;
    int size() const { return int(m_byAddress.size()); }
    void clear();

private:
    QHash<QString, BrowserHeaders> m_byAddress;
    QList<QString> m_order; // oldest first
};
