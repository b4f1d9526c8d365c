#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"
#include "ui/frmOptions.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::TempDir;

namespace {

const QByteArray kStored = "[General]\n"
                           "Enable video monitor engine=1\n"
                           "Check for update automatically=3\n"
                           "RunDay=01-01-2000\n"
                           "RunDays=3\n"
                           "[Monitor]\n"
                           "Enable Advertising Filter=1\n"
                           "FileSize=20\n"
                           "Monitor file types=.flv;.mp4;\n"
                           "[Download]\n"
                           "Default location=<HomeDrive>/Videos/\n"
                           "If the file already exists=1\n"
                           "Max simultaneous jobs=4\n";

class OptionsDialogTest : public ::testing::Test {
protected:
    OptionsDialogTest() {
        setAppPath(dir.folder());
        oldHome = qgetenv("HOME");
        qputenv("HOME", home().toLocal8Bit());
        previous = setUserMessageHandler([this](const UserMessage& m) {
            messages.push_back(m);
            return MessageAnswer::Ok;
        });
    }
    ~OptionsDialogTest() override {
        setUserMessageHandler(previous);
        qputenv("HOME", oldHome);
        setAppPath(QString());
    }

    QString home() const { return dir.path() + QStringLiteral("/home"); }
    QByteArray content() const { return dir.read(QStringLiteral("setting.ini")); }
    std::unique_ptr<frmOptions> load(const QByteArray& stored = kStored) {
        if (!stored.isNull()) {
            EXPECT_TRUE(dir.write(QStringLiteral("setting.ini"), stored));
        }
        auto dialog = std::make_unique<frmOptions>();
        dialog->Form_Load();
        return dialog;
    }

    TempDir dir;
    QByteArray oldHome;
    UserMessageHandler previous;
    std::vector<UserMessage> messages;
};

TEST_F(OptionsDialogTest, LoadsTheFileIntoTheControlsWithApplyDisabled) {
    auto dialog = load();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_FALSE(dialog->cmdApply->isEnabled());
    EXPECT_EQ(dialog->txtFileSize->text(), QStringLiteral("20"));
    EXPECT_EQ(dialog->txtFileTypes->toPlainText(), QStringLiteral(".flv;.mp4;"));
    EXPECT_EQ(dialog->txtDownloadPath->text(), home() + QStringLiteral("/Videos/"));
    EXPECT_EQ(dialog->cboFileExistedAction->currentText(), QStringLiteral("Overwrite"));
    EXPECT_EQ(dialog->cboJobs->currentText(), QStringLiteral("4"));
    EXPECT_EQ(dialog->RunDays, 4);
    EXPECT_FALSE(dialog->cboUpdate->isVisibleTo(dialog.get()));
}

TEST_F(OptionsDialogTest, MissingFileIsReportedAndLeavesTheBuiltInValues) {
    auto dialog = load(QByteArray());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("missed Setting file!"));
    EXPECT_EQ(messages[0].icon, MessageIcon::Critical);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("setting.ini"))));
    EXPECT_EQ(dialog->txtDownloadPath->text(), home() + QStringLiteral("/Downloads/"));
    EXPECT_EQ(dialog->cboJobs->currentText(), QStringLiteral("3"));
    EXPECT_EQ(dialog->cboUpdate->currentIndex(), 3);
    EXPECT_EQ(dialog->RunDays, 0);
    EXPECT_TRUE(dialog->NeedCheckUpdate());
}

TEST_F(OptionsDialogTest, CorruptOrOversizedFileLoadsWithFallbacks) {
    QByteArray corrupt(3000, '\0');
    for (int i = 0; i < corrupt.size(); ++i)
        corrupt[i] = static_cast<char>(i * 31);
    auto dialog = load(corrupt + "\n[Download]\nDefault location=/" + QByteArray(10000, 'd') +
                       "\nMax simultaneous jobs=\xff\xfe\n");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(dialog->txtDownloadPath->text().size(), 10001);
    EXPECT_EQ(dialog->cboJobs->currentText(), QStringLiteral("3"));
    EXPECT_EQ(dialog->txtFileSize->text(), QStringLiteral("8"));
}

// Any location the system takes is stored whole; one it refuses is reported and never stored.
TEST_F(OptionsDialogTest, ApplyKeepsLongLocationsWholeAndRefusesWhatTheSystemRefuses) {
    auto dialog = load();
    const QString name(200, QLatin1Char('n'));
    const QString accepted = home() + QLatin1Char('/') + name + QLatin1Char('/') + name +
                             QLatin1Char('/') + name + QLatin1Char('/');
    // Typing a location leaves Apply as it was; the test applies as OK would.
    dialog->txtDownloadPath->setText(accepted);
    dialog->Apply();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(content().contains("Default location=<HomeDrive>/" + name.toUtf8() + '/' +
                                   name.toUtf8() + '/' + name.toUtf8() + "/\n"));
    EXPECT_EQ(load(content())->txtDownloadPath->text(), accepted);

    const QByteArray before = content();
    const QString refused[] = {
        home() + QLatin1Char('/') + QString(300, QLatin1Char('x')) + QLatin1Char('/'),
        QLatin1Char('/') + QString(1 << 20, QLatin1Char('d')) + QLatin1Char('/'),
    };
    for (const QString& location : refused) {
        messages.clear();
        QSignalSpy applied(dialog.get(), &frmOptions::applied);
        dialog->txtDownloadPath->setText(location);
        EXPECT_EQ(dialog->txtDownloadPath->text(), location);
        dialog->cmdApply->setEnabled(true);
        dialog->Apply();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QStringLiteral("File name too long"));
        EXPECT_EQ(messages[0].title, QStringLiteral("Error"));
        EXPECT_EQ(messages[0].icon, MessageIcon::Critical);
        EXPECT_EQ(applied.count(), 0);
        EXPECT_TRUE(dialog->cmdApply->isEnabled());
        EXPECT_EQ(content(), before);
    }
}

TEST_F(OptionsDialogTest, SecondsBoxKeepsOnlyOneTo200) {
    auto dialog = load();
    dialog->tbsOptions->setCurrentIndex(1);
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {{"", "8"}, {"250", "8"}, {"200", "200"}, {"0", "8"}, {"15", "15"}};
    for (const auto& c : cases) {
        dialog->txtFileSize->selectAll();
        if (*c.typed)
            QTest::keyClicks(dialog->txtFileSize, QLatin1String(c.typed));
        else
            QTest::keyClick(dialog->txtFileSize, Qt::Key_Backspace);
        EXPECT_EQ(dialog->txtFileSize->text(), QLatin1String(c.shown)) << c.typed;
    }
    EXPECT_TRUE(dialog->cmdApply->isEnabled());
}

TEST_F(OptionsDialogTest, MonitoredSitesAreEditedOnTheMonitorPage) {
    auto dialog = load(); // the stored file has no such key
    EXPECT_EQ(dialog->txtMonitoredSites->text(), QStringLiteral("korvala"));
    dialog->show();
    dialog->tbsOptions->setCurrentIndex(1);
    ASSERT_TRUE(dialog->txtMonitoredSites->isVisible());
    dialog->txtMonitoredSites->selectAll();
    QTest::keyClicks(dialog->txtMonitoredSites, QStringLiteral("korvala,vidtube"));
    EXPECT_TRUE(dialog->cmdApply->isEnabled());
    dialog->cmdApply->click();
    EXPECT_TRUE(content().contains("Monitored sites=korvala,vidtube\n"));

    dialog->cmdReset[1]->click();
    EXPECT_EQ(dialog->txtMonitoredSites->text(), QStringLiteral("korvala"));
}

// Four browsers found and a sandboxed one: every line can be brought into view on the page,
// and the dialog keeps its size and the page's other controls.
TEST_F(OptionsDialogTest, EveryBrowserLineCanBeReadOnTheMonitorPage) {
    auto dialog = load();
    const QSize size = dialog->size();
    QStringList lines;
    for (const char* name : {"Chromium", "Google Chrome", "Firefox", "Microsoft Edge"})
        lines << QLatin1String(name) +
                     QStringLiteral(": ready, but the extension has not reached Vidmora since it "
                                    "started: load /opt/vidmora/extension/chromium as an unpacked "
                                    "extension (Developer mode), then restart the browser.");
    lines << QStringLiteral("Chromium (Snap): runs in a sandbox that cannot start Vidmora's "
                            "bridge; use the distribution's own package of the browser.");
    dialog->lblBrowsers->setText(lines.join(QLatin1Char('\n')));
    dialog->show();
    dialog->tbsOptions->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QApplication::processEvents();
    EXPECT_EQ(dialog->size(), size);

    QLabel* label = dialog->lblBrowsers;
    ASSERT_TRUE(label->isVisible());
    // Where the label is shown: its scroll area's viewport, else the dialog itself.
    QWidget* view = dialog.get();
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = label->parentWidget(); w && w != dialog.get(); w = w->parentWidget()) {
        if (auto* a = qobject_cast<QAbstractScrollArea*>(w)) {
            area = a;
            view = a->viewport();
            break;
        }
    }
    const auto shownPart = [&] {
        return QRect(label->mapTo(view, QPoint(0, 0)), label->size()).intersected(view->rect());
    };
    // The label is tall enough for all its wrapped text...
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // ...and its top and, after scrolling to the end, its bottom lie in view.
    EXPECT_EQ(shownPart().top(), label->mapTo(view, QPoint(0, 0)).y());
    if (area)
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_EQ(shownPart().bottom(), label->mapTo(view, QPoint(0, label->height() - 1)).y())
        << "the last browser lines are cut off";
    EXPECT_GT(shownPart().height(), label->fontMetrics().height());
    // The controls below the list stay in the dialog.
    for (QWidget* below :
         {static_cast<QWidget*>(dialog->Check_adfilter), static_cast<QWidget*>(dialog->txtFileSize),
          static_cast<QWidget*>(dialog->cmdReset[1])}) {
        const QRect r(below->mapTo(dialog.get(), QPoint(0, 0)), below->size());
        EXPECT_TRUE(dialog->rect().contains(r)) << below->metaObject()->className();
        EXPECT_GE(below->height(), below->minimumSizeHint().height());
    }
}

TEST_F(OptionsDialogTest, AdvertisingFilterEnablesTheSecondsBox) {
    auto dialog = load();
    dialog->tbsOptions->setCurrentIndex(1);
    dialog->Check_adfilter->click();
    EXPECT_FALSE(dialog->Check_adfilter->isChecked());
    EXPECT_FALSE(dialog->txtFileSize->isEnabled());
    EXPECT_TRUE(dialog->cmdApply->isEnabled());
    dialog->Check_adfilter->click();
    EXPECT_TRUE(dialog->txtFileSize->isEnabled());
}

TEST_F(OptionsDialogTest, RestoreSetsBackOnlyThePageShownAndWritesNothing) {
    auto dialog = load();
    const QByteArray loaded = content();
    dialog->chkClosetoTray->setChecked(true);
    dialog->txtFileSize->setText(QStringLiteral("50"));
    dialog->cboJobs->setCurrentIndex(9);
    dialog->cmdApply->setEnabled(false);

    dialog->tbsOptions->setCurrentIndex(2);
    dialog->cmdReset[2]->click();
    EXPECT_EQ(dialog->txtDownloadPath->text(), home() + QStringLiteral("/Downloads/"));
    EXPECT_EQ(dialog->cboJobs->currentText(), QStringLiteral("3"));
    EXPECT_EQ(dialog->cboFileExistedAction->currentIndex(), 0);
    EXPECT_EQ(dialog->txtFileSize->text(), QStringLiteral("50"));
    EXPECT_TRUE(dialog->chkClosetoTray->isChecked());
    EXPECT_TRUE(dialog->cmdApply->isEnabled());

    dialog->tbsOptions->setCurrentIndex(1);
    dialog->Check_adfilter->click();
    dialog->cmdReset[1]->click();
    EXPECT_EQ(dialog->txtFileSize->text(), QStringLiteral("8"));
    EXPECT_TRUE(dialog->Check_adfilter->isChecked());
    EXPECT_TRUE(dialog->txtFileSize->isEnabled());
    EXPECT_TRUE(
        dialog->txtFileTypes->toPlainText().startsWith(QStringLiteral(".flv;.f4v;.iflv;.h264;")));

    dialog->tbsOptions->setCurrentIndex(0);
    dialog->cmdReset[0]->click();
    EXPECT_FALSE(dialog->chkClosetoTray->isChecked());
    EXPECT_EQ(content(), loaded);
}

TEST_F(OptionsDialogTest, CancelKeepsEditsInTheControlsButUnwritten) {
    auto dialog = load();
    const QByteArray loaded = content(); // the start day was counted
    dialog->show();
    dialog->tbsOptions->setCurrentIndex(1);
    dialog->Check_adfilter->click();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_FALSE(dialog->cmdApply->isEnabled());
    EXPECT_FALSE(dialog->Check_adfilter->isChecked());
    EXPECT_EQ(content(), loaded);
}

TEST_F(OptionsDialogTest, OkWritesAndAppliesEvenWithApplyDisabled) {
    auto dialog = load();
    QSignalSpy applied(dialog.get(), &frmOptions::applied);
    dialog->cboJobs->setCurrentIndex(4); // not a user edit: Apply stays disabled
    dialog->txtDownloadPath->setText(home() + QStringLiteral("/Films/"));
    dialog->cmdApply->setEnabled(false);
    dialog->show();
    dialog->cmdOK->click();
    EXPECT_EQ(applied.count(), 1);
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_TRUE(content().contains("Max simultaneous jobs=5\n"));
    EXPECT_TRUE(content().contains("Default location=<HomeDrive>/Films/\n"));
    EXPECT_TRUE(content().contains("RunDays=4\n")); // Apply leaves the start days alone
}

TEST_F(OptionsDialogTest, FailedApplyShowsTheErrorAndKeepsApplyEnabled) {
    auto dialog = load();
    QSignalSpy applied(dialog.get(), &frmOptions::applied);
    ASSERT_TRUE(QFile::setPermissions(dir.file(QStringLiteral("setting.ini")), QFile::ReadOwner));
    dialog->chkStartStartUp->click();
    dialog->cmdApply->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, QStringLiteral("Error"));
    EXPECT_EQ(messages[0].icon, MessageIcon::Critical);
    EXPECT_FALSE(messages[0].text.isEmpty());
    EXPECT_TRUE(dialog->cmdApply->isEnabled());
    EXPECT_EQ(applied.count(), 0);
}

TEST_F(OptionsDialogTest, PlaceholdersExpandInTheBoxAndAreWrittenBack) {
    auto dialog = load();
    dialog->txtDownloadPath->setText(QStringLiteral("<app>/dl/"));
    EXPECT_EQ(dialog->txtDownloadPath->text(), dir.folder() + QStringLiteral("dl/"));
    dialog->txtDownloadPath->setText(QStringLiteral("<HomeDrive>/Downloads/"));
    EXPECT_EQ(dialog->txtDownloadPath->text(), home() + QStringLiteral("/Downloads/"));
    dialog->Apply();
    EXPECT_TRUE(content().contains("Default location=<HomeDrive>/Downloads/\n"));
}

TEST_F(OptionsDialogTest, ControlTabGoesToTheNextTabAndWrapsAround) {
    auto dialog = load();
    dialog->show();
    dialog->tbsOptions->setCurrentIndex(1);
    QTest::keyClick(dialog->txtFileTypes, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(dialog->tbsOptions->currentIndex(), 2);
    EXPECT_TRUE(dialog->picOptions[2]->isVisible());
    EXPECT_FALSE(dialog->picOptions[1]->isEnabled());
    QTest::keyClick(dialog->txtDownloadPath, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(dialog->tbsOptions->currentIndex(), 0);
    EXPECT_TRUE(dialog->picOptions[0]->isEnabled());
}

TEST_F(OptionsDialogTest, ChosenFolderIsMadeSafeWithATrailingSlash) {
    auto dialog = load();
    dialog->tbsOptions->setCurrentIndex(2);
    dialog->browseForFolder = [] { return QStringLiteral("  /srv/media/a*b?  "); };
    dialog->btnBrowserForFolder->click();
    EXPECT_EQ(dialog->txtDownloadPath->text(), QStringLiteral("/srv/media/a_b_/"));
    dialog->browseForFolder = [] { return QString(); };
    dialog->btnBrowserForFolder->click();
    EXPECT_EQ(dialog->txtDownloadPath->text(), QStringLiteral("/srv/media/a_b_/"));
}

// The proxy address is asked for only with a manual proxy, and one the transfers cannot use is
// never stored.
TEST_F(OptionsDialogTest, ManualProxyNeedsAUsableAddressBeforeItIsWritten) {
    auto dialog = load();
    EXPECT_EQ(dialog->cboProxy->currentIndex(), options::ProxySystem);
    EXPECT_FALSE(dialog->txtProxyAddress->isEnabled());
    dialog->tbsOptions->setCurrentIndex(2);
    dialog->cboProxy->setCurrentIndex(options::ProxyManual);
    EXPECT_TRUE(dialog->txtProxyAddress->isEnabled());
    const QByteArray before = content();

    dialog->txtProxyAddress->setText(QStringLiteral("http://user:secret@10.0.0.1:3128"));
    dialog->Apply();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, QStringLiteral("Error"));
    EXPECT_EQ(content(), before);

    dialog->txtProxyAddress->setText(QStringLiteral(" http://10.0.0.1:3128 "));
    dialog->Apply();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(content().contains("Proxy=manual\nProxy address=http://10.0.0.1:3128\n"));

    dialog->RestoreDefaults();
    EXPECT_EQ(dialog->cboProxy->currentIndex(), options::ProxySystem);
    EXPECT_FALSE(dialog->txtProxyAddress->isEnabled());
}

} // namespace
