#include "ui/ShellActions.h"

#include "core/settings/UserMessage.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs onError when the call fails; the watcher goes away with the reply.
void callAsync(const QDBusMessage& message, std::function<void()> onError) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        onError();
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [onError = std::move(onError)](QDBusPendingCallWatcher* call) {
                         if (call->isError())
                             onError();
                         call->deleteLater();
                     });
}

void tellNoProgramAssociated(const QString& path) {
    reportToUser(QStringLiteral("No program is associated with the file \"%1\".")
                     .arg(QFileInfo(path).fileName()),
                 MessageIcon::Critical);
}

} // namespace

namespace {

constexpr auto FileManagerService = "org.freedesktop.FileManager1";

// Waiting longer than this for the file manager's answer before the program ends would look like
// a hang; a file manager that only starts now still gets the request.
constexpr int AnswerBeforeExitMs = 5000;

// Whether anything owns the file manager's name, or the bus would start it on the first call.
bool fileManagerReachable(QDBusConnection& bus) {
    QDBusConnectionInterface* names = bus.interface();
    if (!names)
        return false;
    const QString service = QLatin1String(FileManagerService);
    if (names->isServiceRegistered(service).value())
        return true;
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

enum class RevealWait { No, ForAnswer };

void reveal(const QString& path, RevealWait wait) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return;
    const bool folder = info.isDir();
    const QString target = info.absoluteFilePath();
    const QString shownFolder = folder ? target : info.absolutePath();
    const auto openFolder = [shownFolder] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(shownFolder));
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without an owner the call could only fail later, possibly after the program has ended:
    // the folder is opened now instead.
    if (!bus.isConnected() || !fileManagerReachable(bus)) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(FileManagerService), QStringLiteral("/org/freedesktop/FileManager1"),
        QLatin1String(FileManagerService),
        folder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(target).toString()} << QString();
    if (wait == RevealWait::ForAnswer) {
        const QDBusMessage answer = bus.call(call, QDBus::Block, AnswerBeforeExitMs);
        if (answer.type() == QDBusMessage::ErrorMessage)
            openFolder();
        return;
    }
    callAsync(call, openFolder);
}

} // namespace

void RevealInExplorer(const QString& path) {
    reveal(path, RevealWait::No);
}

void RevealInExplorerBeforeExit(const QString& path) {
    reveal(path, RevealWait::ForAnswer);
}

void OpenDocument(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return;
    const QString target = info.absoluteFilePath();
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(target)))
        return;
    // The portal takes the file itself, not its name, so it cannot be swapped in between.
    const int fd = ::open(QFile::encodeName(target).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        tellNoProgramAssociated(target);
        return;
    }
    QDBusUnixFileDescriptor descriptor(fd);
    ::close(fd);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    call << QString() << QVariant::fromValue(descriptor)
         << QVariantMap{{QStringLiteral("ask"), true}};
    callAsync(call, [target] { tellNoProgramAssociated(target); });
}
