#pragma once

#include <QString>

// The two placeholders that a stored "Default location" may hold, so that the settings file
// survives a move of the program folder or of the home folder. Replacement is exact in letter
// case and replaces every occurrence.
class Placeholders {
public:
    // app: the program folder ending in "/"; home: the home folder (a trailing "/" is optional).
    Placeholders(const QString& app, const QString& home);

    // The running program's: appPath() and $HOME.
    static Placeholders current();

    // "<app>/" first, then "<HomeDrive>/".
    QString expand(QString path) const;
    // The home folder first, then the program folder, so a program folder inside the home folder
    // is stored under "<HomeDrive>/".
    QString collapse(QString path) const;

    QString app() const { return m_app; }
    // The home folder with its "/", what "<HomeDrive>/" stands for.
    QString home() const { return m_home; }

    static QString appTag() { return QStringLiteral("<app>/"); }
    static QString homeTag() { return QStringLiteral("<HomeDrive>/"); }

private:
    QString m_app;
    QString m_home;
};
