#pragma once

#include "core/settings/Placeholders.h"

#include <QString>
#include <QStringList>

// The settings as the options dialog holds them, one member per control. Default-constructed
// values are the dialog's built-in ones except the download folder, which needs the
// placeholders (builtInOptions()).
struct OptionValues {
    // General
    bool EnableEngine = true;
    bool StartStartUp = false;
    bool MinimizetoTray = false;
    bool ClosetoTray = false;
    int UpdateIndex = 3; // into updateIntervals()
    // Monitor
    bool AdFilter = true;
    QString FileSize = QStringLiteral("8"); // seconds, as typed
    QString FileTypes;                      // each type with its dot, ended by ";"
    // Names looked for in a packet text, separated by ",".
    QString MonitoredSites = QStringLiteral("korvala");
    // Download
    QString DownloadPath;      // a plain folder path ending in "/", placeholders expanded
    int FileExistedAction = 0; // 0 = "Rename", 1 = "Overwrite"
    bool DeleteOriginalFile = false;
    // Index into the jobs list "1" to "20". Three jobs unless the file says otherwise: with
    // nothing selected no job could ever start.
    int JobsIndex = 2;
    // Index into proxyModes(): the system's proxy, none, or ProxyAddress.
    int ProxyIndex = 0;
    QString ProxyAddress; // "http://host:port" or "socks5://host:port"; used when manual
    // Connections at once for one large file, 1 to MaxConnections; 1 is a single stream.
    int ConnectionsPerDownload = 4;

    friend bool operator==(const OptionValues&, const OptionValues&) = default;
};

namespace options {

inline constexpr int MaxJobs = 20;
inline constexpr int MaxConnections = 16;

// The entries of "Check for update automatically", by index.
QStringList updateIntervals();
// The entries of "If the file already exists".
QStringList fileExistedActions();

// The values of "Proxy", by index; the file holds the word.
QStringList proxyModes();
// The entries of the proxy list, by index.
QStringList proxyModeTexts();
inline constexpr int ProxySystem = 0;
inline constexpr int ProxyNone = 1;
inline constexpr int ProxyManual = 2;
// Whether a text is a proxy address the program takes: "http://host:port" or
// "socks5://host:port", nothing more. A user name or password is refused: the settings file
// keeps its values in the clear.
bool isValidProxyAddress(const QString& text);

// The monitored file types in force when the settings hold none.
QString defaultMonitorFileTypes();
// What "Restore default settings" puts into the file types box.
QString restoreMonitorFileTypes();
// The sites watched when the settings name none.
QString defaultMonitoredSites();
// The restore value of "Default location", before expansion.
QString restoreDownloadPath();

OptionValues builtInOptions(const Placeholders& placeholders);

// "Restore default settings" of one page each.
void restoreGeneral(OptionValues& values);
void restoreMonitor(OptionValues& values);
void restoreDownload(OptionValues& values, const Placeholders& placeholders);

// The leading number of a text, 0 when there is none ("12s" gives 12).
double leadingNumber(const QString& text);
// Whether the seconds box may keep this text: its leading number lies between 1 and 200.
bool isValidFileSize(const QString& text);

// Whether the automatic update check is due, by the interval index and the count of start days.
bool NeedCheckUpdate(int updateIndex, int runDays);

} // namespace options
