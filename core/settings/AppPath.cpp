/*
 * Keeps two process-wide paths in function-local statics: an override of the program folder and
 * the launcher. takeLauncherFolders fills both from the environment, and appPath prefers the
 * override over the executable's folder.
 */
#include "core/settings/AppPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString& overridePath() {
    static QString path;
    return path;
}

QString& launcher() {
    static QString path;
    return path;
}

QString withSlash(QString folder) {
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}
} // namespace

QString appPath() {
    if (!overridePath().isEmpty())
        return overridePath();
    return withSlash(QCoreApplication::applicationDirPath());
}

void setAppPath(const QString& folder) {
    // Stored with a trailing slash so appPath can return it unchanged; "/opt/x" becomes "/opt/x/".
    overridePath() = folder.isEmpty() ? QString() : withSlash(folder);
}

void takeLauncherFolders() {
    const QString folder = qEnvironmentVariable("VIDMORA_PROGRAM_FOLDER");
    const QString starter = qEnvironmentVariable("VIDMORA_LAUNCHER");
    qunsetenv("VIDMORA_PROGRAM_FOLDER");
    qunsetenv("VIDMORA_LAUNCHER");
    if (QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir())
        setAppPath(folder);
    // A missing or unusable launcher clears any earlier value.
    launcher() = QDir::isAbsolutePath(starter) && QFileInfo(starter).isFile() ? starter : QString();
}

QString launcherPath() {
    return launcher();
}
