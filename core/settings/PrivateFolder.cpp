/*
 * Provides the runtime folder: runtimeFolder decodes the shared path, creates its parent folders
 * and passes it to ensurePrivateFolder, which creates it with mode 0700 or, when it exists,
 * accepts it only if it belongs to this user and grants nothing to group or others.
 */
#include "core/settings/PrivateFolder.h"

#include "core/settings/RuntimeFolderPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

bool ensurePrivateFolder(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    struct stat st {};
    // lstat rather than stat, so a symbolic link in the folder's place fails as not being a folder
    // instead of being followed.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        if (error)
            *error = QStringLiteral("%1 is not a private folder of this user").arg(path);
        return false;
    }
    return true;
}

QString runtimeFolder(QString* error) {
    const QString folder = QFile::decodeName(QByteArray::fromStdString(runtimeFolderPath()));
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("no home folder for the runtime folder");
        return {};
    }
    // The cache folder may not exist yet in a new home.
    QDir().mkpath(QFileInfo(folder).path());
    return ensurePrivateFolder(folder, error) ? folder : QString();
}
