/*
 * Creates and checks the per-user runtime folder and a per-process subfolder named by the process
 * id, and removes subfolders whose process no longer exists. A folder is returned only when it is
 * a real directory owned by the current user with no group or other permissions.
 */
#include "RuntimeFolder.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ensurePrivateFolder(const QString& path, QString* error) {
    QByteArray native = QFile::encodeName(path);
    // EEXIST is tolerated: an existing path is judged by the checks below instead.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the directory
    // test.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        if (error)
            *error = QStringLiteral("%1 is not a private folder of this user").arg(path);
        return false;
    }
    return true;
}

} // namespace

QString vidmoraRuntimeFolder(QString* error) {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder = base.isEmpty() ? QStringLiteral("/tmp/vidmora-%1").arg(::getuid())
                                    : base + QStringLiteral("/vidmora");
    return ensurePrivateFolder(folder, error) ? folder : QString();
}

QString processEndpointFolder(QString* error) {
    QString folder = vidmoraRuntimeFolder(error);
    if (folder.isEmpty())
        return {};
    folder += QLatin1Char('/') + QString::number(QCoreApplication::applicationPid());
    return ensurePrivateFolder(folder, error) ? folder : QString();
}

void removeStaleEndpointFolders() {
    QString folder = vidmoraRuntimeFolder();
    if (folder.isEmpty())
        return;
    const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        bool isPid = false;
        qint64 pid = name.toLongLong(&isPid);
        if (!isPid || pid <= 0 || pid > 0x3fffffff)
            continue;
        // Signal 0 only probes: success or any error other than ESRCH, such as EPERM, means the
        // process may still exist, so its folder is kept.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        QDir(folder + QLatin1Char('/') + name).removeRecursively();
    }
}
