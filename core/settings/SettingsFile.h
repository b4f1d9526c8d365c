#pragma once

#include "core/settings/OptionValues.h"
#include "core/settings/Placeholders.h"
#include "core/settings/cInifile.h"

#include <QString>

// "setting.ini": the settings of the options dialog, read and written key by key in the
// sections "General", "Monitor" and "Download", and the count of days with a start.
class SettingsFile {
public:
    SettingsFile(const QString& path, const Placeholders& placeholders);

    // The accessor on the file; other parts of the program reach the file through it.
    cInifile mINI;

    bool exists() const;

    // The settings in the file. A key that is missing, empty, not a number or out of its range
    // gives the key's restore value; texts are taken as they stand, except an empty
    // "Default location", which gives the restore value too.
    OptionValues read();

    struct StartDays {
        QString RunDay; // the date of the last counted start ("MM-dd-yyyy")
        int RunDays = 0;
    };
    // Counts today as a start day unless it already was; writes "RunDay" and "RunDays" when the
    // count changes. today is a date text in the form that is stored.
    StartDays countStartDay(const QString& today);

    // Writes every setting in order; stops at the first failure and returns its description,
    // or an empty text when all were written.
    QString write(const OptionValues& values);

    static QString todayText();

private:
    QString text(const QString& section, const QString& key);
    bool write(const QString& section, const QString& key, const QString& value);

    Placeholders m_placeholders;
};
