/*
 * Builds the conversion dialog and runs its job. btnConvert_Click either reuses the job's row or
 * creates one, then it queues the job and closes the window, or it takes a scheduler slot and
 * starts tmrConvert. The timer's single tick runs AVCCTL1->ConvertFLV through runLongCall.
 * AVCCTL1's Progress and Status signals then write the percent, the size written so far and the
 * outcome into the row, and the job ends through endJob or failJob. Once the window is closed
 * (m_closed), every late callback returns at once. restartRow and open are the two ways in, and
 * restartRow drives btnConvert_Click on a hidden window.
 */
#include "ui/frmConvertnew.h"

#include "core/jobs/AVC.h"
#include "core/jobs/AVCCTL.h"
#include "core/jobs/JobHost.h"
#include "core/jobs/JobScheduler.h"
#include "core/jobs/JobTable.h"
#include "core/settings/Naming.h"
#include "core/transfer/ByteCount.h"
#include "core/transfer/SizeText.h"
#include "ui/FixedWindow.h"
#include "ui/ListEntries.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

frmConvertnew::frmConvertnew(JobHost& host, QWidget* parent) : JobDialog(host, parent) {
    setWindowTitle(QStringLiteral("Creat New Convert"));
    // A tool window has no task bar entry and no minimise or maximise button.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedFrame(this);

    txtInputFile = new QLineEdit(this);
    txtInputFile->setReadOnly(true);
    Command_addfile = new QPushButton(QStringLiteral("Browse"), this);
    ComboConvertType = new QComboBox(this);
    ComboConvertType->setEditable(false);
    txtOutputPath = new QLineEdit(this);
    txtOutputPath->setReadOnly(true);
    BtnBrowse = new QPushButton(QStringLiteral("Browse"), this);
    btnConvert = new QPushButton(QStringLiteral("Convert"), this);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnConvert->setDefault(true);
    // These buttons would otherwise become the default while focused, and Enter would press them
    // instead of Convert.
    for (QPushButton* b : {Command_addfile, BtnBrowse, btnCancel})
        b->setAutoDefault(false);
    tmrConvert = new QTimer(this);
    // The conversion starts on the event loop, after btnConvert_Click has returned and the window
    // is hidden.
    tmrConvert->setInterval(100);
    tmrConvert->setSingleShot(true);
    AVCCTL1 = new AVCCTL(this);
    // An output name that another job of the list will write is taken, although no file is
    // there yet.
    AVCCTL1->NameHeldElsewhere = [this](const QString& path) { return heldByAJob(path); };

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Add File:"), this), 0, 0);
    grid->addWidget(txtInputFile, 0, 1);
    grid->addWidget(Command_addfile, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Format:"), this), 1, 0);
    grid->addWidget(ComboConvertType, 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Save to:"), this), 2, 0);
    grid->addWidget(txtOutputPath, 2, 1);
    grid->addWidget(BtnBrowse, 2, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnConvert);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    txtInputFile->setMinimumWidth(260);

    chooseFile = [](QWidget* parent, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    };
    chooseFolder = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(parent, QString());
    };

    connect(Command_addfile, &QPushButton::clicked, this, &frmConvertnew::Command_addfile_Click);
    connect(txtInputFile, &QLineEdit::textChanged, this, &frmConvertnew::txtInputFile_Change);
    connect(ComboConvertType, &QComboBox::currentTextChanged, this,
            &frmConvertnew::ComboConvertType_Change);
    connect(txtOutputPath, &QLineEdit::textChanged, this, &frmConvertnew::txtOutputPath_Change);
    connect(BtnBrowse, &QPushButton::clicked, this, &frmConvertnew::BtnBrowse_Click);
    connect(btnConvert, &QPushButton::clicked, this, &frmConvertnew::btnConvert_Click);
    connect(btnCancel, &QPushButton::clicked, this, &frmConvertnew::closeWindow);
    connect(tmrConvert, &QTimer::timeout, this, &frmConvertnew::tmrConvert_Timer);
    connect(AVCCTL1, &AVCCTL::Progress, this, &frmConvertnew::AVCCTL1_Progress);
    connect(AVCCTL1, &AVCCTL::Status, this, &frmConvertnew::AVCCTL1_Status);

    // Runs after the connections, so the default folder that Form_Load sets already passes through
    // txtOutputPath_Change and is normalised.
    Form_Load();
}

// The running-job registry holds windows through guarded pointers; nothing to undo here.
frmConvertnew::~frmConvertnew() = default;

QString frmConvertnew::sourceFilter() {
    return QStringLiteral("ALL Files|*.flv;*.f4v;*.iflv;*.wmv;*.asf;*.3gp;*.3g2;*.mp4;*.m4v;*.rm;"
                          "*.rmvb;*.mov;*.avi;*.mpg;*.mpeg;*.mp3;*.wma;*.mp3;*.wav");
}

QString frmConvertnew::sourceSizeText(qint64 bytes) {
    // nearbyint rounds in the default mode, to nearest with halves to even.
    const double megabytes = std::nearbyint(double(bytes) / 1024.0 / 1024.0);
    return sizeText(ByteCount::fromBytes(qint64(megabytes) * 1024 * 1024));
}

int frmConvertnew::conversionPercent(qint32 GrossTime, qint32 CurrentTime) {
    // Example: GrossTime 0 and CurrentTime 60 give 60/120, so 50. GrossTime 200 and CurrentTime
    // 250 are capped at 200, so 100.
    const qint32 total = GrossTime == 0 ? 120 : GrossTime;
    const double fraction = double(qMin(total, CurrentTime)) / double(total);
    return qRound(fraction * 100.0);
}

void frmConvertnew::Form_Load() {
    adjustSize();
    // Fixed to the laid-out size, so the dialog cannot be resized.
    setFixedSize(sizeHint());
    CenterForm(this);
    txtOutputPath->setText(m_host.defaultLocation());
    // Blocked so that filling the list and clearing the choice do not run ComboConvertType_Change.
    // No format is chosen until the user or txtInputFile_Change picks one.
    QSignalBlocker quiet(ComboConvertType);
    AVCCTL1->InitialParam(ComboConvertType, false);
    ComboConvertType->setCurrentIndex(-1);
}

void frmConvertnew::setConvertType(const QString& text) {
    selectListText(ComboConvertType, text);
}

void frmConvertnew::Command_addfile_Click() {
    const QString chosen = chooseFile ? chooseFile(this, sourceFilter()) : QString();
    if (!chosen.isEmpty())
        txtInputFile->setText(chosen);
}

void frmConvertnew::txtInputFile_Change() {
    // The last four characters in lower case, so ".MP3" matches as well.
    const QString ending = txtInputFile->text().right(4).toLower();
    if (ending == QLatin1String(".mp3") || ending == QLatin1String(".wma")) {
        QSignalBlocker quiet(ComboConvertType);
        AVCCTL1->InitialParam(ComboConvertType, true);
        // The list is left at -1 under the blocker, so the unblocked setCurrentIndex(0) below is a
        // real change and emits currentTextChanged.
        ComboConvertType->setCurrentIndex(-1);
    }
    // The full list begins with a group heading, which the format rule moves on to entry 1.
    ComboConvertType->setCurrentIndex(0);
}

void frmConvertnew::ComboConvertType_Change() {
    // Any entry with "----" is a heading. Entry 1 is taken to be a format that can be chosen.
    if (ComboConvertType->currentText().contains(QLatin1String("----")))
        ComboConvertType->setCurrentIndex(1);
}

void frmConvertnew::txtOutputPath_Change() {
    // The setText below emits textChanged again and comes back here; this flag ends that second
    // call.
    if (m_normalising)
        return;
    const QString normal = SanitizeFolderPath(txtOutputPath->text());
    // Already normal: nothing to set, and the cursor stays where it is.
    if (normal == txtOutputPath->text())
        return;
    m_normalising = true;
    txtOutputPath->setText(normal);
    m_normalising = false;
}

void frmConvertnew::BtnBrowse_Click() {
    // A cancelled or blank choice falls back to the host's default location, not to the folder
    // shown before.
    const QString chosen = chooseFolder ? chooseFolder(this).trimmed() : QString();
    txtOutputPath->setText(chosen.isEmpty() ? m_host.defaultLocation() : chosen);
}

void frmConvertnew::btnConvert_Click() {
    if (m_closed)
        return;
    // The job list comes up even when the source turns out to be missing below.
    m_host.showJobList();
    const QString source = txtInputFile->text().trimmed();
    // No row and no slot are taken. restartRow detects this case through m_holdsSlot and m_closed.
    if (source.isEmpty() || !QFileInfo(source).isFile())
        return;
    const QString size = sourceSizeText(QFileInfo(source).size());
    JobTable& table = m_host.jobTable();

    if (IsResume) {
        // The job keeps the output file its row names, and overwrites it.
        AVCCTL1->TargetFileName = rowText(JobTable::Name);
        AVCCTL1->TargetFile = rowText(JobTable::Path) + AVCCTL1->TargetFileName;
        // Size may hold an earlier run's output size, while SizeSave still holds the source size
        // written when the row was created.
        setRow(JobTable::Size, rowText(JobTable::SizeSave));
        hide();
    } else {
        const QString format = ComboConvertType->currentText();
        AVCCTL1->ConvertFLV(format, txtInputFile->text(), txtOutputPath->text(), true);
        // Without a format there is no output name and nothing to convert to.
        if (AVCCTL1->TargetFileName.isEmpty())
            return;
        // The key and row are made only once an output name exists, so a missing format leaves the
        // list untouched.
        FileKey = table.makeKey();
        table.add(FileKey, AVCCTL1->TargetFileName);
        setRow(JobTable::Path, txtOutputPath->text());
        setRow(JobTable::Size, size);
        setRow(JobTable::OrignalName, txtInputFile->text());
        setRow(JobTable::ConvertType, format);
        setRow(JobTable::Speed, nothingText());
        setRow(JobTable::URL, nothingText());
        setRow(JobTable::SizeSave, size);
        setRow(JobTable::ActionType, QStringLiteral("Convert"));
        table.selectLast();
    }

    // The host's list click handlers may close or delete this window, so the window is checked
    // again before it goes on.
    QPointer<frmConvertnew> self(this);
    m_host.listviewDownload_ItemClick();
    m_host.listviewDownload_Click();
    if (!self || m_closed)
        return;
    JobScheduler& scheduler = m_host.scheduler();
    // Waitting may already be set by the caller; either way, a queued job closes its window and
    // its row waits for a free slot.
    if (!scheduler.slotFree())
        Waitting = true;
    if (Waitting) {
        setState(JobState::Queued);
        closeWindow();
    } else {
        // The slot is taken before the row's state changes. The window is hidden and registered
        // under FileKey so that the scheduler can reach it to stop it.
        takeSlot();
        setState(JobState::Preparing);
        tmrConvert->start();
        hide();
        scheduler.registerWindow(FileKey, this);
    }
    // Reached on both the queued and the started path.
    m_host.jobStarted();
}

void frmConvertnew::tmrConvert_Timer() {
    tmrConvert->stop();
    if (m_closed)
        return;
    // Read when the timer fires; the hidden list still holds the format chosen on Convert.
    const QString format = ComboConvertType->currentText();
    // A run that cannot begin ends the job from inside the call.
    runLongCall([this, format] {
        AVCCTL1->ConvertFLV(format, txtInputFile->text(), txtOutputPath->text());
    });
}

void frmConvertnew::AVCCTL1_Progress(qint32 GrossTime, qint32 CurrentTime) {
    if (m_closed)
        return;
    // Set before the target check, so a run without a name still counts as converting.
    IsConvertting = true;
    const QString target = AVCCTL1->TargetFileName;
    if (target.isEmpty())
        return;
    setRow(JobTable::Name, target);
    setState(JobState::Converting, conversionPercent(GrossTime, CurrentTime));
    // The encoder writes beside the target until it is done.
    setRow(JobTable::Completed, sizeText(ByteCount::fromBytes(
                                    QFileInfo(AVC::partialFileName(AVCCTL1->TargetFile)).size())));
}

void frmConvertnew::AVCCTL1_Status(const QString& StatusText) {
    // A stopped job's window is closed already: its late "Cancelled" is dropped here.
    if (m_closed)
        return;
    // Every status ends the conversion, whichever way it went.
    IsConvertting = false;
    if (StatusText == QLatin1String("Cancelled")) {
        setState(JobState::Stopped);
        setRow(JobTable::Speed, nothingText());
        endJob(false);
        return;
    }
    // Any text other than "Done" or "Cancelled" is taken as the failure message and shown for the
    // row.
    if (StatusText != QLatin1String("Done")) {
        failJob(StatusText);
        return;
    }
    // The finished file's size goes into both Completed and Size.
    const QString size = sizeText(ByteCount::fromBytes(QFileInfo(AVCCTL1->TargetFile).size()));
    setState(JobState::Finished);
    setRow(JobTable::Completed, size);
    setRow(JobTable::Size, size);
    endJob(true);
}

bool frmConvertnew::StopJob() {
    // Captured first, because the return says whether the job held a slot when the stop came.
    const bool held = m_holdsSlot;
    // Closed first, so that the encoder's late "Cancelled" reaches a window that ignores it.
    closeWindow();
    if (AVCCTL1->IsBusy())
        AVCCTL1->ConvertFLVStop();
    IsConvertting = false;
    GiveBackSlot();
    return held;
}

void frmConvertnew::closeEvent(QCloseEvent* event) {
    event->accept();
    closeWindow();
}

void frmConvertnew::reject() {
    // A window that already has a job row ignores Escape and stays as it is.
    if (FileKey.isEmpty())
        closeWindow();
}

void frmConvertnew::windowClosing() {
    // A start tick still pending must not begin a conversion in a closed window.
    tmrConvert->stop();
}

QPointer<frmConvertnew> frmConvertnew::restartRow(JobHost& host, int row) {
    JobTable& table = host.jobTable();
    auto* w = new frmConvertnew(host);
    w->txtInputFile->setText(table.textAt(row, JobTable::OrignalName));
    w->txtOutputPath->setText(table.textAt(row, JobTable::Path));
    w->setConvertType(table.textAt(row, JobTable::ConvertType));
    w->IsResume = true;
    w->FileKey = table.keyAt(row);
    // Kept hidden, so a restart never shows the dialog.
    w->hide();
    QPointer<frmConvertnew> window(w);
    // Runs the same path as the button: the job may start, be queued, or stop early when its
    // source is missing.
    w->btnConvert_Click();
    // A source that has gone cannot be converted. Left "Pending...", the row would be picked
    // again at every free slot and hold up the rows below it.
    if (window && !window->m_holdsSlot && !window->m_closed) {
        // The key is copied before closeWindow, since only the table is used after it.
        const QString key = window->FileKey;
        window->closeWindow();
        table.setState(key, JobState::Failed);
        table.setNote(key, QStringLiteral("The file to convert was not found: ") +
                               table.text(key, JobTable::OrignalName));
        host.ReSetBtnState();
        // Frees the way for the next waiting row now that this one has failed.
        host.scheduler().DoNextJob();
    }
    return window;
}

QPointer<frmConvertnew> frmConvertnew::open(JobHost& host, const QString& sourceFile) {
    auto* w = new frmConvertnew(host);
    // Setting the text before show runs txtInputFile_Change, which presets the format list for the
    // source.
    if (!sourceFile.isEmpty())
        w->txtInputFile->setText(sourceFile);
    // Shown without a modal loop, so the call returns at once.
    w->show();
    return QPointer<frmConvertnew>(w);
}
