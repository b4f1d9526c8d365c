#include "ui/frmDownload.h"

#include "core/jobs/AVCCTL.h"
#include "core/jobs/JobHost.h"
#include "core/jobs/JobScheduler.h"
#include "core/jobs/JobTable.h"
#include "core/monitor/FileNameFromURL.h"
#include "core/monitor/OfferRegistry.h"
#include "core/monitor/OfferRules.h"
#include "core/settings/AppPath.h"
#include "core/settings/Naming.h"
#include "core/transfer/DownloaderIII.h"
#include "core/transfer/SizeText.h"
#include "core/transfer/StreamTracker.h"
#include "ui/FixedWindow.h"
#include "ui/ListEntries.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

quint64 nextHandle() {
    static quint64 handle = 0;
    return ++handle;
}

// How long a finished transfer may take to show its file before the job counts as failed.
constexpr int DownloadedFileWaitMs = 5000;

} // namespace

frmDownload::frmDownload(JobHost& host, QWidget* parent)
    : JobDialog(host, parent), m_handle(nextHandle()) {
    setWindowTitle(QStringLiteral("Creat New Download"));
    // A tool window stays out of the task bar; the offer must not hide behind the browser.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedFrame(this);

    lblTitle = new QLabel(QStringLiteral("Creat New Download"), this);
    lblURL = new QLineEdit(this);
    lblURL->setVisible(false);
    lblURL->setEnabled(false);
    ComboConvertType = new QComboBox(this);
    ComboConvertType->setEditable(false);
    ComboTargetPath = new QComboBox(this);
    ComboTargetPath->setEditable(false);
    lblQuality = new QLabel(QStringLiteral("Quality:"), this);
    ComboQuality = new QComboBox(this);
    ComboQuality->setEditable(false);
    lblQuality->setVisible(false);
    ComboQuality->setVisible(false);
    BtnBrowse = new QPushButton(QStringLiteral("Browse"), this);
    txtSaveName = new QLineEdit(QStringLiteral("(Use Default Name)"), this);
    Check_downloadnow = new QCheckBox(QStringLiteral("Download immediately"), this);
    Check_downloadnow->setChecked(true);
    lblFileSize = new QLabel(this);
    lblDiskSpace = new QLabel(this);
    CmdStartDownload = new QPushButton(QStringLiteral("Download"), this);
    CmdCancelDownload = new QPushButton(QStringLiteral("Cancel"), this);
    CmdStartDownload->setDefault(true);
    CmdStartDownload->setAutoDefault(true);
    CmdCancelDownload->setAutoDefault(false);
    BtnBrowse->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("File name:"), this), 0, 0);
    grid->addWidget(txtSaveName, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Format:"), this), 1, 0);
    grid->addWidget(ComboConvertType, 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Save  to:"), this), 2, 0);
    grid->addWidget(ComboTargetPath, 2, 1);
    grid->addWidget(BtnBrowse, 2, 2);
    grid->addWidget(lblQuality, 3, 0);
    grid->addWidget(ComboQuality, 3, 1, 1, 2);
    auto* info = new QHBoxLayout;
    info->addWidget(lblFileSize);
    info->addStretch();
    info->addWidget(lblDiskSpace);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Check_downloadnow);
    buttons->addStretch();
    buttons->addWidget(CmdStartDownload);
    buttons->addWidget(CmdCancelDownload);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addLayout(grid);
    layout->addLayout(info);
    layout->addLayout(buttons);
    ComboConvertType->setMinimumWidth(260);
    ComboTargetPath->setMinimumWidth(220);

    Downloader2 = new DownloaderIII(this);
    Downloader2->Policy = host.transferPolicy();
    AVCCTL1 = new AVCCTL(this);
    // The converted file's name, too, must not be one that another job of the list will write.
    AVCCTL1->NameHeldElsewhere = [this](const QString& path) { return heldByAJob(path); };
    tmrConvert = new QTimer(this);
    tmrConvert->setInterval(600);
    tmrConvert->setSingleShot(true);
    m_fileWait = new QTimer(this);
    m_fileWait->setInterval(50);

    chooseFolder = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(parent, QString());
    };

    connect(lblURL, &QLineEdit::textChanged, this, &frmDownload::lblURL_Change);
    connect(ComboTargetPath, &QComboBox::currentTextChanged, this,
            &frmDownload::ComboTargetPath_Change);
    connect(ComboConvertType, &QComboBox::currentTextChanged, this,
            &frmDownload::ComboConvertType_Change);
    connect(BtnBrowse, &QPushButton::clicked, this, &frmDownload::BtnBrowse_Click);
    connect(CmdStartDownload, &QPushButton::clicked, this, &frmDownload::CmdStartDownload_Click);
    connect(CmdCancelDownload, &QPushButton::clicked, this, &frmDownload::CmdCancelDownload_Click);
    connect(Downloader2, &DownloaderIII::DownloadProgress, this,
            &frmDownload::Downloader2_DownloadProgress);
    connect(Downloader2, &DownloaderIII::DownloadComplete, this,
            &frmDownload::Downloader2_DownloadComplete);
    connect(Downloader2, &DownloaderIII::DownloadCancelled, this,
            &frmDownload::Downloader2_DownloadCancelled);
    connect(Downloader2, &DownloaderIII::DownloadError, this,
            &frmDownload::Downloader2_DownloadError);
    connect(Downloader2, &DownloaderIII::DownloadRetrying, this,
            &frmDownload::Downloader2_DownloadRetrying);
    connect(Downloader2, &DownloaderIII::StreamFinished, this,
            &frmDownload::Downloader2_StreamFinished);
    connect(tmrConvert, &QTimer::timeout, this, &frmDownload::tmrConvert_Timer);
    connect(m_fileWait, &QTimer::timeout, this, &frmDownload::DownloadedFile_Wait);
    connect(AVCCTL1, &AVCCTL::Progress, this, &frmDownload::AVCCTL1_Progress);
    connect(AVCCTL1, &AVCCTL::Status, this, &frmDownload::AVCCTL1_Status);

    Form_Load();
}

// The running-job registry holds windows through guarded pointers, so a window deleted without
// closing (at exit) leaves no dangling entry and need not reach the main window, which may be gone.
frmDownload::~frmDownload() = default;

void frmDownload::Form_Load() {
    adjustSize();
    setFixedSize(sizeHint());
    CenterForm(this);

    m_fillingFolders = true;
    ComboTargetPath->clear();
    ComboTargetPath->addItems(m_host.folderHistory());
    m_fillingFolders = false;
    setListText(ComboTargetPath, m_host.downloadPath());
    showDiskSpace(ComboTargetPath->currentText());

    AVCCTL1->InitialParam(ComboConvertType, false);
    ComboConvertType->setCurrentIndex(-1);

    if (const std::optional<bool> now = m_host.downloadImmediately())
        Check_downloadnow->setChecked(*now);
}

void frmDownload::setListText(QComboBox* list, const QString& text) {
    selectListText(list, text);
}

void frmDownload::setURL(const QString& strURL) {
    lblURL->setText(strURL);
}

QString frmDownload::url() const {
    return lblURL->text();
}

void frmDownload::setFileSizeText(const QString& text) {
    lblFileSize->setText(text);
}

void frmDownload::setStream(const StreamInfo& info) {
    m_stream = info;
    ComboQuality->clear();
    for (const StreamVariant& variant : info.variants)
        ComboQuality->addItem(variant.qualityText());
    ComboQuality->setCurrentIndex(info.variants.isEmpty() ? -1 : 0);
    const bool choice = info.variants.size() > 1;
    lblQuality->setVisible(choice);
    ComboQuality->setVisible(choice);
    adjustSize();
    setFixedSize(sizeHint());
    setFileSizeText(QStringLiteral("File Size:") + streamDurationText(info));
}

void frmDownload::lblURL_Change() {
    if (IsResume || IsDownloading)
        return;
    const QString address = lblURL->text();
    NameProposal p;
    if (m_stream.isValid()) {
        // Named after the playlist, but what lands on disk is one MP4 file.
        const QString playlist = SanitizeFileName(QUrl(address).fileName());
        const QString base = NameBeforeDot(playlist);
        p = proposeName(address, base.isEmpty() ? QString() : base + QStringLiteral(".mp4"));
        p.extension = QStringLiteral("mp4");
        p.originalFormat = originalFormatText(p.extension);
        p.audioOnly = false;
    } else {
        p = proposeName(address, FileNameFromURL(address));
    }
    if (p.audioOnly) {
        ComboConvertType->setCurrentIndex(0);
        AVCCTL1->InitialParam(ComboConvertType, true);
    }
    txtSaveName->setText(p.fileName);
    txtSaveNameTag = p.extension;
    if (!p.originalFormat.isEmpty()) {
        ComboConvertType->insertItem(0, p.originalFormat);
        ComboConvertType->setCurrentIndex(0);
    }
}

void frmDownload::showDiskSpace(const QString& folder) {
    lblDiskSpace->setText(diskSpaceText(GetDiskFreeGB(folder)));
}

void frmDownload::ComboTargetPath_Change() {
    if (m_fillingFolders)
        return;
    const QString text = ComboTargetPath->currentText();
    if (text != QLatin1String("Clear")) {
        showDiskSpace(text);
        return;
    }
    showDiskSpace(appPath());
    m_fillingFolders = true;
    ComboTargetPath->clear();
    ComboTargetPath->addItem(SanitizeFolderPath(appPath() + QStringLiteral("Download")));
    ComboTargetPath->addItem(QStringLiteral("Clear"));
    ComboTargetPath->setCurrentIndex(0);
    m_fillingFolders = false;
    showDiskSpace(ComboTargetPath->currentText());
    m_host.setFolderHistory(listTexts(ComboTargetPath));
}

void frmDownload::ComboConvertType_Change() {
    // Group headings of the format list cannot be chosen.
    if (ComboConvertType->currentText().contains(QLatin1String("----")))
        ComboConvertType->setCurrentIndex(0);
}

void frmDownload::BtnBrowse_Click() {
    const QString chosen = chooseFolder ? chooseFolder(this).trimmed() : QString();
    if (chosen.isEmpty()) {
        setListText(ComboTargetPath, SanitizeFolderPath(m_host.defaultLocation()));
        return;
    }
    const QString folder = SanitizeFolderPath(chosen);
    ComboTargetPath->insertItem(0, folder);
    ComboTargetPath->setCurrentIndex(0);
    m_host.setFolderHistory(listTexts(ComboTargetPath));
}

void frmDownload::CmdStartDownload_Click() {
    hide();
    m_host.setDownloadImmediately(Check_downloadnow->isChecked());
    m_host.showJobList();
    m_host.offers().remove(m_handle);
    JobTable& table = m_host.jobTable();

    if (IsResume) {
        const QString original = rowText(JobTable::OrignalName);
        setRow(JobTable::Name, original);
        SaveFolder = rowText(JobTable::Path);
        SaveFileName = original;
        setRow(JobTable::Size, rowText(JobTable::SizeSave));
        startJob();
        return;
    }

    const QString folder = SanitizeFolderPath(ComboTargetPath->currentText());
    QString name = txtSaveName->text();
    const QString extension = txtSaveNameTag;
    // A file that another job of the list is still to write is as taken as one on disk: every
    // address ending in the same segment proposes the same name. So is the name of a partial
    // file that another address left for resuming; the same address resumes it. "Overwrite"
    // replaces a file that was there before, never one that another job is writing: two jobs
    // in one partial file would mix their bytes, and each would call the result its own.
    const QString address = lblURL->text();
    const auto held = [this, &address](const QString& path) { return heldByAJob(path, address); };
    const QString proposed = folder + name + QLatin1Char('.') + extension;
    const bool taken = m_host.renameExistingFile() ? QFileInfo::exists(proposed) || held(proposed)
                                                   : table.holdsTarget(proposed, address);
    if (taken) {
        name = GetFreeFileName(folder, name, extension, false, held);
        txtSaveName->setText(name);
    }
    SaveFolder = folder;
    SaveFileName = name + QLatin1Char('.') + extension;
    FileKey = table.makeKey();
    const QString size = lblFileSize->text().remove(QStringLiteral("File Size:"));
    table.add(FileKey, SaveFileName);
    setRow(JobTable::Path, SaveFolder);
    setRow(JobTable::URL, lblURL->text());
    setRow(JobTable::OrignalName, SaveFileName);
    setRow(JobTable::ConvertType, ComboConvertType->currentText());
    setRow(JobTable::Size, size);
    setRow(JobTable::ActionType, QStringLiteral("Download"));
    setRow(JobTable::SizeSave, size);
    table.setPlayPath(FileKey, Downloader2->RtmpPlayPath);
    if (m_stream.isValid()) {
        StreamJob job;
        job.live = m_stream.live;
        job.duration = m_stream.duration;
        const int quality = ComboQuality->currentIndex();
        if (quality >= 0 && quality < m_stream.variants.size()) {
            job.maps = m_stream.variants.at(quality).maps;
            job.input = m_stream.variants.at(quality).input;
        }
        Downloader2->StreamSpec = job.toText();
        table.setStreamSpec(FileKey, Downloader2->StreamSpec);
    }
    table.selectLast();

    if (Check_downloadnow->isChecked()) {
        startJob();
    } else {
        setState(JobState::Stopped);
        closeWindow();
    }
}

void frmDownload::startJob() {
    QPointer<frmDownload> self(this);
    JobScheduler& scheduler = m_host.scheduler();
    m_host.listviewDownload_ItemClick();
    m_host.listviewDownload_Click();
    m_host.focusJobList();
    if (!self || m_closed)
        return;
    if (!scheduler.slotFree())
        Waitting = true;
    if (Waitting) {
        setState(JobState::Queued);
        closeWindow();
        return;
    }
    takeSlot();
    LastPercent = 0;
    setState(JobState::Connecting);
    // Registered before the transfer starts: an address refused at once ends the job, and with it
    // the registration, before BeginDownload returns.
    scheduler.registerWindow(FileKey, this);
    m_host.jobStarted();
    // A folder from the history (the program's own Download folder after "Clear") may not
    // exist yet.
    QDir().mkpath(SaveFolder);
    m_transferRunning = true;
    Downloader2->Connections = m_host.connectionsPerDownload();
    Downloader2->BeginDownload(lblURL->text(), SaveFolder + SaveFileName,
                               Downloader2->RtmpPlayPath);
}

void frmDownload::Downloader2_DownloadProgress(ByteCount CurBytes) {
    if (m_closed)
        return;
    IsDownloading = true;
    int percent = UnknownPercent;
    if (Downloader2->IsStream) {
        // Measured against the playlist's duration; a live stream has none.
        percent = qMax(Downloader2->streamPercent(), UnknownPercent);
    } else if (!Downloader2->IsRtmp) {
        const ByteCount total = Downloader2->FileSize();
        if (total.raw() <= 0)
            return;
        percent = int(std::llround(double(CurBytes.raw()) / double(total.raw()) * 100.0));
    }
    const qint32 number = Downloader2->IsRtmp || Downloader2->IsStream ? 0 : percent;
    // Writing every notification would keep the list repainting; every second percent is plenty.
    // A transfer that had to start again from the first byte goes back at once.
    if (Downloader2->IsRtmp || Downloader2->IsStream || number - LastPercent > 1 ||
        number < LastPercent) {
        LastPercent = number;
        setState(JobState::Downloading, percent);
        setRow(JobTable::Speed, speedText(Downloader2->Speed));
        setRow(JobTable::Completed, sizeText(CurBytes));
    }
}

void frmDownload::Downloader2_DownloadComplete(ByteCount /*MaxBytes*/) {
    if (m_closed)
        return;
    m_transferRunning = false;
    const QString filename = Downloader2->Filename();
    const QString size = sizeText(ByteCount::fromBytes(QFileInfo(filename).size()));
    if (!m_host.jobTable().contains(FileKey))
        return; // the row was deleted; the delete command has taken care of the job
    const QString name = rowText(JobTable::Name);
    if (!filename.contains(name))
        return;
    IsDownloading = false;
    DownloadedFile = SaveFolder + name;
    const QString format = ComboConvertType->currentText();
    const bool sameType = format.toLower().contains(filename.right(3).toLower());
    if (sameType || format.contains(QLatin1String("Original Format(No Conversion)"))) {
        finishRow(size);
        endJob(sameType);
        return;
    }
    // The file normally exists already; a transfer that left none cannot be converted.
    if (QFileInfo::exists(DownloadedFile)) {
        tmrConvert->start();
        return;
    }
    m_fileDeadline = QDeadlineTimer(DownloadedFileWaitMs);
    m_fileWait->start();
}

void frmDownload::DownloadedFile_Wait() {
    if (m_closed)
        return;
    if (QFileInfo::exists(DownloadedFile)) {
        m_fileWait->stop();
        tmrConvert->start();
    } else if (m_fileDeadline.hasExpired()) {
        m_fileWait->stop();
        failJob(QStringLiteral("The downloaded file %1 was not found.").arg(DownloadedFile));
    }
}

void frmDownload::Downloader2_DownloadCancelled(ByteCount /*CurBytes*/) {
    m_transferRunning = false;
    IsDownloading = false;
}

void frmDownload::Downloader2_DownloadError(const QString& strError) {
    m_transferRunning = false;
    if (m_closed)
        return;
    IsDownloading = false;
    failJob(strError);
}

// The row keeps its progress while the transfer is tried again; the tooltip says why.
void frmDownload::Downloader2_DownloadRetrying(int attempt, const QString& reason) {
    if (m_closed)
        return;
    m_host.jobTable().setNote(FileKey, QStringLiteral("Retry %1 of %2: %3")
                                           .arg(attempt)
                                           .arg(DownloaderIII::MaxRetries)
                                           .arg(reason));
}

void frmDownload::tmrConvert_Timer() {
    tmrConvert->stop();
    if (m_closed)
        return;
    setRow(JobTable::Speed, nothingText());
    const QString format = ComboConvertType->currentText();
    // A run that cannot begin ends the job from inside the call.
    runLongCall([this, format] { AVCCTL1->ConvertFLV(format, DownloadedFile, SaveFolder); });
}

void frmDownload::AVCCTL1_Progress(qint32 GrossTime, qint32 CurrentTime) {
    if (m_closed)
        return;
    IsDownloading = false;
    IsConvertting = true;
    if (GrossTime == 0)
        GrossTime = 120;
    const double fraction = double(qMin(GrossTime, CurrentTime)) / double(GrossTime);
    if (!setState(JobState::Converting, qRound(fraction * 100.0)))
        return;
    const QString target = AVCCTL1->TargetFileName;
    if (!target.isEmpty() && target != rowText(JobTable::Name))
        setRow(JobTable::Name, target);
}

void frmDownload::AVCCTL1_Status(const QString& StatusText) {
    if (m_closed)
        return;
    if (StatusText == QLatin1String("Cancelled")) {
        // The stop command has given the slot back already.
        setState(JobState::Stopped);
        setRow(JobTable::Speed, nothingText());
        IsConvertting = false;
        return;
    }
    if (StatusText != QLatin1String("Done")) {
        // The encoder failed: keep the download, show why.
        IsConvertting = false;
        failJob(StatusText);
        return;
    }
    const QString target = AVCCTL1->TargetFile;
    const QString size = sizeText(ByteCount::fromBytes(QFileInfo(target).size()));
    finishRow(size);
    setRow(JobTable::Size, size);
    if (m_host.deleteOriginalFile() && QFileInfo::exists(target) &&
        QFileInfo(target).absoluteFilePath() != QFileInfo(DownloadedFile).absoluteFilePath())
        QFile::remove(DownloadedFile);
    IsConvertting = false;
    endJob(true);
}

void frmDownload::finishRow(const QString& completed) {
    m_host.jobTable().setNote(FileKey, QString());
    setRow(JobTable::Completed, completed);
    setState(JobState::Finished);
    setRow(JobTable::Speed, nothingText());
}

bool frmDownload::StopJob() {
    const bool held = m_holdsSlot;
    if (m_recordingClosing)
        return held;
    // A live recording has no end of its own: Stop is how it ends, with what was recorded. Until
    // its tool has closed the file the job keeps its slot and its row says what it said; the
    // window, closed to every command, waits for that.
    if (m_transferRunning && Downloader2->isLiveStream() && Downloader2->FinishStream()) {
        m_recordingClosing = true;
        holdWindow();
        closeWindow();
        return held;
    }
    // Closed first, so that the cancellations below reach a window that ignores them.
    closeWindow();
    // A transfer that is still connecting has no progress yet but must end all the same.
    if (m_transferRunning)
        Downloader2->CancelAllDownload(true);
    if (AVCCTL1->IsBusy())
        AVCCTL1->ConvertFLVStop();
    IsDownloading = false;
    IsConvertting = false;
    GiveBackSlot();
    return held;
}

void frmDownload::Downloader2_StreamFinished(bool saved) {
    if (!m_recordingClosing)
        return;
    m_recordingClosing = false;
    if (saved) {
        const QString size =
            sizeText(ByteCount::fromBytes(QFileInfo(SaveFolder + SaveFileName).size()));
        setRow(JobTable::Completed, size);
        setState(JobState::Finished);
        setRow(JobTable::Speed, nothingText());
    }
    IsDownloading = false;
    m_transferRunning = false;
    GiveBackSlot();
    releaseWindow();
}

void frmDownload::CmdCancelDownload_Click() {
    m_host.offers().remove(m_handle);
    closeWindow();
}

void frmDownload::reject() {
    // Escape: the same as "Cancel" for an offer; a running job's window is hidden anyway.
    if (FileKey.isEmpty())
        CmdCancelDownload_Click();
}

void frmDownload::closeEvent(QCloseEvent* event) {
    // The close box of an offer counts as "Cancel", so that the address can be offered again.
    if (!m_closed && FileKey.isEmpty())
        m_host.offers().remove(m_handle);
    event->accept();
    closeWindow();
}

void frmDownload::windowClosing() {
    tmrConvert->stop();
    m_fileWait->stop();
}

void frmDownload::mousePressEvent(QMouseEvent* event) {
    // Dragging the title strip moves the window.
    if (event->button() == Qt::LeftButton && lblTitle->geometry().contains(event->pos()) &&
        windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    QDialog::mousePressEvent(event);
}

QPointer<frmDownload> frmDownload::restartRow(JobHost& host, int row) {
    JobTable& table = host.jobTable();
    auto* w = new frmDownload(host);
    setListText(w->ComboTargetPath, table.textAt(row, JobTable::Path));
    const QString original = table.textAt(row, JobTable::OrignalName);
    w->txtSaveName->setText(NameBeforeDot(original));
    w->txtSaveNameTag = ExtensionOf(original);
    setListText(w->ComboConvertType, table.textAt(row, JobTable::ConvertType));
    w->IsResume = true;
    w->FileKey = table.keyAt(row);
    // A stream is fetched again with the play path it was offered with.
    w->Downloader2->RtmpPlayPath = table.playPath(w->FileKey);
    w->Downloader2->StreamSpec = table.streamSpec(w->FileKey);
    w->lblURL->setText(table.textAt(row, JobTable::URL));
    QPointer<frmDownload> window(w);
    w->CmdStartDownload_Click();
    return window;
}

QPointer<frmDownload> frmDownload::offer(JobHost& host, ByteCount FileSize, const QString& strURL,
                                         const QString& RtmpPlayPath) {
    auto* w = new frmDownload(host);
    w->Waitting = false;
    const StreamInfo stream =
        RtmpPlayPath.isEmpty() ? StreamTracker::shared().info(strURL) : StreamInfo{};
    if (stream.isValid())
        w->setStream(stream);
    else
        w->setFileSizeText(fileSizeText(FileSize));
    w->setURL(strURL);
    host.offers().add(w->offerHandle(), strURL);
    w->Downloader2->RtmpPlayPath = RtmpPlayPath;
    w->show();
    return QPointer<frmDownload>(w);
}
