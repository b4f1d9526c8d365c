/*
 * Hands files and folders to the desktop over the session D-Bus. RevealInExplorer asks the file
 * manager to show an item, and OpenDocument opens a file with its default program. Both send their
 * calls through callAsync, which never waits for the answer and runs a fallback only when the call
 * fails or no session bus can be reached.
 */
#include "system/ShellActions.h"

#include "startup/UserMessage.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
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
    // With no session bus, the fallback runs at once, before callAsync returns.
    if (!bus.isConnected()) {
        onError();
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    // The watcher is the connection's context, so the connection and its captured onError go when
    // the watcher is deleted. deleteLater frees the watcher once the answer is in, whether it
    // succeeded or failed.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [onError = std::move(onError)](QDBusPendingCallWatcher* call) {
                         if (call->isError())
                             onError();
                         call->deleteLater();
                     });
}

void tellNoProgramAssociated(const QString& path) {
    showUserMessage(QStringLiteral("No program is associated with the file \"%1\".")
                        .arg(QFileInfo(path).fileName()),
                    MessageIcon::Critical);
}

} // namespace

void RevealInExplorer(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return;
    const bool folder = info.isDir();
    const QString target = info.absoluteFilePath();
    // Folders go to ShowFolders, which opens them. Other entries go to ShowItems, which shows them
    // in their folder.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"),
        folder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    // The arguments are a list of file URIs and an empty startup id.
    call << QStringList{QUrl::fromLocalFile(target).toString()} << QString();
    // If the file manager call fails, the fallback opens the folder itself, or a file's containing
    // folder, with the default handler.
    const QString shownFolder = folder ? target : info.absolutePath();
    callAsync(call, [shownFolder] { QDesktopServices::openUrl(QUrl::fromLocalFile(shownFolder)); });
}

void OpenDocument(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return;
    const QString target = info.absoluteFilePath();
    // The portal is used only when the default handler cannot take the file.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(target)))
        return;
    // The portal takes the file itself, not its name, so it cannot be swapped in between.
    const int fd = ::open(QFile::encodeName(target).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        tellNoProgramAssociated(target);
        return;
    }
    // QDBusUnixFileDescriptor keeps its own copy of the descriptor, so the local one is closed
    // straight away.
    QDBusUnixFileDescriptor descriptor(fd);
    ::close(fd);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    // OpenFile takes an empty parent window, the descriptor and an options map. Setting "ask" lets
    // the user choose the program.
    call << QString() << QVariant::fromValue(descriptor)
         << QVariantMap{{QStringLiteral("ask"), true}};
    callAsync(call, [target] { tellNoProgramAssociated(target); });
}
