/*
 * Tells before anything is created whether the system would refuse a path for its length: limitOf
 * climbs from the path towards the root until stat finds an existing folder and asks pathconf
 * there, and pathRefusal checks the whole encoded path against one limit and each '/'-separated
 * name against the other.
 */
#include "core/settings/PathLimits.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A limit of the file system that holds the path's nearest existing folder; the fallback when
// none can be asked.
long limitOf(const QByteArray& path, int name, long fallback) {
    QByteArray folder = path;
    while (!folder.isEmpty()) {
        struct stat info {};
        // A prefix of PATH_MAX bytes or more is not passed to stat and is cut back like a missing
        // one.
        if (folder.size() < PATH_MAX && ::stat(folder.constData(), &info) == 0) {
            const long value = ::pathconf(folder.constData(), name);
            return value > 0 ? value : fallback;
        }
        const qsizetype slash = folder.lastIndexOf('/');
        if (slash <= 0)
            break;
        folder.truncate(slash);
    }
    const long value = ::pathconf("/", name);
    return value > 0 ? value : fallback;
}

} // namespace

QString pathRefusal(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    const long pathMax = limitOf(encoded, _PC_PATH_MAX, PATH_MAX);
    const long nameMax = limitOf(encoded, _PC_NAME_MAX, NAME_MAX);
    bool tooLong = encoded.size() >= pathMax;
    for (const QByteArray& name : encoded.split('/'))
        tooLong = tooLong || name.size() > nameMax;
    return tooLong ? QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)) : QString();
}
