/*
 * Text helpers for file names, folder paths and URLs, plus two that ask the file system:
 * GetFreeFileName probes numbered names and GetDiskFreeGB calls statvfs.
 */
#include "core/settings/Naming.h"

#include "core/settings/UserMessage.h"

#include <QDir>
#include <QFileInfo>

#include <sys/statvfs.h>

namespace {

constexpr char16_t kFullWidthColon = u'\uFF1A';

// Each listed character is replaced everywhere, one pass per character: "a:b?c" with ":?" gives
// "a_b_c".
QString replaceEach(QString text, QStringView characters) {
    for (const QChar c : characters)
        text.replace(c, QLatin1Char('_'));
    return text;
}

} // namespace

QString SanitizeFileName(const QString& text) {
    static const QString characters = QChar(kFullWidthColon) + QLatin1String(":/*?<>|");
    return replaceEach(text, characters);
}

QString SanitizeFolderPath(const QString& text) {
    // Keeps ":" and "/", which SanitizeFileName replaces, since "/" separates the folders.
    static const QString characters = QChar(kFullWidthColon) + QLatin1String("*?<>|");
    QString path = replaceEach(text, characters);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString ExcludeBackSlash(const QString& text) {
    if (text.isEmpty()) {
        showUserMessage(QStringLiteral("An empty folder path has no trailing \"/\" to remove."),
                        MessageIcon::Critical, QStringLiteral("Error in ExcludeBackSlash"));
        return QString();
    }
    if (text.endsWith(QLatin1Char('/')))
        return text.left(text.size() - 1);
    return text;
}

QString ExtensionOf(const QString& text) {
    // Without a dot, lastIndexOf gives -1 and mid(0) is the whole text; "Clip.MP4" gives "mp4".
    return text.mid(text.lastIndexOf(QLatin1Char('.')) + 1).toLower();
}

QString NameBeforeDot(const QString& text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : text.left(dot);
}

QString SiteNameFromURL(const QString& address) {
    const qsizetype slashes = address.indexOf(QLatin1String("//"));
    if (slashes < 0)
        return QString();
    const qsizetype hostStart = slashes + 2;
    const qsizetype hostEnd = address.indexOf(QLatin1Char('/'), hostStart);
    if (hostEnd < 0)
        return QString();
    const QStringView host = QStringView(address).mid(hostStart, hostEnd - hostStart);
    const qsizetype lastDot = host.lastIndexOf(QLatin1Char('.'));
    if (lastDot <= 0)
        return QString();
    const qsizetype dotBefore = host.lastIndexOf(QLatin1Char('.'), lastDot - 1);
    if (dotBefore < 0)
        return QString();
    return host.mid(dotBefore + 1, lastDot - dotBefore - 1).toString();
}

QString GetFreeFileName(const QString& folder, const QString& name, const QString& extension,
                        bool withExtension,
                        const std::function<bool(const QString& path)>& heldElsewhere) {
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    QString ext = extension;
    if (!ext.startsWith(QLatin1Char('.')))
        ext.prepend(QLatin1Char('.'));
    // Numbering starts at "(1)" even when the bare name is free: "clip(1).mp4", then
    // "clip(2).mp4"; the loop has no upper bound.
    for (qint64 n = 1;; ++n) {
        const QString numbered = name + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
        const QString path = dir + numbered + ext;
        if (!QFileInfo::exists(path) && !(heldElsewhere && heldElsewhere(path)))
            return withExtension ? numbered + ext : numbered;
    }
}

double GetDiskFreeGB(const QString& folder) {
    if (folder.isEmpty())
        return 0;
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Walks up to the nearest existing parent so that a folder not yet created still reports its
    // disk; reaching the root without one gives 0.
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return 0;
        path = parent;
    }
    struct statvfs info {};
    if (statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // f_bavail counts the blocks free to unprivileged users, each f_frsize bytes.
    const double freeBytes = double(info.f_bavail) * double(info.f_frsize);
    return freeBytes / 1024.0 / 1024.0 / 1024.0;
}
