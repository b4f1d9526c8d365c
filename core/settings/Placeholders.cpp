/*
 * Swaps the program and home folders in a stored path for their tags and back, holding both
 * folders with exactly one trailing '/' to match the '/' that ends each tag.
 */
#include "core/settings/Placeholders.h"

#include "core/settings/AppPath.h"

#include <QDir>

namespace {
// Trailing slashes collapse to one: "/home/u//" gives "/home/u/", and "/" or an empty text gives
// "/".
QString withSlash(QString folder) {
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder + QLatin1Char('/');
}
} // namespace

Placeholders::Placeholders(const QString& app, const QString& home)
    : m_app(withSlash(app)), m_home(withSlash(home)) {}

Placeholders Placeholders::current() {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    return Placeholders(appPath(), home);
}

QString Placeholders::expand(QString path) const {
    path.replace(appTag(), m_app);
    path.replace(homeTag(), m_home);
    return path;
}

QString Placeholders::collapse(QString path) const {
    // A home or program folder of "/" alone would turn every separator into a placeholder.
    if (m_home.size() > 1)
        path.replace(m_home, homeTag());
    if (m_app.size() > 1)
        path.replace(m_app, appTag());
    return path;
}
