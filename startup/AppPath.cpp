/*
 * Gives the program folder, ending in a slash: a folder set through setAppPath wins over the
 * executable's.
 */
#include "startup/AppPath.h"

#include <QCoreApplication>

namespace {
QString& overridePath() {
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
    // Empty clears the override, so appPath falls back.
    overridePath() = folder.isEmpty() ? QString() : withSlash(folder);
}
