#pragma once

#include "download/ByteCount.h"
#include "jobs/JobHost.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobTable.h"
#include "jobs/OfferRegistry.h"
#include "monitor/DetectionLists.h"
#include "monitor/PacketAnalyser.h"
#include "monitor/channel/MonitorSwitch.h"
#include "startup/frmOptions.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class ContentTypeReceiver;
class OfferCenter;
class SnifferStart;
class SnifferVC;
class QAction;
class QComboBox;
class QMenu;
class QPushButton;
class QTableView;
class QLabel;
class QTimer;
class SingleInstance;

// The main window. It reads the current settings from the options dialog, which outlives it.
class frmMain : public QWidget, public JobHost {
    Q_OBJECT

public:
    // options: the loaded options dialog; instance: the lock that marks the running instance.
    // Neither is owned.
    frmMain(frmOptions* options, SingleInstance* instance, QWidget* parent = nullptr);
    ~frmMain() override;

    // The start-up of the window: runs once, when the window is first shown, and shows it.
    // Returns false when the program must end (a second instance, or a download folder that
    // cannot be used, which has been reported).
    bool Form_Load();

    // Applies the options dialog's current controls to the running program.
    void SettingChanged();

    frmOptions* Options() const { return m_options; }

    // The monitored file types that the file type list is built from; set at start only, so a
    // change in the options takes effect at the next start.
    QString strMonitorFileTypes;
    // The download folder in use, ending in "/".
    QString DownloadPath;
    // The target folders offered to new downloads; not shown.
    QComboBox* ComboTargetPath = nullptr;
    // The monitor switch; bEnableVideoMonitor names the switch's own flag.
    MonitorSwitch Monitor;
    bool& bEnableVideoMonitor = Monitor.bEnableVideoMonitor;
    // The number of jobs allowed to run, minus one; -1 lets none start.
    int AllowedProcess = -1;
    // The window's size as loaded, in pixels.
    int FORMWIDTH = 0;
    int FORMHEIGHT = 0;
    QLabel* lblTitle = nullptr;
    // The monitor control, and the timer that starts its hook once, 2000 ms after start-up
    // enabled it (owned by Starter).
    SnifferVC* Sniffer1 = nullptr;
    SnifferStart* Starter = nullptr;
    QTimer* tmrStart = nullptr;
    DetectionLists Lists;

    static QString caption() { return QStringLiteral("Tessaro Korvala Downloader"); }
    static QString versionText();

    // The job list and the way detected addresses become jobs.
    JobTable Jobs;
    JobScheduler Scheduler{Jobs};
    OfferRegistry PopURLS;
    OfferCenter* Probes = nullptr;
    PacketAnalyser Analyser{Lists};
    QTableView* listviewDownload = nullptr;
    QPushButton* SpeedBtnStart = nullptr;
    QPushButton* SpeedBtnStop = nullptr;
    QPushButton* SpeedBtnDelete = nullptr;
    QPushButton* SpeedBtnLocation = nullptr;
    QMenu* mnuMain = nullptr;
    QAction* mnuResume = nullptr;
    QAction* mnuStop = nullptr;
    QAction* mnuPlay = nullptr;
    QAction* mnuDelete = nullptr;
    QAction* mnuLocation = nullptr;
    QAction* mnuCopyURL = nullptr;
    QAction* mnuConvert = nullptr;
    // A right-button press on the list: the next row click pops up the job menu.
    bool MenuOnItemClick = false;

    void PopDownloadWindow(const QString& strURL, const QString& RtmpPlayPath);
    void JudgeFileSize(ByteCount FileSize, const QString& strURL, const QString& RtmpPlayPath);
    void DoNextJob() { Scheduler.DoNextJob(); }
    void listviewDownload_MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int x,
                                    int y);
    void txtContentTypeReceiver_Change(const QString& text);

    // JobHost
    JobTable& jobTable() override { return Jobs; }
    JobScheduler& scheduler() override { return Scheduler; }
    OfferRegistry& offers() override { return PopURLS; }
    QString downloadPath() const override { return DownloadPath; }
    QStringList folderHistory() const override;
    void setFolderHistory(const QStringList& folders) override;
    std::optional<bool> downloadImmediately() const override;
    void setDownloadImmediately(bool on) override;
    bool renameExistingFile() const override;
    bool deleteOriginalFile() const override;
    QString defaultLocation() const override;
    void showJobList() override;
    void listviewDownload_ItemClick() override;
    void listviewDownload_Click() override {}
    void focusJobList() override;
    void jobStarted() override;
    void ReSetBtnState() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createJobList();
    void createJobColumns();
    ContentTypeReceiver* m_contentTypes = nullptr;
    bool checkDownloadFolder();

    QPointer<frmOptions> m_options;
    SingleInstance* m_instance = nullptr;
    bool m_loaded = false;
};
