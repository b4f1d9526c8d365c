/*
 * Supplies the options dialog's fixed lists, default texts and per-page restore steps, and parses
 * its seconds box and update interval. Most restore steps copy fields from a default-constructed
 * OptionValues, so the struct's initialisers are those defaults; restoreMonitor sets its values
 * here instead.
 */
#include "core/settings/OptionValues.h"

#include <QUrl>

#include <iterator>

namespace options {

// Settings keep an index into this list, and NeedCheckUpdate's day table follows the same order.
QStringList updateIntervals() {
    return {QStringLiteral("Never"), QStringLiteral("1Week"), QStringLiteral("2Weeks"),
            QStringLiteral("1Month"), QStringLiteral("3Month")};
}

QStringList fileExistedActions() {
    return {QStringLiteral("Rename"), QStringLiteral("Overwrite")};
}

QStringList proxyModes() {
    return {QStringLiteral("system"), QStringLiteral("none"), QStringLiteral("manual")};
}

QStringList proxyModeTexts() {
    return {QStringLiteral("System settings"), QStringLiteral("No proxy"),
            QStringLiteral("Manual")};
}

bool isValidProxyAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("socks5")) &&
           !url.host().isEmpty() && url.port() > 0 && url.userInfo().isEmpty() &&
           (url.path().isEmpty() || url.path() == QLatin1String("/")) && !url.hasQuery() &&
           !url.hasFragment();
}

QString defaultMonitorFileTypes() {
    return QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;"
                          ".mpeg;.mp3;.wma;.mp3;.wav;");
}

QString restoreMonitorFileTypes() {
    return QStringLiteral(".flv;.f4v;.iflv;.h264;.on2;.fid;.fll;.flh;.wmv;.asf;.3gp;.3g2;.mp4;"
                          ".m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;");
}

QString defaultMonitoredSites() {
    return QStringLiteral("korvala");
}

QString restoreDownloadPath() {
    return Placeholders::homeTag() + QStringLiteral("Downloads/");
}

// Only FileTypes and the download folder differ from the initialisers; the file types keep the
// box's line breaks.
OptionValues builtInOptions(const Placeholders& placeholders) {
    OptionValues values;
    // The box wraps its lines where the text was once laid out; the breaks are not part of any
    // file type and are dropped when the text is stored.
    values.FileTypes = QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;"
                                      ".mov;.avi;.\r\nmpg;.mpeg;.mp3;.wma;.mp3;.wav;\r\n");
    values.DownloadPath = placeholders.expand(restoreDownloadPath());
    return values;
}

void restoreGeneral(OptionValues& values) {
    const OptionValues defaults;
    values.EnableEngine = defaults.EnableEngine;
    values.StartStartUp = defaults.StartStartUp;
    values.MinimizetoTray = defaults.MinimizetoTray;
    values.ClosetoTray = defaults.ClosetoTray;
    values.UpdateIndex = defaults.UpdateIndex;
}

void restoreMonitor(OptionValues& values) {
    values.FileTypes = restoreMonitorFileTypes();
    values.FileSize = QStringLiteral("8");
    values.AdFilter = true;
    values.MonitoredSites = defaultMonitoredSites();
}

void restoreDownload(OptionValues& values, const Placeholders& placeholders) {
    const OptionValues defaults;
    values.DownloadPath = placeholders.expand(restoreDownloadPath());
    values.FileExistedAction = defaults.FileExistedAction;
    values.DeleteOriginalFile = defaults.DeleteOriginalFile;
    values.JobsIndex = defaults.JobsIndex;
    values.ProxyIndex = defaults.ProxyIndex;
    values.ProxyAddress = defaults.ProxyAddress;
    values.ConnectionsPerDownload = defaults.ConnectionsPerDownload;
}

// Takes leading spaces, one sign, ASCII digits and at most one dot with digits, then converts that
// span: "  12.5s" gives 12.5, "1e3" gives 1, and "-x" and "." give 0.
double leadingNumber(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        ++i;
    bool digits = false;
    // The unicode() check keeps out digits of other scripts, which isDigit also accepts.
    while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128) {
        ++i;
        digits = true;
    }
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128) {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return 0;
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0;
}

bool isValidFileSize(const QString& text) {
    // The range is inclusive: "0.5" is refused, while "200s" and "1" are kept.
    const double seconds = leadingNumber(text);
    return seconds >= 1 && seconds <= 200;
}

bool NeedCheckUpdate(int updateIndex, int runDays) {
    static constexpr int everyDays[] = {0, 7, 14, 30, 90};
    // Index 0 ("Never") and indexes past the table are never due.
    if (updateIndex <= 0 || updateIndex >= static_cast<int>(std::size(everyDays)))
        return false;
    // Due on every multiple of the interval's days: index 1 (7 days) is due at run days 7, 14 and
    // 21, and also at 0.
    return runDays % everyDays[updateIndex] == 0;
}

} // namespace options
