#include "jobs/JobTable.h"
#include "jobs/OfferCenter.h"
#include "jobs/frmDownload.h"
#include "startup/AppPath.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "ui/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

void press(QWidget* target, Qt::MouseButton button) {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)),
                  button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

class MainWindowJobs : public ::testing::Test {
protected:
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmDownload*>(w))
                delete w;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    frmMain main{nullptr, nullptr};
};

TEST_F(MainWindowJobs, RowClickAppliesTheButtonRuleAndPopsTheMenuAfterARightPress) {
    main.listviewDownload_ItemClick();
    EXPECT_FALSE(main.SpeedBtnStart->isEnabled());
    EXPECT_FALSE(main.SpeedBtnStop->isEnabled());
    EXPECT_FALSE(main.SpeedBtnDelete->isEnabled());
    EXPECT_TRUE(main.SpeedBtnLocation->isEnabled());
    EXPECT_FALSE(main.mnuPlay->isEnabled());

    main.Jobs.add(QStringLiteral("Key1"), QStringLiteral("a.flv"));
    main.Jobs.setText(QStringLiteral("Key1"), JobTable::Status, QStringLiteral("Cancelled!"));
    main.Jobs.selectLast();
    EXPECT_EQ(main.listviewDownload->currentIndex().row(), 0);
    main.listviewDownload_ItemClick();
    EXPECT_TRUE(main.SpeedBtnStart->isEnabled());
    EXPECT_FALSE(main.SpeedBtnStop->isEnabled());
    EXPECT_TRUE(main.SpeedBtnLocation->isEnabled());
    EXPECT_FALSE(main.mnuPlay->isEnabled());
    EXPECT_FALSE(main.mnuLocation->isEnabled());
    EXPECT_TRUE(main.mnuConvert->isEnabled());

    main.Jobs.setText(QStringLiteral("Key1"), JobTable::Status,
                      QStringLiteral("Converting (100%)"));
    // A right press marks the menu; the next row click pops it up and clears the mark.
    press(main.listviewDownload->viewport(), Qt::RightButton);
    EXPECT_TRUE(main.MenuOnItemClick);
    main.listviewDownload_ItemClick();
    EXPECT_FALSE(main.MenuOnItemClick);
    EXPECT_TRUE(main.mnuMain->isVisible());
    main.mnuMain->hide();
    EXPECT_TRUE(main.SpeedBtnStop->isEnabled());
    EXPECT_FALSE(main.mnuConvert->isEnabled());
    press(main.listviewDownload->viewport(), Qt::RightButton);
    press(main.listviewDownload->viewport(), Qt::LeftButton);
    EXPECT_FALSE(main.MenuOnItemClick);
}

TEST_F(MainWindowJobs, ADetectedAddressBecomesAnOfferAndTheOfferARow) {
    TempDir dir;
    HttpServer server;
    ASSERT_TRUE(server.listen());
    HttpServer::Response r;
    r.generatedSize = 1500000;
    server.setResponse(QStringLiteral("/v/clip.flv"), r);
    main.DownloadPath = dir.folder();
    main.ComboTargetPath->addItems({dir.folder(), QStringLiteral("Clear")});
    const QString url = server.url(QStringLiteral("/v/clip.flv"));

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
    EXPECT_EQ(main.Probes->NextProbe, 1);
    EXPECT_EQ(server.requests().size(), probes);

    offer->CmdStartDownload->click();
    ASSERT_EQ(main.Jobs.count(), 1);
    const QString key = main.Jobs.keyAt(0);
    ASSERT_TRUE(waitFor(
        [&] { return main.Jobs.text(key, JobTable::Status) == QLatin1String("Finished! "); }));
    EXPECT_EQ(dir.read(QStringLiteral("0_clip.flv")), HttpServer::patternBytes(0, 1500000));
    EXPECT_FALSE(main.PopURLS.containsUrl(url));
    EXPECT_EQ(main.Scheduler.ProcessCount, 0);
    EXPECT_EQ(main.listviewDownload->model()->rowCount(), 1);
}

} // namespace
