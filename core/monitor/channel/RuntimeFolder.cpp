/*
 * Locates the per-user runtime folder, makes this process's endpoint folder inside it and clears
 * folders of ended processes; both depend on vidmoraRuntimeFolder, so a refused folder yields
 * nothing.
 */
#include "RuntimeFolder.h"

#include "core/settings/PrivateFolder.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <csignal>

QString vidmoraRuntimeFolder(QString* error) {
    return runtimeFolder(error);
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
        // Signal 0 only probes: the folder stays when the process exists or when the probe fails
        // with anything other than ESRCH, such as EPERM.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        QDir(folder + QLatin1Char('/') + name).removeRecursively();
    }
}
