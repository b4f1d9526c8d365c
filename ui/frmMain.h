#pragma once

#include "core/jobs/JobHost.h"
#include "core/jobs/JobScheduler.h"
#include "core/jobs/JobTable.h"
#include "core/monitor/DetectionLists.h"
#include "core/monitor/OfferRegistry.h"
#include "core/monitor/PacketAnalyser.h"
#include "core/monitor/channel/MonitorSwitch.h"
#include "core/system/NativeHostRegistration.h"
#include "core/transfer/ByteCount.h"
#include "ui/frmOptions.h"

#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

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
class JobCommands;
class QCloseEvent;
class BorderFrame;
class ListHeader;
class PictureButton;
class TaskBarIcon;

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
    // Handed to every job's transfers; the program's start may shorten its timings.
    TransferPolicy Transfers;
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

    // The window shell: the header with its title labels and caption buttons, the navigation
    // buttons, the two views (job list in frameDownload, guide picture) and the tray icon.
    QLabel* lblTitle2 = nullptr;
    PictureButton* btnMinimize = nullptr;
    PictureButton* btnExit = nullptr;
    PictureButton* BtnGUIDE = nullptr;
    PictureButton* BtnDownload = nullptr;
    PictureButton* BtnConvert = nullptr;
    PictureButton* BtnOptions = nullptr;
    PictureButton* BtnAbout = nullptr;
    PictureButton* BtnSites = nullptr;
    BorderFrame* frameDownload = nullptr;
    QLabel* ImgGUIDE = nullptr;
    ListHeader* listHeader = nullptr;
    TaskBarIcon* TaskBarIcon1 = nullptr;
    QIcon imgTrayIconActive;
    QIcon imgTrayIconDeActive;
    QMenu* mnuTray = nullptr;
    QAction* mnuShowHideMainWindow = nullptr;
    QAction* mnuEnableSniffer = nullptr;
    QAction* mnuOptions = nullptr;
    QAction* mnuExit = nullptr;
    // Opens a page of the maker's web site; replaceable so that no browser is started in tests.
    std::function<void(const QUrl&)> openWebPage;
    // Lets the window manager move the window with the pointer, as a drag of a caption would.
    std::function<void()> startWindowMove;

    // The job list view; a no-op when it is shown already.
    void btnDownload_Click();
    // The guide view; a no-op when it is shown already.
    void BtnGUIDE_Click();
    // Close and minimise hide the window in the notification area when the settings say so and
    // the desktop has one; otherwise they close (with the exit handling) and minimise.
    void btnExit_Click();
    void btnMinimize_Click();
    // Whether the desktop has a notification area now; the options dialog's tray choices follow.
    bool trayAreaAvailable();
    // Brings the window back when it is hidden in a notification area that has gone.
    void watchTrayArea();
    void BtnOptions_Click();
    void BtnAbout_Click();
    void BtnSites_Click();
    // Disables the commands that need a selected row when the pointer moves over the header.
    void headerPointerMoved(QPoint at);
    void SpeedBtnStartStop_MouseEnter();
    void TaskBarIcon1_LeftClick();
    void TaskBarIcon1_RightClick();
    void mnuShowHideMainWindow_Click();
    void mnuOptions_Click();
    void mnuExit_Click();
    // Ends the program as a confirmed Exit does, without the question: for a termination signal.
    void exitWithoutAsking();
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

    // The row commands behind the speed buttons, the job menu and the double click.
    JobCommands* Commands = nullptr;
    // Exit steps that reach outside the program; tests replace them so that they neither kill
    // other conversions of this user nor end the test.
    std::function<void()> endEncoderProcesses;
    std::function<void()> endProgram;
    // The tray icon goes as the program ends.
    void removeTrayIcon();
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
    int connectionsPerDownload() const override;
    TransferPolicy transferPolicy() const override { return Transfers; }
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
    // Closing the main window for good: the running-jobs question, then the exit.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void createJobList();
    void createJobCommands();
    void hideToTray();
    // Set while the window is hidden in the notification area by close or minimise.
    bool m_inTray = false;
    QTimer* m_trayWatch = nullptr;
    void exitProgram();
    // The steps of the exit after the jobs have stopped.
    void endAfterJobs();
    bool m_askingExit = false;
    bool m_exiting = false;
    bool m_jobsStopped = false; // the exit has gone past the jobs
    void buildShell();
    void createJobColumns();
    ContentTypeReceiver* m_contentTypes = nullptr;
    bool checkDownloadFolder();

    // How the browsers reach the program, shown on the options dialog's Monitor page.
    void registerBrowserHosts();
    void showBrowserReport();
    void notePacket(const Observation& cPacket);
    QList<BrowserHost> m_browserHosts;
    QList<SandboxedBrowser> m_sandboxedBrowsers;
    // The browsers whose extension has reached the program since it started, and the bridge
    // processes already looked at.
    QSet<QString> m_connectedBrowsers;
    QSet<qint64> m_knownBridges;

    QPointer<frmOptions> m_options;
    SingleInstance* m_instance = nullptr;
    bool m_loaded = false;
    // Where the right click that opens the job menu happened; empty for other row clicks.
    std::optional<QPoint> m_menuAt;
};
