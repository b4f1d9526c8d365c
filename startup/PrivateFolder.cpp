/*
 * Creates a folder only the current user may use and checks it, so the per-user runtime folder can
 * hold private files; failure yields false or an empty text.
 */
#include "startup/PrivateFolder.h"

#include <QFile>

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
    // lstat leaves links unfollowed, so a link in the folder's place fails; so does any group or
    // other permission bit.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        if (error)
            *error = QStringLiteral("%1 is not a private folder of this user").arg(path);
        return false;
    }
    return true;
}

QString runtimeFolder(QString* error) {
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = base.isEmpty() ? QStringLiteral("/tmp/vidmora-%1").arg(::getuid())
                                          : base + QStringLiteral("/vidmora");
    return ensurePrivateFolder(folder, error) ? folder : QString();
}
