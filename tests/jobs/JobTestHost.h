#pragma once

#include "core/jobs/JobHost.h"
#include "core/jobs/JobScheduler.h"
#include "core/jobs/JobTable.h"
#include "core/monitor/OfferRegistry.h"
#include "core/settings/AppPath.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "ui/frmConvertnew.h"
#include "ui/frmDownload.h"

#include <QApplication>
#include <QHash>
#include <QWidget>

#include <gtest/gtest.h>

// The main window as job windows and row commands see it, with plain values. Conversion rows
// start in conversion windows, the others in download windows, as in the program. Every Status a
// row passes through is kept in `statuses`, by key.
class JobTestHost : public JobHost {
public:
    JobTestHost() {
        sched.AllowedProcess = 0; // one job at a time
        sched.setRowStarter([this](int row) {
            if (table.textAt(row, JobTable::ActionType) == QLatin1String("Convert"))
                frmConvertnew::restartRow(*this, row);
            else
                frmDownload::restartRow(*this, row);
        });
        QObject::connect(&table, &JobTable::dataChanged, [this](const QModelIndex& at) {
            if (at.column() == JobTable::Status)
                statuses[table.keyAt(at.row())].append(table.textAt(at.row(), JobTable::Status));
        });
    }

    JobTable& jobTable() override { return table; }
    JobScheduler& scheduler() override { return sched; }
    OfferRegistry& offers() override { return popUrls; }
    QString downloadPath() const override { return path; }
    QStringList folderHistory() const override { return history; }
    void setFolderHistory(const QStringList& folders) override { history = folders; }
    std::optional<bool> downloadImmediately() const override { return immediately; }
    void setDownloadImmediately(bool on) override { immediately = on; }
    bool renameExistingFile() const override { return rename; }
    bool deleteOriginalFile() const override { return deleteOriginal; }
    TransferPolicy transferPolicy() const override { return policy; }
    QString defaultLocation() const override { return path; }
    void showJobList() override {}
    void listviewDownload_ItemClick() override { ++itemClicks; }
    void listviewDownload_Click() override {}
    void focusJobList() override {}
    void jobStarted() override { ++jobsStarted; }
    void ReSetBtnState() override {}

    QString status(const QString& key) const { return table.text(key, JobTable::Status); }
    void selectKey(const QString& key) { table.select(table.rowOf(key)); }
    QString lastKey() const { return table.keyAt(table.count() - 1); }

    // Job windows still open or waiting for deletion go before the host they use.
    static void closeJobWindows() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmDownload*>(w) || qobject_cast<frmConvertnew*>(w))
                delete w;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    JobTable table;
    JobScheduler sched{table};
    OfferRegistry popUrls;
    QString path;
    QStringList history;
    std::optional<bool> immediately; // nothing: the offer keeps its own default
    bool rename = true;
    bool deleteOriginal = false;
    TransferPolicy policy;
    int itemClicks = 0;
    int jobsStarted = 0;
    QHash<QString, QStringList> statuses;
};

// Download jobs of the host against the loopback HTTP server, into a folder of their own.
class DownloadJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Transfers that fail are tried again; here without the long pauses of the real thing.
        host.policy.retryBaseMs = 20;
        host.policy.stallMs = 2000;
        setAppPath(testsupport::binDir());
        ASSERT_TRUE(server.listen());
        host.path = dir.folder();
    }
    void TearDown() override {
        JobTestHost::closeJobWindows();
        setAppPath(QString());
    }

    testsupport::TempDir dir;
    testsupport::HttpServer server;
    JobTestHost host;
};
