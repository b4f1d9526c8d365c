#include "ui/frmMain.h"

#include "core/jobs/JobButtonState.h"
#include "core/monitor/OfferCenter.h"
#include "core/monitor/channel/ContentTypeReceiver.h"
#include "core/monitor/channel/PacketEndpoint.h"
#include "core/monitor/channel/SnifferStart.h"
#include "core/monitor/channel/SnifferVC.h"
#include "core/settings/AppPath.h"
#include "core/settings/Naming.h"
#include "core/settings/OptionValues.h"
#include "core/settings/UserMessage.h"
#include "core/settings/cInifile.h"
#include "core/system/NativeHostRegistration.h"
#include "core/system/SingleInstance.h"
#include "core/system/SystemIntegration.h"
#include "core/system/UpdateCheck.h"
#include "core/transfer/NetworkProxy.h"
#include "ui/JobCommands.h"
#include "ui/ListEntries.h"
#include "ui/StateFile.h"
#include "ui/TaskBarIcon.h"
#include "ui/WindowShape.h"
#include "ui/frmConvertnew.h"
#include "ui/frmDownload.h"
#include "ui/frmOptions.h"
#include "ui/widgets/ListHeader.h"
#include "ui/widgets/PictureButton.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {
constexpr int kWidth = 800;
constexpr int kHeight = 500;
} // namespace

frmMain::frmMain(frmOptions* options, SingleInstance* instance, QWidget* parent)
    : QWidget(parent), m_options(options), m_instance(instance) {
    resize(kWidth, kHeight);
    setWindowTitle(caption());

    ComboTargetPath = new QComboBox(this);
    ComboTargetPath->setVisible(false);

    lblTitle = new QLabel(this);
    lblTitle->setGeometry(16, 8, 400, 24);
    QPalette titlePalette = lblTitle->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    lblTitle->setPalette(titlePalette);

    // Observations reach the analyser only after the start timer has started the hook.
    Sniffer1 = new SnifferVC(this);
    connect(Sniffer1, &SnifferVC::OnPacket, this, [this](const Observation& cPacket) {
        notePacket(cPacket);
        Analyser.Sniffer1_OnPacket(cPacket);
    });
    Starter = new SnifferStart(Sniffer1, this);
    tmrStart = &Starter->tmrStart;

    createJobList();
    buildShell();
    createJobCommands();
    watchState(this, Jobs, Scheduler);
}

frmMain::~frmMain() = default;

QString frmMain::versionText() {
    return RunningVersionText();
}

bool frmMain::Form_Load() {
    if (m_loaded)
        return true;
    m_loaded = true;

    // The skin's path is relative to the program folder.
    QDir::setCurrent(appPath());

    // 1. A second instance ends here.
    if (m_instance && !m_instance->acquire())
        return false;

    // 2. The window's background.
    const QPixmap background(QStringLiteral("skin/bg_korvala.bmp"));
    if (!background.isNull()) {
        QPalette palette = this->palette();
        palette.setBrush(QPalette::Window, QBrush(background));
        setPalette(palette);
        setAutoFillBackground(true);
    }

    // 3.
    TaskBarIcon1->SetBaseIcon(imgTrayIconActive);
    TaskBarIcon1->SetEnabled(true);

    // 4. appPath() is computed on each use.

    // 5. The program's icon stands for the small icon; there is no separate large one here.
    setWindowIcon(QIcon(appPath() + QStringLiteral("skin/vidmora.png")));

    // 6.
    ClipWindowToClient(this);
    CenterForm(this);

    // 7. No counterpart: the packet channel checks its peers instead of a message filter.

    // 8.
    FORMHEIGHT = height();
    FORMWIDTH = width();

    // 9.
    show();
    QCoreApplication::processEvents();

    // 10.
    if (!checkDownloadFolder())
        return false;

    // 11.
    if (m_options) {
        DownloadPath = SanitizeFolderPath(m_options->txtDownloadPath->text());
        ComboTargetPath->addItem(DownloadPath);
        ComboTargetPath->addItem(QStringLiteral("Clear"));
    }

    // 12.
    setWindowTitle(caption());

    // 13.
    createJobColumns();

    // 14.
    lblTitle->setText(caption() + QLatin1Char(' ') + versionText());

    // 15.
    BtnDownload->setEnabled(true);
    BtnGUIDE->setEnabled(true);
    btnDownload_Click();
    BtnDownload->SetChecked(true);
    btnDownload_Click();
    Starter->arm();

    // 16.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        if (b->property(kTagProperty).toString() == QLatin1String("speed"))
            b->setVisible(true);
    }

    // 17.
    setVisible(true);

    // 18.
    listHeader->setPainting(true);
    listviewDownload->setAlternatingRowColors(true);

    // 19.
    Probes->Recent.clear();

    // 20.
    SettingChanged();

    // 21.
    DetectionLists::SetContentTypeLeft();
    DetectionLists::SetContentType();
    DetectionLists::SetRegularSuffix();

    // The browsers find vidmora-bridge only through manifests in the user's folders; written at
    // every start so that a moved program folder or a newly installed browser is picked up.
    registerBrowserHosts();

    // The hidden content type entry opens once the window runs.
    if (!m_contentTypes) {
        m_contentTypes = new ContentTypeReceiver(this);
        connect(m_contentTypes, &ContentTypeReceiver::Change, this,
                &frmMain::txtContentTypeReceiver_Change);
    }
    return true;
}

void frmMain::registerBrowserHosts() {
    const NativeHostRegistration registration = NativeHostRegistration::forCurrentUser();
    m_browserHosts = registration.registerHosts();
    m_sandboxedBrowsers = registration.sandboxedBrowsers();
    showBrowserReport();
}

void frmMain::showBrowserReport() {
    if (!m_options || !m_options->lblBrowsers)
        return;
    const QString extensionFolder = appPath() + QStringLiteral("extension/");
    m_options->lblBrowsers->setText(browserReport(m_browserHosts, m_sandboxedBrowsers,
                                                  m_connectedBrowsers, extensionFolder,
                                                  packagedChromiumExtension(extensionFolder)));
}

// Each browser starts a bridge of its own, whose arguments tell which browser it serves: the
// first observation of each bridge tells that this browser's extension reaches the program.
void frmMain::notePacket(const Observation& cPacket) {
    if (cPacket.source != Observation::Source::Bridge || !Sniffer1)
        return;
    const qint64 peer =
        Sniffer1->mfrmMessage() ? Sniffer1->mfrmMessage()->endpoint()->deliveringPeer() : 0;
    if (m_knownBridges.contains(peer))
        return;
    // A bridge runs as long as its browser keeps the extension's port open; the pids of those
    // long gone are let go now and then.
    if (m_knownBridges.size() >= 256)
        m_knownBridges.clear();
    m_knownBridges.insert(peer);
    QStringList browsers = browsersOfBridge(peer);
    if (browsers.isEmpty())
        browsers << QString(); // an extension reached the program from a browser not known
    const qsizetype before = m_connectedBrowsers.size();
    for (const QString& browser : browsers)
        m_connectedBrowsers.insert(browser);
    if (m_connectedBrowsers.size() != before)
        showBrowserReport();
}

// A folder that does not exist under an existing parent is created; one that cannot be used ends
// the program, since every download would fail there.
bool frmMain::checkDownloadFolder() {
    if (!m_options)
        return true;
    const QString folder = ExcludeBackSlash(m_options->txtDownloadPath->text());
    // A relative location is neither tested nor created.
    if (!folder.contains(QLatin1Char('/')))
        return true;
    const QFileInfo info(folder);
    bool usable = info.isDir();
    if (!info.exists())
        usable = QDir().mkdir(folder);
    if (!usable) {
        UserMessage message;
        message.text = QLatin1Char('\'') + folder + QStringLiteral("' is Invalid Save Directory!");
        message.title = QStringLiteral("Load");
        showUserMessage(message);
    }
    return usable;
}

void frmMain::SettingChanged() {
    if (!m_options)
        return;
    // 1., 2.
    Lists.SetSites(m_options->txtMonitoredSites->text());
    Lists.SetFileTypes(strMonitorFileTypes);
    // 3.
    SetAutoStart(m_options->chkStartStartUp->isChecked());
    // 4.
    Monitor.applySetting(m_options->chkEnableEngine->isChecked());
    // 5., 6. The switch turns the tray picture and the tray menu's mark through its signals.
    // 7.
    AllowedProcess = m_options->cboJobs->currentIndex();
    Scheduler.AllowedProcess = qint16(AllowedProcess);
    // Every probe and transfer from now on goes through the proxy chosen.
    const int proxyIndex = m_options->cboProxy->currentIndex();
    proxy::apply({proxyIndex == options::ProxyNone     ? proxy::Mode::None
                  : proxyIndex == options::ProxyManual ? proxy::Mode::Manual
                                                       : proxy::Mode::System,
                  m_options->txtProxyAddress->text().trimmed()});
}

// The job list, its commands as plain controls, and the way from a detected address to an offer.
void frmMain::createJobList() {
    listviewDownload = new QTableView(this);
    listviewDownload->setModel(&Jobs);
    listviewDownload->setGeometry(16, 80, kWidth - 32, kHeight - 100);
    listviewDownload->setSelectionBehavior(QAbstractItemView::SelectRows);
    listviewDownload->setSelectionMode(QAbstractItemView::SingleSelection);
    listviewDownload->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listviewDownload->verticalHeader()->setVisible(false);
    listviewDownload->setShowGrid(false);
    listviewDownload->viewport()->installEventFilter(this);
    // The row the commands act on is the row the view shows selected, and no other: the view's
    // current row may point elsewhere (it moves on by itself when a row is removed), so the
    // selection, not the current row, is what both sides follow.
    connect(listviewDownload->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] {
                const QModelIndexList rows = listviewDownload->selectionModel()->selectedRows();
                Jobs.select(rows.isEmpty() ? -1 : rows.first().row());
            });
    connect(&Jobs, &JobTable::selectedRowChanged, this, [this](int row) {
        QItemSelectionModel* selection = listviewDownload->selectionModel();
        if (row < 0)
            selection->clear();
        else if (!selection->isRowSelected(row, QModelIndex()))
            listviewDownload->selectRow(row);
    });
    connect(listviewDownload, &QTableView::clicked, this, [this] {
        listviewDownload_ItemClick();
        listviewDownload_Click();
    });

    // Places and pictures come with the window shell.
    SpeedBtnStart = new PictureButton(QStringLiteral("Start"), this);
    SpeedBtnStop = new PictureButton(QStringLiteral("Stop"), this);
    SpeedBtnDelete = new PictureButton(QStringLiteral("Delete"), this);
    SpeedBtnLocation = new PictureButton(QStringLiteral("Location"), this);

    mnuMain = new QMenu(QStringLiteral("Main"), this);
    mnuResume = mnuMain->addAction(QStringLiteral("&Resume"));
    mnuStop = mnuMain->addAction(QStringLiteral("&Stop"));
    mnuPlay = mnuMain->addAction(QStringLiteral("&Play"));
    mnuConvert = mnuMain->addAction(QStringLiteral("Convert Selected Item"));
    mnuConvert->setEnabled(false);
    mnuCopyURL = mnuMain->addAction(QStringLiteral("&Copy URL to Clipboard    "));
    mnuDelete = mnuMain->addAction(QStringLiteral("&Delete"));
    mnuLocation = mnuMain->addAction(QStringLiteral("&Location"));

    Probes = new OfferCenter(PopURLS, this);
    Probes->filter = [](const QString& url) { return DetectionLists::Filter(url); };
    Probes->advertisingFilter = [this] {
        return m_options ? m_options->Check_adfilter->isChecked() : true;
    };
    Probes->minimumSeconds = [this] {
        return m_options ? options::leadingNumber(m_options->txtFileSize->text()) : 8.0;
    };
    connect(Probes, &OfferCenter::offerReady, this,
            [this](ByteCount FileSize, const QString& strURL, const QString& RtmpPlayPath) {
                frmDownload::offer(*this, FileSize, strURL, RtmpPlayPath);
            });
    Analyser.setMonitorSwitch([this] { return bEnableVideoMonitor; });
    Analyser.setPopDownloadWindow([this](const QString& strURL, const QString& RtmpPlayPath) {
        PopDownloadWindow(strURL, RtmpPlayPath);
    });

    Scheduler.setRowStarter([this](int row) {
        if (Jobs.textAt(row, JobTable::ActionType) == QLatin1String("Download"))
            frmDownload::restartRow(*this, row);
        else
            frmConvertnew::restartRow(*this, row);
    });
}

// The list's standard column width W decides the others: Name gets 1.5 W, Status 1.6 W.
void frmMain::createJobColumns() {
    QHeaderView* header = listviewDownload->horizontalHeader();
    const int W = header->defaultSectionSize();
    for (int c = 0; c < JobTable::ColumnCount; ++c)
        header->resizeSection(c, W);
    header->resizeSection(JobTable::Name, W * 3 / 2);
    header->resizeSection(JobTable::Status, W * 8 / 5);
    // The header texts carry trailing blanks; left-aligned, the words stay in sight.
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(true);
}

void frmMain::PopDownloadWindow(const QString& strURL, const QString& RtmpPlayPath) {
    Probes->PopDownloadWindow(strURL, RtmpPlayPath);
}

void frmMain::JudgeFileSize(ByteCount FileSize, const QString& strURL,
                            const QString& RtmpPlayPath) {
    Probes->JudgeFileSize(FileSize, strURL, RtmpPlayPath);
}

void frmMain::txtContentTypeReceiver_Change(const QString& text) {
    if (const std::optional<QString> address = DetectionLists::contentTypeEntryAddress(text))
        PopDownloadWindow(*address, QString());
}

QStringList frmMain::folderHistory() const {
    return listTexts(ComboTargetPath);
}

void frmMain::setFolderHistory(const QStringList& folders) {
    ComboTargetPath->clear();
    ComboTargetPath->addItems(folders);
}

std::optional<bool> frmMain::downloadImmediately() const {
    if (!m_options)
        return std::nullopt;
    cInifile& ini = m_options->mINI();
    ini.Section = QStringLiteral("Download");
    ini.Key = QStringLiteral("Download immediately");
    ini.Default.clear();
    const QString value = ini.Value();
    if (value.isEmpty())
        return std::nullopt;
    return value == QLatin1String("1");
}

void frmMain::setDownloadImmediately(bool on) {
    if (!m_options)
        return;
    cInifile& ini = m_options->mINI();
    ini.Section = QStringLiteral("Download");
    ini.Key = QStringLiteral("Download immediately");
    ini.setValue(on ? QStringLiteral("1") : QStringLiteral("0"));
}

bool frmMain::renameExistingFile() const {
    return !m_options || m_options->cboFileExistedAction->currentIndex() == 0;
}

int frmMain::connectionsPerDownload() const {
    return m_options ? m_options->cboConnections->currentIndex() + 1 : 4;
}

bool frmMain::deleteOriginalFile() const {
    return m_options && m_options->chkDeleteOriginalFile->isChecked();
}

QString frmMain::defaultLocation() const {
    return m_options ? m_options->txtDownloadPath->text() : DownloadPath;
}

// Only the view changes: a window the user sent to the notification area stays there while
// jobs start.
void frmMain::showJobList() {
    btnDownload_Click();
}

void frmMain::focusJobList() {
    listviewDownload->setFocus();
}

void frmMain::jobStarted() {
    SpeedBtnDelete->setEnabled(true);
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
}

void frmMain::ReSetBtnState() {
    const int row = Jobs.selectedRow();
    if (row < 0)
        return;
    const JobButtonStates s = buttonStatesFor(Jobs.stateAt(row));
    SpeedBtnStart->setEnabled(s.SpeedBtnStart);
    SpeedBtnStop->setEnabled(s.SpeedBtnStop);
    SpeedBtnDelete->setEnabled(s.SpeedBtnDelete);
    SpeedBtnLocation->setEnabled(s.SpeedBtnLocation);
    mnuResume->setEnabled(s.mnuResume);
    mnuStop->setEnabled(s.mnuStop);
    mnuPlay->setEnabled(s.mnuPlay);
    mnuDelete->setEnabled(s.mnuDelete);
    mnuLocation->setEnabled(s.mnuLocation);
}

void frmMain::listviewDownload_ItemClick() {
    if (Jobs.count() == 0) {
        SpeedBtnDelete->setEnabled(false);
        SpeedBtnStart->setEnabled(false);
        SpeedBtnStop->setEnabled(false);
        SpeedBtnLocation->setEnabled(true);
        mnuPlay->setEnabled(false);
        return;
    }
    ReSetBtnState();
    mnuConvert->setEnabled(!mnuStop->isEnabled());
    if (MenuOnItemClick) {
        MenuOnItemClick = false;
        mnuMain->popup(m_menuAt.value_or(QCursor::pos()));
    }
    m_menuAt.reset();
}

void frmMain::listviewDownload_MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers /*Shift*/,
                                         int /*x*/, int /*y*/) {
    MenuOnItemClick = Button == Qt::RightButton;
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (listviewDownload && watched == listviewDownload->viewport() &&
        event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        const QPoint at = press->position().toPoint();
        listviewDownload_MouseDown(press->button(), press->modifiers(), at.x(), at.y());
    }
    // The view reports clicks of the left button only; a right click on a row is a row click
    // too, and the one that opens the job menu where the pointer is.
    if (listviewDownload && watched == listviewDownload->viewport() &&
        event->type() == QEvent::MouseButtonRelease) {
        const auto* release = static_cast<QMouseEvent*>(event);
        if (release->button() == Qt::RightButton) {
            const QModelIndex at = listviewDownload->indexAt(release->position().toPoint());
            if (at.isValid()) {
                Jobs.select(at.row());
                m_menuAt = release->globalPosition().toPoint();
                listviewDownload_ItemClick();
                listviewDownload_Click();
            } else {
                // A right click beside the rows leaves no mark that a job starting later would
                // turn into a menu out of nowhere.
                MenuOnItemClick = false;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The job commands, reached by the speed buttons, the job menu, a double click on the list and
// the Convert button.
void frmMain::createJobCommands() {
    JobCommandControls controls;
    controls.SpeedBtnStart = SpeedBtnStart;
    controls.SpeedBtnStop = SpeedBtnStop;
    controls.SpeedBtnDelete = SpeedBtnDelete;
    controls.SpeedBtnLocation = SpeedBtnLocation;
    controls.mnuResume = mnuResume;
    controls.mnuStop = mnuStop;
    controls.mnuDelete = mnuDelete;
    controls.mnuLocation = mnuLocation;
    Commands = new JobCommands(*this, controls, this);
    Commands->openConversion = [this](const QString& file) { frmConvertnew::open(*this, file); };

    connect(SpeedBtnStart, &QAbstractButton::clicked, Commands, &JobCommands::Start);
    connect(SpeedBtnStop, &QAbstractButton::clicked, Commands, &JobCommands::Stop);
    connect(SpeedBtnDelete, &QAbstractButton::clicked, Commands, &JobCommands::Delete);
    connect(SpeedBtnLocation, &QAbstractButton::clicked, Commands, &JobCommands::Location);
    connect(mnuResume, &QAction::triggered, Commands, &JobCommands::mnuResume_Click);
    connect(mnuStop, &QAction::triggered, Commands, &JobCommands::mnuStop_Click);
    connect(mnuDelete, &QAction::triggered, Commands, &JobCommands::mnuDelete_Click);
    connect(mnuLocation, &QAction::triggered, Commands, &JobCommands::Location);
    connect(mnuPlay, &QAction::triggered, Commands, &JobCommands::Play);
    connect(mnuCopyURL, &QAction::triggered, Commands, &JobCommands::CopyURL);
    connect(mnuConvert, &QAction::triggered, Commands, &JobCommands::ConvertSelectedItem);
    connect(listviewDownload, &QAbstractItemView::doubleClicked, Commands,
            &JobCommands::DoubleClick);
    if (BtnConvert)
        connect(BtnConvert, &QAbstractButton::clicked, this,
                [this] { frmConvertnew::open(*this); });

    endEncoderProcesses = [] { EndEncoderProcesses(); };
    endProgram = [] { QCoreApplication::quit(); };
}

void frmMain::removeTrayIcon() {
    if (TaskBarIcon1)
        TaskBarIcon1->SetEnabled(false);
}

void frmMain::closeEvent(QCloseEvent* event) {
    if (m_exiting) {
        event->accept();
        return;
    }
    // A second close while the question is open waits for its answer.
    if (m_askingExit) {
        event->ignore();
        return;
    }
    m_askingExit = true;
    QPointer<frmMain> self(this);
    const bool confirmed = Commands->ConfirmExit();
    if (!self)
        return;
    m_askingExit = false;
    // A termination signal that came while the question was open has ended the program already.
    if (m_exiting) {
        event->accept();
        return;
    }
    if (!confirmed) {
        event->ignore();
        return;
    }
    m_exiting = true;
    event->accept();
    exitProgram();
}

void frmMain::exitWithoutAsking() {
    if (m_exiting)
        return;
    m_exiting = true;
    hide();
    exitProgram();
}

namespace {

// Runs one step of the exit whatever it throws; false when it threw.
bool exitStep(const std::function<void()>& run) {
    try {
        if (run)
            run();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Each step runs whatever became of the ones before it, so that the program always ends with
// its windows closed, its jobs stopped and its tray icon gone.
void frmMain::exitProgram() {
    exitStep(endEncoderProcesses);
    exitStep([this] { Starter->stopAtExit(); });
    exitStep([this] {
        if (listHeader)
            listHeader->setPainting(false);
    });
    // Job windows stop their transfers and encoders, so that no child process outlives us. A live
    // recording is closed first, with what it recorded: the program ends once its tool has.
    QPointer<frmMain> self(this);
    const auto rest = [self] {
        if (self)
            self->endAfterJobs();
    };
    if (!exitStep([this, &rest] { Commands->StopAllJobs(rest); }))
        rest();
}

void frmMain::endAfterJobs() {
    if (m_jobsStopped)
        return;
    m_jobsStopped = true;
    exitStep([this] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != this)
                window->close();
        }
    });
    exitStep([this] { removeTrayIcon(); });
    exitStep(endProgram);
}
