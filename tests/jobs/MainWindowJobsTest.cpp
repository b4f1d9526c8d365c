/*
 * Tests the main window's job list in four ways. They cover which buttons and menu entries a row
 * click enables for a job's state, and how a right press turns the next row click into the job
 * menu. They check that the table's selected row stays in step with the view's across deletes.
 * They also follow a detected address through a probed download offer into a finished job row. The
 * fixture holds one frmMain, adds finished rows with known keys and URLs, clicks rows through the
 * real table view, and deletes leftover frmDownload windows after each test.
 */
#include "core/jobs/JobTable.h"
#include "core/monitor/OfferCenter.h"
#include "core/settings/AppPath.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "ui/frmDownload.h"
#include "ui/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// Sends a bare press with no release, so no click, straight to the target at (5,5); used to see
// how a press alone sets or clears MenuOnItemClick.
void press(QWidget* target, Qt::MouseButton button) {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)),
                  button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

class MainWindowJobs : public ::testing::Test {
protected:
    // Finished rows, with no job windows, shown in the real view; returns their keys.
    QStringList showFinishedRows(const QStringList& names) {
        QStringList keys;
        for (const QString& name : names) {
            const QString key = QStringLiteral("Key") + name;
            main.Jobs.add(key, name + QStringLiteral(".flv"));
            main.Jobs.setState(key, JobState::Finished);
            main.Jobs.setText(key, JobTable::URL, QStringLiteral("http://127.0.0.1/") + name);
            keys << key;
        }
        // Shown and waited on until exposed, so visualRect and the simulated clicks work on real
        // row geometry.
        main.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&main));
        EXPECT_TRUE(main.listviewDownload->isVisible());
        return keys;
    }
    QPoint rowCentre(int row) const {
        // Centre of the row's first-column cell in viewport coordinates, used both to click and to
        // predict where the menu opens.
        return main.listviewDownload->visualRect(main.Jobs.index(row, 0)).center();
    }
    void clickRow(int row, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(main.listviewDownload->viewport(), button, Qt::NoModifier,
                          rowCentre(row));
    }
    // First row in the view's own selection model, or -1 when nothing is selected, for comparing
    // with the Jobs table's selectedRow.
    int viewSelectedRow() const {
        const QModelIndexList rows = main.listviewDownload->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // Row keys in table order, for checking which rows a delete left behind.
    QStringList keys() const {
        QStringList all;
        for (int row = 0; row < main.Jobs.count(); ++row)
            all << main.Jobs.keyAt(row);
        return all;
    }

    void TearDown() override {
        // Offer windows are top-level and survive the test, so they are deleted here and deferred
        // deletions flushed.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmDownload*>(w))
                delete w;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A fresh window for each test; it stays hidden unless a test shows it.
    frmMain main{nullptr, nullptr};
};

TEST_F(MainWindowJobs, RowClickAppliesTheButtonRuleAndPopsTheMenuAfterARightPress) {
    // With no rows and no selection, the location button is enabled while Start, Stop, Delete and
    // the Play entry are not.
    main.listviewDownload_ItemClick();
    EXPECT_FALSE(main.SpeedBtnStart->isEnabled());
    EXPECT_FALSE(main.SpeedBtnStop->isEnabled());
    EXPECT_FALSE(main.SpeedBtnDelete->isEnabled());
    EXPECT_TRUE(main.SpeedBtnLocation->isEnabled());
    EXPECT_FALSE(main.mnuPlay->isEnabled());

    // A Stopped row enables Start and the Convert entry, but not Stop, Play or Location.
    main.Jobs.add(QStringLiteral("Key1"), QStringLiteral("a.flv"));
    main.Jobs.setState(QStringLiteral("Key1"), JobState::Stopped);
    // selectLast also moves the view's current index to the new row, as the next check shows.
    main.Jobs.selectLast();
    EXPECT_EQ(main.listviewDownload->currentIndex().row(), 0);
    main.listviewDownload_ItemClick();
    EXPECT_TRUE(main.SpeedBtnStart->isEnabled());
    EXPECT_FALSE(main.SpeedBtnStop->isEnabled());
    EXPECT_TRUE(main.SpeedBtnLocation->isEnabled());
    EXPECT_FALSE(main.mnuPlay->isEnabled());
    EXPECT_FALSE(main.mnuLocation->isEnabled());
    EXPECT_TRUE(main.mnuConvert->isEnabled());

    // At Converting with 100 percent the rule turns around: Stop becomes enabled and Convert
    // disabled.
    main.Jobs.setState(QStringLiteral("Key1"), JobState::Converting, 100);
    // A right press marks the menu; the next row click pops it up and clears the mark.
    press(main.listviewDownload->viewport(), Qt::RightButton);
    EXPECT_TRUE(main.MenuOnItemClick);
    main.listviewDownload_ItemClick();
    EXPECT_FALSE(main.MenuOnItemClick);
    EXPECT_TRUE(main.mnuMain->isVisible());
    main.mnuMain->hide();
    EXPECT_TRUE(main.SpeedBtnStop->isEnabled());
    EXPECT_FALSE(main.mnuConvert->isEnabled());
    // A right press sets the mark and a following left press clears it, so only a right press
    // directly before the row click pops the menu.
    press(main.listviewDownload->viewport(), Qt::RightButton);
    press(main.listviewDownload->viewport(), Qt::LeftButton);
    EXPECT_FALSE(main.MenuOnItemClick);
}

TEST_F(MainWindowJobs, ARightClickOnARowOpensTheJobMenuAtThePointerForThatRow) {
    const QStringList rows =
        showFinishedRows({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // A plain left click selects row 0 and opens no menu.
    clickRow(0);
    ASSERT_EQ(main.Jobs.selectedRow(), 0);
    EXPECT_FALSE(main.mnuMain->isVisible());

    // A real right click selects row 1 in both the table and the view, opens the menu at the
    // pointer's global position and leaves no mark behind.
    clickRow(1, Qt::RightButton);
    ASSERT_TRUE(main.mnuMain->isVisible());
    EXPECT_EQ(main.mnuMain->pos(), main.listviewDownload->viewport()->mapToGlobal(rowCentre(1)));
    EXPECT_EQ(main.Jobs.selectedRow(), 1);
    EXPECT_EQ(viewSelectedRow(), 1);
    EXPECT_TRUE(main.mnuConvert->isEnabled());
    EXPECT_FALSE(main.MenuOnItemClick);

    // Choosing Copy URL closes the menu and puts row 1's URL, set by showFinishedRows, on the
    // clipboard.
    QTest::mouseClick(main.mnuMain, Qt::LeftButton, Qt::NoModifier,
                      main.mnuMain->actionGeometry(main.mnuCopyURL).center());
    EXPECT_TRUE(waitFor([&] { return !main.mnuMain->isVisible(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1/b"));

    // A right click beside the rows opens nothing, and leaves nothing for the row click that a
    // starting job makes later.
    const QRect last = main.listviewDownload->visualRect(main.Jobs.index(2, 0));
    // Forty pixels below the last row is outside every row; the row click that follows must not
    // open the menu, and the rows stay as they were.
    QTest::mouseClick(main.listviewDownload->viewport(), Qt::RightButton, Qt::NoModifier,
                      QPoint(last.center().x(), last.bottom() + 40));
    main.listviewDownload_ItemClick();
    EXPECT_FALSE(main.mnuMain->isVisible());
    EXPECT_EQ(keys(), rows);
}

// The row the commands act on is the row the view shows selected, before and after a Delete.
TEST_F(MainWindowJobs, AfterDeleteTheCommandsActOnTheRowTheViewShows) {
    const struct {
        QStringList rows;
        QStringList left; // after deleting the top row, clicking the new top one, deleting
    } cases[] = {
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, {QStringLiteral("Keyc")}},
        {{QStringLiteral("a"), QStringLiteral("b")}, {}},
    };
    // Each case starts from an empty table, because the end of the loop removes every row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows.join(QLatin1Char(',')).toStdString());
        showFinishedRows(c.rows);
        clickRow(0);
        // Deleting the top row clears the selection in both the table and the view and disables
        // Delete; the selection does not move to the next row.
        main.SpeedBtnDelete->click();
        EXPECT_EQ(main.Jobs.selectedRow(), -1);
        EXPECT_EQ(viewSelectedRow(), -1);
        EXPECT_FALSE(main.SpeedBtnDelete->isEnabled());

        // Clicking the new top row selects Keyb in both; deleting it leaves Keyc in the three-row
        // case and nothing in the two-row case, with both selections still agreeing.
        clickRow(0);
        EXPECT_EQ(main.Jobs.selectedRow(), 0);
        EXPECT_EQ(viewSelectedRow(), 0);
        EXPECT_EQ(main.Jobs.selectedKey(), QStringLiteral("Keyb"));
        EXPECT_TRUE(main.SpeedBtnDelete->isEnabled());
        main.SpeedBtnDelete->click();
        EXPECT_EQ(keys(), c.left);
        EXPECT_EQ(main.Jobs.selectedRow(), viewSelectedRow());

        // Leftover rows are removed through the table directly so the next case starts empty.
        while (main.Jobs.count() > 0) {
            main.Jobs.select(0);
            main.Jobs.removeSelected();
        }
    }
}

TEST_F(MainWindowJobs, ADetectedAddressBecomesAnOfferAndTheOfferARow) {
    TempDir dir;
    HttpServer server;
    ASSERT_TRUE(server.listen());
    HttpServer::Response r;
    // The server answers this path with 1,500,000 generated bytes; patternBytes(0, 1500000) is the
    // content the saved file must match.
    r.generatedSize = 1500000;
    server.setResponse(QStringLiteral("/v/clip.flv"), r);
    main.DownloadPath = dir.folder();
    main.ComboTargetPath->addItems({dir.folder(), QStringLiteral("Clear")});
    const QString url = server.url(QStringLiteral("/v/clip.flv"));

    // The address is probed and an offer window appears; the wait scans top-level widgets until an
    // frmDownload shows up.
    main.PopDownloadWindow(url, QString());
    QPointer<frmDownload> offer;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<frmDownload*>(w))
                offer = d;
        }
        return !offer.isNull();
    }));
    EXPECT_TRUE(main.PopURLS.containsUrl(url));
    // On offer: the same address is not probed again.
    const int probes = server.requests().size();
    main.PopDownloadWindow(url, QString());
    EXPECT_EQ(main.Probes->probesStarted(), 1);
    EXPECT_EQ(server.requests().size(), probes);

    // The main window sits in the notification area: starting a job does not bring it out.
    ASSERT_FALSE(main.isVisible());
    // Starting from the offer adds exactly one row while the main window stays hidden.
    offer->CmdStartDownload->click();
    EXPECT_FALSE(main.isVisible());
    ASSERT_EQ(main.Jobs.count(), 1);
    const QString key = main.Jobs.keyAt(0);
    // The job is finished only when the status is exactly "Finished! ", trailing space included.
    ASSERT_TRUE(waitFor(
        [&] { return main.Jobs.text(key, JobTable::Status) == QLatin1String("Finished! "); }));
    // The download is saved as 0_clip.flv in the temporary folder; afterwards the address has left
    // PopURLS, no scheduler process is counted and the view shows the one row.
    EXPECT_EQ(dir.read(QStringLiteral("0_clip.flv")), HttpServer::patternBytes(0, 1500000));
    EXPECT_FALSE(main.PopURLS.containsUrl(url));
    EXPECT_EQ(main.Scheduler.ProcessCount, 0);
    EXPECT_EQ(main.listviewDownload->model()->rowCount(), 1);
}

} // namespace
