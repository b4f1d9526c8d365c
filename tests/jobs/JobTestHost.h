#pragma once

#include "convert/frmConvertnew.h"
#include "jobs/JobHost.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobTable.h"
#include "jobs/OfferRegistry.h"
#include "jobs/frmDownload.h"

#include <QApplication>
#include <QWidget>

// The main window as job windows and row commands see it, with plain values. Conversion rows
// start in conversion windows, the others in download windows, as in the program.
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
    }

    JobTable& jobTable() override { return table; }
    JobScheduler& scheduler() override { return sched; }
    OfferRegistry& offers() override { return popUrls; }
    QString downloadPath() const override { return path; }
    QStringList folderHistory() const override { return {path}; }
    void setFolderHistory(const QStringList&) override {}
    std::optional<bool> downloadImmediately() const override { return true; }
    void setDownloadImmediately(bool) override {}
    bool renameExistingFile() const override { return true; }
    bool deleteOriginalFile() const override { return false; }
    QString defaultLocation() const override { return path; }
    void showJobList() override {}
    void listviewDownload_ItemClick() override {}
    void listviewDownload_Click() override {}
    void focusJobList() override {}
    void jobStarted() override { ++jobsStarted; }
    void ReSetBtnState() override {}

    QString status(const QString& key) const { return table.text(key, JobTable::Status); }
    void selectKey(const QString& key) { table.select(table.rowOf(key)); }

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
    int jobsStarted = 0;
};
