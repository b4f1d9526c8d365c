/*
 * Maps the options dialog's settings onto INI keys through mINI, which addresses one key per call
 * by having Section and Key set first. read starts from the built-in options and replaces each
 * field by its stored text once that passes a check, else by a restore value. write stores them
 * back in a fixed order, with the download folder folded into placeholders. countStartDay keeps a
 * date and a running count of start days.
 */
#include "core/settings/SettingsFile.h"

#include <QDate>
#include <QFileInfo>

#include <limits>
#include <optional>

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kMonitor = QStringLiteral("Monitor");
const QString kDownload = QStringLiteral("Download");

// Whole numbers only, with blanks around them allowed: " 3 " gives 3, while "1.0", "" or "abc"
// give no value.
std::optional<int> number(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool flag(const QString& text, bool fallback) {
    const auto value = number(text);
    // An empty optional equals neither 0 nor 1, so only these two numbers count; "2" or "yes" keep
    // the fallback.
    if (value == 0 || value == 1)
        return *value == 1;
    return fallback;
}

// Accepts 0 to count - 1: with count 4, "3" gives 3 while "4" or "-1" give the fallback.
int index(const QString& text, int count, int fallback) {
    const auto value = number(text);
    return value && *value >= 0 && *value < count ? *value : fallback;
}

QString bit(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

SettingsFile::SettingsFile(const QString& path, const Placeholders& placeholders)
    : m_placeholders(placeholders) {
    mINI.Path = path;
}

bool SettingsFile::exists() const {
    return QFileInfo(mINI.Path).isFile();
}

// Sets the shared accessor's Section and Key, which stay set for whatever next uses mINI.
QString SettingsFile::text(const QString& section, const QString& key) {
    mINI.Section = section;
    mINI.Key = key;
    return mINI.Value();
}

bool SettingsFile::write(const QString& section, const QString& key, const QString& value) {
    mINI.Section = section;
    mINI.Key = key;
    mINI.setValue(value);
    return mINI.Success();
}

OptionValues SettingsFile::read() {
    // v starts as the built-in options, so a field not read below keeps its built-in value;
    // defaults, filled only by the two restore calls, supplies every fallback.
    OptionValues defaults;
    OptionValues v = options::builtInOptions(m_placeholders);
    options::restoreMonitor(defaults);
    options::restoreDownload(defaults, m_placeholders);

    v.EnableEngine =
        flag(text(kGeneral, QStringLiteral("Enable video monitor engine")), defaults.EnableEngine);
    v.StartStartUp =
        flag(text(kGeneral, QStringLiteral("Start on system statup")), defaults.StartStartUp);
    v.MinimizetoTray =
        flag(text(kGeneral, QStringLiteral("Minimise to system tray")), defaults.MinimizetoTray);
    v.ClosetoTray =
        flag(text(kGeneral, QStringLiteral("Close to system tray")), defaults.ClosetoTray);
    v.UpdateIndex = index(text(kGeneral, QStringLiteral("Check for update automatically")),
                          options::updateIntervals().size(), defaults.UpdateIndex);

    v.AdFilter =
        flag(text(kMonitor, QStringLiteral("Enable Advertising Filter")), defaults.AdFilter);
    v.FileSize = text(kMonitor, QStringLiteral("FileSize"));
    if (!options::isValidFileSize(v.FileSize))
        v.FileSize = defaults.FileSize;
    v.FileTypes = text(kMonitor, QStringLiteral("Monitor file types"));
    v.MonitoredSites = text(kMonitor, QStringLiteral("Monitored sites"));
    if (v.MonitoredSites.trimmed().isEmpty())
        v.MonitoredSites = defaults.MonitoredSites;

    const QString location = text(kDownload, QStringLiteral("Default location"));
    v.DownloadPath =
        location.trimmed().isEmpty() ? defaults.DownloadPath : m_placeholders.expand(location);
    v.FileExistedAction = index(text(kDownload, QStringLiteral("If the file already exists")),
                                options::fileExistedActions().size(), defaults.FileExistedAction);
    v.DeleteOriginalFile =
        flag(text(kDownload, QStringLiteral("Delete the original file after conversion")),
             defaults.DeleteOriginalFile);
    // The file stores JobsIndex + 1, so counts 0 to MaxJobs pass the range, and the fallback is
    // shifted up so that it comes back unchanged after the - 1. A stored "3" gives 2, and a stored
    // 0 gives -1, which the next check replaces by the restore value.
    v.JobsIndex = index(text(kDownload, QStringLiteral("Max simultaneous jobs")),
                        options::MaxJobs + 1, defaults.JobsIndex + 1) -
                  1;
    if (v.JobsIndex < 0)
        v.JobsIndex = defaults.JobsIndex;
    // Matched by its lowercased text against the list of proxy modes; an unknown mode gets -1 from
    // indexOf and so the restore value.
    const QString proxy = text(kDownload, QStringLiteral("Proxy")).trimmed().toLower();
    v.ProxyIndex = int(options::proxyModes().indexOf(proxy));
    if (v.ProxyIndex < 0)
        v.ProxyIndex = defaults.ProxyIndex;
    // Kept as it stands even when unusable: the transfers then fail naming it rather than
    // going around the proxy the user chose.
    v.ProxyAddress = text(kDownload, QStringLiteral("Proxy address")).trimmed();
    // Unlike the indexes, this range runs from 1 to MaxConnections inclusive.
    const std::optional<int> connections =
        number(text(kDownload, QStringLiteral("Connections per download")));
    v.ConnectionsPerDownload =
        connections && *connections >= 1 && *connections <= options::MaxConnections
            ? *connections
            : defaults.ConnectionsPerDownload;
    return v;
}

SettingsFile::StartDays SettingsFile::countStartDay(const QString& today) {
    StartDays days;
    days.RunDay = text(kGeneral, QStringLiteral("RunDay"));
    if (!days.RunDay.isEmpty()) {
        // A missing or unreadable count reads as 0, and a negative one is raised to 0.
        days.RunDays = qMax(0, number(text(kGeneral, QStringLiteral("RunDays"))).value_or(0));
        // A count of 0 never counted a day, whatever date stands beside it.
        if (days.RunDays == 0)
            days.RunDay = QStringLiteral("1");
        // The "1" forced above is not a date in the stored form, so a stored count of 0 is
        // followed here by a count of 1 that is written back.
        if (days.RunDay != today) {
            days.RunDay = today;
            // The count stops at the largest int rather than overflowing.
            if (days.RunDays < std::numeric_limits<int>::max())
                ++days.RunDays;
            // The returned days do not depend on whether these writes succeed.
            write(kGeneral, QStringLiteral("RunDay"), today);
            write(kGeneral, QStringLiteral("RunDays"), QString::number(days.RunDays));
        }
    } else {
        days.RunDay = today;
        days.RunDays = 1;
        write(kGeneral, QStringLiteral("RunDay"), today);
        write(kGeneral, QStringLiteral("RunDays"), QStringLiteral("1"));
    }
    return days;
}

QString SettingsFile::write(const OptionValues& v) {
    const struct {
        const QString& section;
        QString key;
        QString value;
    } entries[] = {
        {kGeneral, QStringLiteral("Enable video monitor engine"), bit(v.EnableEngine)},
        {kGeneral, QStringLiteral("Start on system statup"), bit(v.StartStartUp)},
        {kGeneral, QStringLiteral("Minimise to system tray"), bit(v.MinimizetoTray)},
        {kGeneral, QStringLiteral("Close to system tray"), bit(v.ClosetoTray)},
        {kGeneral, QStringLiteral("Check for update automatically"),
         QString::number(v.UpdateIndex)},
        {kMonitor, QStringLiteral("Enable Advertising Filter"), bit(v.AdFilter)},
        {kMonitor, QStringLiteral("FileSize"), v.FileSize},
        {kMonitor, QStringLiteral("Monitor file types"), v.FileTypes},
        {kMonitor, QStringLiteral("Monitored sites"), v.MonitoredSites},
        {kDownload, QStringLiteral("Default location"), m_placeholders.collapse(v.DownloadPath)},
        {kDownload, QStringLiteral("If the file already exists"),
         QString::number(v.FileExistedAction)},
        {kDownload, QStringLiteral("Delete the original file after conversion"),
         bit(v.DeleteOriginalFile)},
        {kDownload, QStringLiteral("Max simultaneous jobs"), QString::number(v.JobsIndex + 1)},
        {kDownload, QStringLiteral("Proxy"), options::proxyModes().value(v.ProxyIndex)},
        {kDownload, QStringLiteral("Proxy address"), v.ProxyAddress.trimmed()},
        {kDownload, QStringLiteral("Connections per download"),
         QString::number(v.ConnectionsPerDownload)},
    };
    // Keys written before a failure stay written; the ones after it are not tried.
    for (const auto& entry : entries) {
        if (!write(entry.section, entry.key, entry.value))
            return mINI.LastError();
    }
    return {};
}

QString SettingsFile::todayText() {
    // RunDay is compared with this text as it stands, so another form would count an extra day on
    // the next start.
    return QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy"));
}
