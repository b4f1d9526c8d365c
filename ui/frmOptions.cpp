/*
 * Builds a three-page settings dialog whose controls hold the program's live settings, and moves
 * those values between the controls and the settings file. The constructor builds the pages and
 * fills them with built-in values. Form_Load then reads the file over them through setValues. User
 * edits reach enableApply through signal connections. Apply checks the download folder and any
 * manual proxy, writes values() through m_settings and emits applied(). Restore buttons reset only
 * the page on show, and an event filter on every widget turns Control+Tab into cycling the pages.
 */
#include "ui/frmOptions.h"

#include "core/settings/AppPath.h"
#include "core/settings/Naming.h"
#include "core/settings/PathLimits.h"
#include "core/settings/UserMessage.h"
#include "ui/FixedWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QVBoxLayout>

#include <limits>

namespace {
// 6420 by 6450 twips at 15 twips to the pixel.
constexpr int kWidth = 428;
constexpr int kHeight = 430;

// Each page gets its own copy of this button. All three reach RestoreDefaults, which picks the
// fields to reset by the current tab, not by which button was pressed.
QPushButton* restoreButton(QWidget* parent) {
    return new QPushButton(QStringLiteral("Restore default settings"), parent);
}
} // namespace

// m_settings is built from m_placeholders in the initialiser list. This works because
// m_placeholders is declared before m_settings in the class, so it is constructed first.
frmOptions::frmOptions(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_placeholders(Placeholders::current()),
      m_settings(std::make_unique<SettingsFile>(appPath() + QStringLiteral("setting.ini"),
                                                m_placeholders)) {
    setWindowTitle(QStringLiteral("Options"));
    setModal(false);
    // Every control pointer starts as nullptr, so the pages must be built before setValues,
    // selectPage or cmdApply are touched below.
    buildPages();
    setFixedSize(kWidth, kHeight);
    setFixedFrame(this);
    CenterForm(this);

    // The folder browser opens at whatever folder the download box holds now. A cancelled dialog
    // returns an empty text, which onBrowse ignores.
    browseForFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QString(), txtDownloadPath->text());
    };
    // Setting the texts fires textChanged on the file size and file type boxes, and both of those
    // end in enableApply. Apply is therefore switched off again afterwards.
    setValues(options::builtInOptions(m_placeholders));
    // All three pages are created visible, and the tab bar emits no currentChanged for its
    // starting tab, so the first page has to be selected by hand.
    selectPage(0);
    cmdApply->setEnabled(false);

    // Keystrokes reach the dialog before its controls, so Control+Tab changes the page even
    // where a control would take the Tab for itself.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
    installEventFilter(this);
}

frmOptions::~frmOptions() = default;

// Only the enabled state changes, so the two tray values still pass through values() and setValues
// untouched.
void frmOptions::setTrayAvailable(bool available) {
    chkMinimizetoTray->setEnabled(available);
    chkClosetoTray->setEnabled(available);
    lblNoTray->setVisible(!available);
}

void frmOptions::buildPages() {
    auto* outer = new QVBoxLayout(this);

    tbsOptions = new QTabBar(this);
    tbsOptions->addTab(QStringLiteral("General"));
    tbsOptions->addTab(QStringLiteral("Monitor"));
    tbsOptions->addTab(QStringLiteral("Download"));
    tbsOptions->setTabToolTip(0, QStringLiteral("Set Options for General"));
    tbsOptions->setTabToolTip(1, QStringLiteral("Set Options for Video Monitor"));
    tbsOptions->setTabToolTip(2, QStringLiteral("Set Options for Download"));
    tbsOptions->setFocusPolicy(Qt::StrongFocus);
    outer->addWidget(tbsOptions);

    // The three pages share one layout slot with stretch 1. selectPage keeps exactly one of them
    // visible, so switching pages does not resize the dialog.
    for (int i = 0; i < 3; ++i) {
        picOptions[i] = new QWidget(this);
        picOptions[i]->setObjectName(QStringLiteral("picOptions%1").arg(i));
        outer->addWidget(picOptions[i], 1);
    }

    // General
    {
        auto* page = picOptions[0];
        auto* layout = new QVBoxLayout(page);
        chkEnableEngine = new QCheckBox(QStringLiteral("Enable video monitor engine"), page);
        chkStartStartUp = new QCheckBox(QStringLiteral("Start on system statup"), page);
        chkMinimizetoTray = new QCheckBox(QStringLiteral("Minimise to system tray"), page);
        chkClosetoTray = new QCheckBox(QStringLiteral("Close to system tray"), page);
        for (QCheckBox* box : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray})
            layout->addWidget(box);
        lblNoTray = new QLabel(
            QStringLiteral("This desktop shows no notification area, so the window stays open."),
            page);
        // Stays hidden until setTrayAvailable(false) shows it.
        lblNoTray->setVisible(false);
        layout->addWidget(lblNoTray);
        cmdCheckNow = new QPushButton(QStringLiteral("Check for update"), page);
        auto* checkRow = new QHBoxLayout;
        checkRow->addWidget(cmdCheckNow);
        checkRow->addStretch();
        layout->addLayout(checkRow);
        // The interval stays settable through the file only.
        lblUpdate = new QLabel(QStringLiteral("Check for update automatically"), page);
        cboUpdate = new QComboBox(page);
        cboUpdate->addItems(options::updateIntervals());
        // Although hidden, the list is still read by values() and set by setValues, so the
        // interval stored in the file passes through unchanged. Its activated signal cannot fire
        // while no one can reach it.
        lblUpdate->setVisible(false);
        cboUpdate->setVisible(false);
        layout->addStretch();
        cmdReset[0] = restoreButton(page);
        auto* resetRow = new QHBoxLayout;
        resetRow->addStretch();
        resetRow->addWidget(cmdReset[0]);
        layout->addLayout(resetRow);
    }

    // Monitor
    {
        auto* page = picOptions[1];
        auto* layout = new QVBoxLayout(page);
        auto* frame = new QGroupBox(QStringLiteral("Monitor the following file types: "), page);
        auto* frameLayout = new QVBoxLayout(frame);
        txtFileTypes = new QPlainTextEdit(frame);
        txtFileTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Tab moves focus instead of inserting a tab character into the list.
        txtFileTypes->setTabChangesFocus(true);
        frameLayout->addWidget(txtFileTypes);
        frameLayout->addWidget(
            new QLabel(QStringLiteral("(separaate file types with semicolon)"), frame));
        layout->addWidget(frame, 1);
        auto* sitesRow = new QHBoxLayout;
        sitesRow->addWidget(new QLabel(QStringLiteral("Monitored sites:"), page));
        txtMonitoredSites = new QLineEdit(page);
        txtMonitoredSites->setToolTip(
            QStringLiteral("Pages whose address or headers name one of these sites are watched "
                           "(separate sites with comma)"));
        sitesRow->addWidget(txtMonitoredSites, 1);
        layout->addLayout(sitesRow);
        auto* browsers = new QGroupBox(QStringLiteral("Browsers"), page);
        auto* browsersLayout = new QVBoxLayout(browsers);
        // The dialog keeps its size however many browsers there are: the list scrolls.
        auto* browsersScroll = new QScrollArea(browsers);
        browsersScroll->setWidgetResizable(true);
        browsersScroll->setFrameShape(QFrame::NoFrame);
        browsersScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // No parent is given because setWidget hands the label to the scroll area, which then owns
        // it.
        lblBrowsers = new QLabel;
        lblBrowsers->setWordWrap(true);
        // Plain text, so browser names or paths are never read as markup.
        lblBrowsers->setTextFormat(Qt::PlainText);
        lblBrowsers->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lblBrowsers->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        browsersScroll->setWidget(lblBrowsers);
        browsersLayout->addWidget(browsersScroll);
        layout->addWidget(browsers, 1);
        Check_adfilter = new QCheckBox(QStringLiteral("Enable Advertising Filter"), page);
        layout->addWidget(Check_adfilter);
        auto* sizeRow = new QHBoxLayout;
        sizeRow->addWidget(
            new QLabel(QStringLiteral("Do not monitor the video which less than "), page));
        txtFileSize = new QLineEdit(page);
        txtFileSize->setMaximumWidth(48);
        sizeRow->addWidget(txtFileSize);
        sizeRow->addWidget(new QLabel(QStringLiteral("seconds."), page));
        sizeRow->addStretch();
        layout->addLayout(sizeRow);
        cmdReset[1] = restoreButton(page);
        auto* resetRow = new QHBoxLayout;
        resetRow->addStretch();
        resetRow->addWidget(cmdReset[1]);
        layout->addLayout(resetRow);
    }

    // Download
    {
        auto* page = picOptions[2];
        auto* layout = new QVBoxLayout(page);
        auto* frame = new QGroupBox(QStringLiteral("Default locationg of downloaded files"), page);
        auto* frameLayout = new QHBoxLayout(frame);
        txtDownloadPath = new QLineEdit(frame);
        // The box holds the location as stored, however long: a cut text names another folder.
        txtDownloadPath->setMaxLength(std::numeric_limits<int>::max());
        btnBrowserForFolder = new QPushButton(QStringLiteral("Browse..."), frame);
        frameLayout->addWidget(txtDownloadPath, 1);
        frameLayout->addWidget(btnBrowserForFolder);
        layout->addWidget(frame);
        chkDeleteOriginalFile = new QCheckBox(
            QStringLiteral("Delete the original downloaded files after conversion is finish"),
            page);
        layout->addWidget(chkDeleteOriginalFile);
        auto* existRow = new QHBoxLayout;
        existRow->addWidget(new QLabel(QStringLiteral("If the file already exists:"), page));
        cboFileExistedAction = new QComboBox(page);
        cboFileExistedAction->addItems(options::fileExistedActions());
        existRow->addWidget(cboFileExistedAction);
        existRow->addStretch();
        layout->addLayout(existRow);
        auto* jobsRow = new QHBoxLayout;
        jobsRow->addWidget(new QLabel(QStringLiteral("Max simultaneous jobs:  "), page));
        cboJobs = new QComboBox(page);
        // Entry n sits at index n-1. values() stores the jobs list as the bare index but the
        // connections list as index plus one.
        for (int n = 1; n <= options::MaxJobs; ++n)
            cboJobs->addItem(QString::number(n));
        jobsRow->addWidget(cboJobs);
        jobsRow->addStretch();
        layout->addLayout(jobsRow);
        auto* proxyRow = new QHBoxLayout;
        proxyRow->addWidget(new QLabel(QStringLiteral("Proxy:"), page));
        cboProxy = new QComboBox(page);
        cboProxy->addItems(options::proxyModeTexts());
        proxyRow->addWidget(cboProxy);
        txtProxyAddress = new QLineEdit(page);
        txtProxyAddress->setPlaceholderText(
            QStringLiteral("http://host:port or socks5://host:port"));
        txtProxyAddress->setToolTip(QStringLiteral("Proxy address"));
        proxyRow->addWidget(txtProxyAddress, 1);
        layout->addLayout(proxyRow);
        auto* connectionsRow = new QHBoxLayout;
        connectionsRow->addWidget(new QLabel(QStringLiteral("Connections per download:  "), page));
        cboConnections = new QComboBox(page);
        for (int n = 1; n <= options::MaxConnections; ++n)
            cboConnections->addItem(QString::number(n));
        connectionsRow->addWidget(cboConnections);
        connectionsRow->addStretch();
        layout->addLayout(connectionsRow);
        layout->addStretch();
        cmdReset[2] = restoreButton(page);
        auto* resetRow = new QHBoxLayout;
        resetRow->addStretch();
        resetRow->addWidget(cmdReset[2]);
        layout->addLayout(resetRow);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdApply = new QPushButton(QStringLiteral("Apply"), this);
    // With no auto-default button, pressing Enter in a text box does not press OK or Apply.
    for (QPushButton* button : {cmdOK, cmdCancel, cmdApply}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    outer->addLayout(buttons);

    connect(tbsOptions, &QTabBar::currentChanged, this, &frmOptions::selectPage);
    for (QCheckBox* box : {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray,
                           chkDeleteOriginalFile})
        connect(box, &QCheckBox::clicked, this, &frmOptions::enableApply);
    // The file size box is usable only while the advertising filter is on. setValues keeps the
    // same rule when loading.
    connect(Check_adfilter, &QCheckBox::clicked, this, [this](bool on) {
        txtFileSize->setEnabled(on);
        enableApply();
    });
    for (QComboBox* list : {cboUpdate, cboFileExistedAction, cboJobs, cboProxy})
        connect(list, &QComboBox::activated, this, &frmOptions::enableApply);
    // Unlike activated, currentIndexChanged also fires for programmatic changes, so the address
    // box follows the proxy mode on every change of index.
    connect(cboProxy, &QComboBox::currentIndexChanged, this,
            [this](int index) { txtProxyAddress->setEnabled(index == options::ProxyManual); });
    connect(txtProxyAddress, &QLineEdit::textEdited, this, &frmOptions::enableApply);
    // textChanged also fires for setPlainText, which is why setValues avoids resetting an
    // unchanged list.
    connect(txtFileTypes, &QPlainTextEdit::textChanged, this, &frmOptions::enableApply);
    connect(txtMonitoredSites, &QLineEdit::textEdited, this, &frmOptions::enableApply);
    // textChanged also fires for setText, so every file size, typed or loaded, passes the validity
    // check.
    connect(txtFileSize, &QLineEdit::textChanged, this, &frmOptions::onFileSizeChanged);
    // Placeholders are expanded both as the user types and when a path is loaded.
    connect(txtDownloadPath, &QLineEdit::textChanged, this, &frmOptions::onDownloadPathChanged);
    connect(btnBrowserForFolder, &QPushButton::clicked, this, &frmOptions::onBrowse);
    for (QPushButton* reset : cmdReset)
        connect(reset, &QPushButton::clicked, this, &frmOptions::RestoreDefaults);
    connect(cmdOK, &QPushButton::clicked, this, &frmOptions::OK);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOptions::Cancel);
    connect(cmdApply, &QPushButton::clicked, this, &frmOptions::Apply);
    connect(cmdCheckNow, &QPushButton::clicked, this, &frmOptions::checkUpdateRequested);
}

// Hidden pages are also disabled, so their controls cannot take focus.
void frmOptions::selectPage(int index) {
    for (int i = 0; i < static_cast<int>(picOptions.size()); ++i) {
        picOptions[i]->setVisible(i == index);
        picOptions[i]->setEnabled(i == index);
    }
}

void frmOptions::enableApply() {
    cmdApply->setEnabled(true);
}

// An invalid text is swapped for "8". That setText fires textChanged again, and the second call
// goes on to enableApply. Typing "x", for example, leaves "8" in the box and Apply enabled.
void frmOptions::onFileSizeChanged(const QString& text) {
    if (!options::isValidFileSize(text)) {
        txtFileSize->setText(QStringLiteral("8")); // comes back here with a valid text
        return;
    }
    enableApply();
}

// setText fires textChanged and re-enters here with the expanded text. The recursion ends only
// once expand returns its input unchanged.
void frmOptions::onDownloadPathChanged(const QString& text) {
    const QString expanded = m_placeholders.expand(text);
    if (expanded != text)
        txtDownloadPath->setText(expanded);
}

// The chosen folder is trimmed and passed through SanitizeFolderPath. The new text then goes
// through onDownloadPathChanged like any other edit.
void frmOptions::onBrowse() {
    const QString folder = browseForFolder ? browseForFolder() : QString();
    if (folder.isEmpty())
        return;
    txtDownloadPath->setText(SanitizeFolderPath(folder.trimmed()));
}

// The file size stays as raw text. Choosing the third connection entry ("3") gives
// ConnectionsPerDownload 3, while choosing the third jobs entry gives JobsIndex 2.
OptionValues frmOptions::values() const {
    OptionValues v;
    v.EnableEngine = chkEnableEngine->isChecked();
    v.StartStartUp = chkStartStartUp->isChecked();
    v.MinimizetoTray = chkMinimizetoTray->isChecked();
    v.ClosetoTray = chkClosetoTray->isChecked();
    v.UpdateIndex = cboUpdate->currentIndex();
    v.AdFilter = Check_adfilter->isChecked();
    v.FileSize = txtFileSize->text();
    v.FileTypes = txtFileTypes->toPlainText();
    v.MonitoredSites = txtMonitoredSites->text();
    v.DownloadPath = txtDownloadPath->text();
    v.FileExistedAction = cboFileExistedAction->currentIndex();
    v.DeleteOriginalFile = chkDeleteOriginalFile->isChecked();
    v.JobsIndex = cboJobs->currentIndex();
    v.ProxyIndex = cboProxy->currentIndex();
    v.ProxyAddress = txtProxyAddress->text().trimmed();
    v.ConnectionsPerDownload = cboConnections->currentIndex() + 1;
    return v;
}

// Loads every control from v. The filter box is checked before the file size box is enabled, so
// the two agree. Text setters fire their change signals here, so callers that do not want Apply
// enabled must disable it afterwards.
void frmOptions::setValues(const OptionValues& v) {
    chkEnableEngine->setChecked(v.EnableEngine);
    chkStartStartUp->setChecked(v.StartStartUp);
    chkMinimizetoTray->setChecked(v.MinimizetoTray);
    chkClosetoTray->setChecked(v.ClosetoTray);
    cboUpdate->setCurrentIndex(v.UpdateIndex);
    Check_adfilter->setChecked(v.AdFilter);
    txtFileSize->setEnabled(v.AdFilter);
    txtFileSize->setText(v.FileSize);
    // setPlainText fires textChanged and resets the cursor and undo history, so the list is
    // replaced only when it differs.
    if (txtFileTypes->toPlainText() != v.FileTypes)
        txtFileTypes->setPlainText(v.FileTypes);
    txtMonitoredSites->setText(v.MonitoredSites);
    txtDownloadPath->setText(v.DownloadPath);
    cboFileExistedAction->setCurrentIndex(v.FileExistedAction);
    chkDeleteOriginalFile->setChecked(v.DeleteOriginalFile);
    cboJobs->setCurrentIndex(v.JobsIndex);
    cboProxy->setCurrentIndex(v.ProxyIndex);
    txtProxyAddress->setText(v.ProxyAddress);
    // Needed because currentIndexChanged does not fire when the proxy index is already
    // v.ProxyIndex, so its connection would not update the box.
    txtProxyAddress->setEnabled(v.ProxyIndex == options::ProxyManual);
    // A ConnectionsPerDownload of 4 selects index 3, the entry "4".
    cboConnections->setCurrentIndex(v.ConnectionsPerDownload - 1);
}

void frmOptions::Form_Load() {
    // These two choices remain when the file is missing, since the early return below skips
    // setValues.
    cboFileExistedAction->setCurrentIndex(0);
    cboUpdate->setCurrentIndex(3);
    // Without the file the dialog reports the problem, hides and keeps the values it already
    // shows. RunDay and RunDays are left as they were.
    if (!m_settings->exists()) {
        showUserMessage(QStringLiteral("missed Setting file!"), MessageIcon::Critical);
        hide();
        cmdApply->setEnabled(false);
        return;
    }
    const OptionValues stored = m_settings->read();
    // The start day is counted against today's text. The resulting RunDays feeds NeedCheckUpdate.
    const SettingsFile::StartDays days = m_settings->countStartDay(SettingsFile::todayText());
    RunDay = days.RunDay;
    RunDays = days.RunDays;
    setValues(stored);
    // setValues fired text signals that enabled Apply. Freshly loaded values need no saving.
    cmdApply->setEnabled(false);
}

bool frmOptions::NeedCheckUpdate() const {
    // Combines the hidden interval choice with the day count from Form_Load.
    return options::NeedCheckUpdate(cboUpdate->currentIndex(), RunDays);
}

// Checks run in order and stop at the first error: the download folder, then the manual proxy
// address, then the write itself, which returns an error text. On any error the message is shown,
// Apply stays enabled and applied() is not emitted.
void frmOptions::Apply() {
    // A download folder the system refuses is never stored: it would fail every download, and
    // no shortened form of it is what the user asked for.
    QString error = pathRefusal(txtDownloadPath->text());
    // A manual proxy the transfers cannot use would fail every one of them.
    if (error.isEmpty() && cboProxy->currentIndex() == options::ProxyManual &&
        !options::isValidProxyAddress(txtProxyAddress->text()))
        error = QStringLiteral("The proxy address must be http://host:port or socks5://host:port.");
    if (error.isEmpty())
        error = m_settings->write(values());
    if (!error.isEmpty()) {
        showUserMessage(error, MessageIcon::Critical, QStringLiteral("Error"));
        return;
    }
    cmdApply->setEnabled(false);
    emit applied();
}

// The dialog hides whether or not Apply stored the values. After a failed Apply the error has been
// shown and Apply remains enabled.
void frmOptions::OK() {
    Apply();
    hide();
}

// Only hides the dialog. The controls keep any edits and are not re-read from the file here.
void frmOptions::Cancel() {
    cmdApply->setEnabled(false);
    hide();
}

void frmOptions::reject() {
    Cancel();
}

// Starts from the current values of all controls, so only the fields of the page shown are
// replaced and the other two pages keep their edits.
void frmOptions::RestoreDefaults() {
    OptionValues v = values();
    switch (tbsOptions->currentIndex()) {
    case 0:
        options::restoreGeneral(v);
        break;
    case 1:
        options::restoreMonitor(v);
        // Re-enables the filter check box, which nothing in this file disables.
        Check_adfilter->setEnabled(true);
        break;
    // Covers the third tab, the Download page.
    default:
        options::restoreDownload(v, m_placeholders);
        break;
    }
    setValues(v);
    enableApply();
}

// Control+Tab arrives first as a ShortcutOverride. Accepting it without consuming it keeps it from
// being taken as a shortcut and lets the KeyPress follow, which is then consumed. The modulo wraps
// the page: on the third of three, (2 + 1) % 3 selects General.
bool frmOptions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ControlModifier)) {
            if (event->type() == QEvent::KeyPress)
                tbsOptions->setCurrentIndex((tbsOptions->currentIndex() + 1) % tbsOptions->count());
            event->accept();
            return event->type() == QEvent::KeyPress;
        }
    }
    return QDialog::eventFilter(watched, event);
}
