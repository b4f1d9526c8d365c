/*
 * Guards against a second running instance with a lock file in a per-user runtime folder, which
 * runtimeFolder creates and checks as private to this user. Once held, acquire answers true at
 * once.
 */
#include "startup/SingleInstance.h"

#include <QDir>
#include <QLockFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

QString runtimeFolder() {
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = base.isEmpty() ? QStringLiteral("/tmp/vidmora-%1").arg(::getuid())
                                          : base + QStringLiteral("/vidmora");
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return folder;
}

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire() {
    if (m_held)
        return true;
    const QString folder = runtimeFolder();
    // Without a usable folder no lock can exist, so the instance counts as held and start-up goes
    // on.
    if (folder.isEmpty()) {
        m_held = true;
        return true;
    }
    m_lock = std::make_unique<QLockFile>(folder + QStringLiteral("/instance.lock"));
    // A running instance never lets its lock go stale; only a dead owner's lock is taken over.
    m_lock->setStaleLockTime(0);
    // tryLock(0) makes one attempt and returns false while another process holds the lock.
    m_held = m_lock->tryLock(0);
    return m_held;
}
