#include "core/settings/SettingsFile.h"
#include "core/settings/OptionValues.h"
#include "tests/fixtures/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using testsupport::TempDir;

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    SettingsFileTest()
        : placeholders(QStringLiteral("/opt/vidmora/"), QStringLiteral("/home/ann")),
          file(dir.file(QStringLiteral("setting.ini")), placeholders) {}

    void setContent(const QByteArray& bytes) const {
        ASSERT_TRUE(dir.write(QStringLiteral("setting.ini"), bytes));
    }
    QByteArray content() const { return dir.read(QStringLiteral("setting.ini")); }

    TempDir dir;
    Placeholders placeholders;
    SettingsFile file;
};

OptionValues restored(const Placeholders& placeholders) {
    OptionValues v = options::builtInOptions(placeholders);
    options::restoreGeneral(v);
    options::restoreMonitor(v);
    options::restoreDownload(v, placeholders);
    return v;
}

TEST(PlaceholdersTest, ExpandsAndCollapsesTheProgramAndHomeFolders) {
    const Placeholders inHome(QStringLiteral("/home/ann/vidmora"), QStringLiteral("/home/ann/"));
    EXPECT_EQ(inHome.expand(QStringLiteral("<HomeDrive>/Downloads/")),
              QStringLiteral("/home/ann/Downloads/"));
    EXPECT_EQ(inHome.expand(QStringLiteral("<app>/dl/")), QStringLiteral("/home/ann/vidmora/dl/"));
    EXPECT_EQ(inHome.expand(QStringLiteral("<APP>/dl/")), QStringLiteral("<APP>/dl/"));
    // The home folder is replaced first, so a program folder inside it is stored under it.
    EXPECT_EQ(inHome.collapse(QStringLiteral("/home/ann/vidmora/dl/")),
              QStringLiteral("<HomeDrive>/vidmora/dl/"));
    EXPECT_EQ(inHome.collapse(QStringLiteral("/home/anna/x/")), QStringLiteral("/home/anna/x/"));

    const Placeholders apart(QStringLiteral("/opt/vidmora/"), QStringLiteral("/home/ann"));
    EXPECT_EQ(apart.collapse(QStringLiteral("/opt/vidmora/dl/")), QStringLiteral("<app>/dl/"));

    // A home folder of "/" must not turn every separator into a placeholder.
    const Placeholders rootHome(QStringLiteral("/opt/vidmora/"), QStringLiteral("/"));
    EXPECT_EQ(rootHome.collapse(QStringLiteral("/srv/dl/")), QStringLiteral("/srv/dl/"));
    EXPECT_EQ(rootHome.expand(QStringLiteral("<HomeDrive>/dl/")), QStringLiteral("/dl/"));
}

TEST_F(SettingsFileTest, WritesEveryKeyInOrderAndReadsThemBack) {
    OptionValues v = restored(placeholders);
    v.EnableEngine = false;
    v.ClosetoTray = true;
    v.UpdateIndex = 1;
    v.AdFilter = false;
    v.FileSize = QStringLiteral("30");
    v.FileTypes = QStringLiteral(".flv;.mp4;");
    v.MonitoredSites = QStringLiteral("korvala,vidtube");
    v.DownloadPath = QStringLiteral("/home/ann/Videos/");
    v.FileExistedAction = 1;
    v.DeleteOriginalFile = true;
    v.JobsIndex = 4;
    v.ProxyIndex = 2;
    v.ProxyAddress = QStringLiteral("socks5://10.0.0.1:1080");
    v.ConnectionsPerDownload = 8;
    ASSERT_EQ(file.write(v), QString());
    EXPECT_EQ(content(), "[General]\n"
                         "Enable video monitor engine=0\n"
                         "Start on system statup=0\n"
                         "Minimise to system tray=0\n"
                         "Close to system tray=1\n"
                         "Check for update automatically=1\n"
                         "[Monitor]\n"
                         "Enable Advertising Filter=0\n"
                         "FileSize=30\n"
                         "Monitor file types=.flv;.mp4;\n"
                         "Monitored sites=korvala,vidtube\n"
                         "[Download]\n"
                         "Default location=<HomeDrive>/Videos/\n"
                         "If the file already exists=1\n"
                         "Delete the original file after conversion=1\n"
                         "Max simultaneous jobs=5\n"
                         "Proxy=manual\n"
                         "Proxy address=socks5://10.0.0.1:1080\n"
                         "Connections per download=8\n");
    EXPECT_EQ(file.read(), v);

    v.DownloadPath = QStringLiteral("/opt/vidmora/dl/");
    ASSERT_EQ(file.write(v), QString());
    EXPECT_TRUE(content().contains("Default location=<app>/dl/\n"));
    EXPECT_EQ(file.read().DownloadPath, v.DownloadPath);
}

TEST_F(SettingsFileTest, UnusableValuesFallBackToTheirRestoreValues) {
    struct Case {
        const char* key;
        const char* value;
        std::function<bool(const OptionValues&)> holds;
    };
    const Case cases[] = {
        {"FileSize", "", [](auto& v) { return v.FileSize == QStringLiteral("8"); }},
        {"FileSize", "abc", [](auto& v) { return v.FileSize == QStringLiteral("8"); }},
        {"FileSize", "250", [](auto& v) { return v.FileSize == QStringLiteral("8"); }},
        {"FileSize", "0", [](auto& v) { return v.FileSize == QStringLiteral("8"); }},
        {"FileSize", "200", [](auto& v) { return v.FileSize == QStringLiteral("200"); }},
        {"FileSize", "12s", [](auto& v) { return v.FileSize == QStringLiteral("12s"); }},
        {"Max simultaneous jobs", "", [](auto& v) { return v.JobsIndex == 2; }},
        {"Max simultaneous jobs", "0", [](auto& v) { return v.JobsIndex == 2; }},
        {"Max simultaneous jobs", "21", [](auto& v) { return v.JobsIndex == 2; }},
        {"Max simultaneous jobs", "many", [](auto& v) { return v.JobsIndex == 2; }},
        {"Max simultaneous jobs", "1", [](auto& v) { return v.JobsIndex == 0; }},
        {"Max simultaneous jobs", "20", [](auto& v) { return v.JobsIndex == 19; }},
        {"Connections per download", "", [](auto& v) { return v.ConnectionsPerDownload == 4; }},
        {"Connections per download", "0", [](auto& v) { return v.ConnectionsPerDownload == 4; }},
        {"Connections per download", "17", [](auto& v) { return v.ConnectionsPerDownload == 4; }},
        {"Connections per download", "1", [](auto& v) { return v.ConnectionsPerDownload == 1; }},
        {"Connections per download", "16", [](auto& v) { return v.ConnectionsPerDownload == 16; }},
        {"Check for update automatically", "5", [](auto& v) { return v.UpdateIndex == 3; }},
        {"Check for update automatically", "-1", [](auto& v) { return v.UpdateIndex == 3; }},
        {"Check for update automatically", "0", [](auto& v) { return v.UpdateIndex == 0; }},
        {"If the file already exists", "2", [](auto& v) { return v.FileExistedAction == 0; }},
        {"Enable video monitor engine", "2", [](auto& v) { return v.EnableEngine; }},
        {"Enable video monitor engine", "0", [](auto& v) { return !v.EnableEngine; }},
        {"Start on system statup", "yes", [](auto& v) { return !v.StartStartUp; }},
        {"Enable Advertising Filter", "", [](auto& v) { return v.AdFilter; }},
        {"Monitored sites", "",
         [](auto& v) { return v.MonitoredSites == QLatin1String("korvala"); }},
        {"Monitored sites", "  ",
         [](auto& v) { return v.MonitoredSites == QLatin1String("korvala"); }},
        {"Monitored sites", "vidtube",
         [](auto& v) { return v.MonitoredSites == QLatin1String("vidtube"); }},
        {"Proxy", "", [](auto& v) { return v.ProxyIndex == options::ProxySystem; }},
        {"Proxy", "2", [](auto& v) { return v.ProxyIndex == options::ProxySystem; }},
        {"Proxy", " None ", [](auto& v) { return v.ProxyIndex == options::ProxyNone; }},
    };
    for (const Case& c : cases) {
        const QByteArray key(c.key);
        const QByteArray section =
            key == "FileSize" || key == "Enable Advertising Filter" || key == "Monitored sites"
                ? "Monitor"
            : key == "Max simultaneous jobs" || key == "If the file already exists" ||
                    key == "Proxy" || key == "Connections per download"
                ? "Download"
                : "General";
        setContent("[" + section + "]\n" + key + "=" + QByteArray(c.value) + "\n");
        EXPECT_TRUE(c.holds(file.read())) << c.key << " = '" << c.value << "'";
    }

    // An empty location would send downloads to the root folder.
    setContent("[Download]\nDefault location=  \n");
    EXPECT_EQ(file.read().DownloadPath, QStringLiteral("/home/ann/Downloads/"));
    // An empty file types key stays empty: the start then keeps its own default list.
    EXPECT_EQ(file.read().FileTypes, QString());
}

TEST_F(SettingsFileTest, TheShippedFileHoldsEveryKeyAtItsRestoreValue) {
    SettingsFile shipped(testsupport::binDir() + QStringLiteral("/setting.ini"), placeholders);
    ASSERT_TRUE(shipped.exists());
    const char* const keys[][2] = {
        {"General", "Enable video monitor engine"},
        {"General", "Start on system statup"},
        {"General", "Minimise to system tray"},
        {"General", "Close to system tray"},
        {"General", "Check for update automatically"},
        {"Monitor", "Enable Advertising Filter"},
        {"Monitor", "FileSize"},
        {"Monitor", "Monitor file types"},
        {"Monitor", "Monitored sites"},
        {"Download", "Default location"},
        {"Download", "If the file already exists"},
        {"Download", "Delete the original file after conversion"},
        {"Download", "Max simultaneous jobs"},
        {"Download", "Proxy"},
        {"Download", "Proxy address"},
        {"Download", "Connections per download"},
    };
    cInifile raw;
    raw.Path = shipped.mINI.Path;
    raw.Default = QStringLiteral("<missing>");
    for (const auto& key : keys) {
        raw.Section = QLatin1String(key[0]);
        raw.Key = QLatin1String(key[1]);
        EXPECT_NE(raw.Value(), raw.Default) << key[1];
    }
    EXPECT_EQ(shipped.read(), restored(placeholders));
}

TEST_F(SettingsFileTest, CountsEachDayWithAStartOnce) {
    struct Case {
        const char* file;
        const char* today;
        const char* runDay;
        int runDays;
        bool rewritten;
    };
    const Case cases[] = {
        // First start: no date yet.
        {"[General]\n", "03-01-2026", "03-01-2026", 1, true},
        // A new day counts.
        {"[General]\nRunDay=02-28-2026\nRunDays=5\n", "03-01-2026", "03-01-2026", 6, true},
        // The same day does not.
        {"[General]\nRunDay=03-01-2026\nRunDays=5\n", "03-01-2026", "03-01-2026", 5, false},
        // A count of 0 beside today's date still counts the day.
        {"[General]\nRunDay=03-01-2026\nRunDays=0\n", "03-01-2026", "03-01-2026", 1, true},
        {"[General]\nRunDay=03-01-2026\nRunDays=lots\n", "03-01-2026", "03-01-2026", 1, true},
        {"[General]\nRunDay=03-01-2026\nRunDays=-4\n", "03-01-2026", "03-01-2026", 1, true},
    };
    for (const Case& c : cases) {
        setContent(c.file);
        const SettingsFile::StartDays days = file.countStartDay(QLatin1String(c.today));
        EXPECT_EQ(days.RunDay, QLatin1String(c.runDay)) << c.file;
        EXPECT_EQ(days.RunDays, c.runDays) << c.file;
        EXPECT_EQ(content() != c.file, c.rewritten) << c.file;
        const QByteArray stored = "RunDays=" + QByteArray::number(c.runDays) + "\n";
        EXPECT_TRUE(content().contains(stored)) << content().constData();

        // A second start on the same day leaves the count alone.
        const QByteArray afterFirst = content();
        EXPECT_EQ(file.countStartDay(QLatin1String(c.today)).RunDays, c.runDays);
        EXPECT_EQ(content(), afterFirst);
    }
}

TEST_F(SettingsFileTest, MonthlyCheckIsDueOnEveryStartOfThe30thDay) {
    setContent("[General]\nCheck for update automatically=3\nRunDay=03-01-2026\nRunDays=29\n");
    const OptionValues v = file.read();
    EXPECT_FALSE(options::NeedCheckUpdate(v.UpdateIndex, 29));
    EXPECT_TRUE(options::NeedCheckUpdate(v.UpdateIndex,
                                         file.countStartDay(QStringLiteral("03-02-2026")).RunDays));
    EXPECT_TRUE(options::NeedCheckUpdate(v.UpdateIndex,
                                         file.countStartDay(QStringLiteral("03-02-2026")).RunDays));
    EXPECT_FALSE(options::NeedCheckUpdate(
        v.UpdateIndex, file.countStartDay(QStringLiteral("03-03-2026")).RunDays));

    // On a first start the count is 1, so a monthly check is not due.
    setContent("[General]\n");
    EXPECT_FALSE(
        options::NeedCheckUpdate(3, file.countStartDay(QStringLiteral("03-01-2026")).RunDays));
}

TEST(NeedCheckUpdateTest, FollowsTheInterval) {
    const struct {
        int index;
        int runDays;
        bool due;
    } cases[] = {
        {0, 0, false},  {0, 30, false}, {1, 7, true},  {1, 8, false},  {2, 14, true},
        {2, 7, false},  {3, 30, true},  {3, 60, true}, {3, 29, false}, {4, 90, true},
        {4, 30, false}, {3, 0, true}, // no file: nothing counted yet, every interval is due
        {5, 30, false}, {-1, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(options::NeedCheckUpdate(c.index, c.runDays), c.due)
            << c.index << " " << c.runDays;
}

TEST(FileSizeTest, AcceptsOneTo200ByTheLeadingNumber) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"", false},    {"0", false},  {"1", true},     {"200", true},  {"201", false},
                 {"250", false}, {"12s", true}, {" 30", true},   {"abc", false}, {"-5", false},
                 {"0.5", false}, {"1.5", true}, {"200.5", false}};
    for (const auto& c : cases)
        EXPECT_EQ(options::isValidFileSize(QLatin1String(c.text)), c.valid) << c.text;
}

} // namespace
