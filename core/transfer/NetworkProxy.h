#pragma once

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QString>
#include <QStringList>

class QNetworkReply;
class QUrl;

// The proxy that probes, transfers and the tools they run go through, as the settings last
// applied say: the system's (the http_proxy, https_proxy and no_proxy environment, as Qt reads
// it), none, or one the user names. Process-wide, read at each request, so that an applied
// change reaches the next request of every downloader.
namespace proxy {

enum class Mode { System, None, Manual };

struct Choice {
    Mode mode = Mode::System;
    QString address; // "http://host:port" or "socks5://host:port"; used when Manual
};

void apply(const Choice& choice);
Choice current();

// The proxy a request for this address goes through; NoProxy when it goes direct. A manual
// address the program cannot use gives a proxy that cannot be found ("proxy.invalid"), which a
// request fails on instead of going around it.
QNetworkProxy forUrl(const QUrl& url);
// "http://host:port" or "socks5://host:port"; empty for no proxy.
QString describe(const QNetworkProxy& proxy);
// The manual address when it cannot be used, else empty.
QString unusableAddress();

// The RTMP tool's option for the proxy of this address: "-S host:port" for a SOCKS proxy (the
// only kind the tool takes; it speaks SOCKS 4 to it, which common SOCKS 5 proxies also accept);
// nothing otherwise, and the tool then connects directly.
QStringList rtmpToolArguments(const QUrl& url);
// ffmpeg's option for the proxy of an http(s) stream address: "-http_proxy http://host:port"
// for an HTTP proxy (the only kind its HTTP protocol speaks); nothing otherwise.
QStringList ffmpegArguments(const QUrl& url);

// The error of a finished request, with the proxy named when the proxy is what failed.
QString errorText(const QNetworkReply& reply);

// Installed on every network manager of the download engine.
class Factory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;
};

} // namespace proxy
