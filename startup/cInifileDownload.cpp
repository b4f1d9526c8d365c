#include "startup/cInifile.h"

#include "startup/AppPath.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

namespace {
// Long enough for a slow server, short enough that start-up is never held for good.
constexpr int TransferTimeoutMs = 30000;
} // namespace

QString cInifile::DownloadFile(const QString& address, const QString& localFileName,
                               const std::function<bool(const QUrl&)>& acceptAddress) const {
    const QUrl url(address.trimmed());
    if (!url.isValid() || url.isRelative())
        return {};
    if (acceptAddress && !acceptAddress(url))
        return {};
    QString target = localFileName;
    if (target.trimmed().isEmpty()) {
        const QString name = url.fileName();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return {};
        target = appPath() + name;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Always the newest copy: neither our cache nor one on the way may answer.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         acceptAddress ? QNetworkRequest::UserVerifiedRedirectPolicy
                                       : QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(TransferTimeoutMs);

    // Written beside the target and renamed over it only when complete, so a failed download
    // never leaves half a file under the expected name.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QNetworkReply* reply = manager.get(request);
    if (acceptAddress) {
        QObject::connect(reply, &QNetworkReply::redirected, reply,
                         [reply, &acceptAddress](const QUrl& target) {
                             if (acceptAddress(reply->url().resolved(target)))
                                 emit reply->redirectAllowed();
                             else
                                 reply->abort();
                         });
    }
    QObject::connect(reply, &QIODevice::readyRead, reply,
                     [&file, reply] { file.write(reply->readAll()); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    file.write(reply->readAll());
    const bool ok = reply->error() == QNetworkReply::NoError;
    if (!ok) {
        file.cancelWriting();
        return {};
    }
    return file.commit() ? target : QString();
}
