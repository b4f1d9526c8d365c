#include "core/settings/cInifile.h"

#include "core/settings/AppPath.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

namespace {
// Long enough for a slow server, short enough that start-up is never held for good.
constexpr int TransferTimeoutMs = 30000;
} // namespace

void cInifile::DownloadFile(const QString& address, const QString& localFileName,
                            const std::function<bool(const QUrl&)>& acceptAddress,
                            const Downloaded& done) const {
    const QUrl url(address.trimmed());
    if (!url.isValid() || url.isRelative() || (acceptAddress && !acceptAddress(url))) {
        done(QString());
        return;
    }
    QString target = localFileName;
    if (target.trimmed().isEmpty()) {
        const QString name = url.fileName();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
            done(QString());
            return;
        }
        target = appPath() + name;
    }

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

    // The transfer's own manager goes with it; one left at the program's end goes with the
    // application.
    auto* manager = new QNetworkAccessManager(QCoreApplication::instance());
    // Written beside the target and renamed over it only when complete, so a failed download
    // never leaves half a file under the expected name.
    auto* file = new QSaveFile(target, manager);
    if (!file->open(QIODevice::WriteOnly)) {
        delete manager;
        done(QString());
        return;
    }
    QNetworkReply* reply = manager->get(request);
    if (acceptAddress) {
        QObject::connect(reply, &QNetworkReply::redirected, reply,
                         [reply, acceptAddress](const QUrl& target) {
                             if (acceptAddress(reply->url().resolved(target)))
                                 emit reply->redirectAllowed();
                             else
                                 reply->abort();
                         });
    }
    QObject::connect(reply, &QIODevice::readyRead, file,
                     [file, reply] { file->write(reply->readAll()); });
    QObject::connect(reply, &QNetworkReply::finished, manager,
                     [manager, file, reply, target, done] {
                         file->write(reply->readAll());
                         bool ok = reply->error() == QNetworkReply::NoError;
                         if (ok)
                             ok = file->commit();
                         else
                             file->cancelWriting();
                         manager->deleteLater();
                         done(ok ? target : QString());
                     });
}
