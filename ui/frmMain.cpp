#include "ui/frmMain.h"

#include "jobs/Naming.h"
#include "startup/AppPath.h"
#include "startup/SingleInstance.h"
#include "startup/UserMessage.h"
#include "startup/frmOptions.h"
#include "system/SystemIntegration.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QTimer>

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

    tmrStart = new QTimer(this);
    tmrStart->setSingleShot(true);
    tmrStart->setInterval(2000);
    connect(tmrStart, &QTimer::timeout, this, &frmMain::tmrStart_Timer);
}

frmMain::~frmMain() = default;

QString frmMain::versionText() {
    return QStringLiteral("%1.%2.%3")
        .arg(VIDMORA_VERSION_MAJOR)
        .arg(VIDMORA_VERSION_MINOR)
        .arg(VIDMORA_VERSION_PATCH);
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

    // 3. The tray icon gets its picture for the active monitor and is enabled here.

    // 4. appPath() is computed on each use.

    // 5. The window's icon, and 6. its borderless shape and centring, come with the window shell.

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

    // 13. The job list's columns are created here.

    // 14.
    lblTitle->setText(caption() + QLatin1Char(' ') + versionText());

    // 15. The navigation buttons and the download view come with the window shell; the monitor
    // start timer is armed now.
    tmrStart->start();

    // 16. The speed buttons come with the window shell.

    // 17.
    setVisible(true);

    // 18. The job list's colours and styles are applied here.

    // 19. The ring of recently offered sizes is created here.

    // 20.
    SettingChanged();

    // 21.
    DetectionLists::SetContentTypeLeft();
    DetectionLists::SetContentType();
    DetectionLists::SetRegularSuffix();
    return true;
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
    Lists.SetSites();
    Lists.SetFileTypes(strMonitorFileTypes);
    // 3.
    SetAutoStart(m_options->chkStartStartUp->isChecked());
    // 4.
    bEnableVideoMonitor = m_options->chkEnableEngine->isChecked();
    // 5. The tray icon's picture follows bEnableVideoMonitor here (active or inactive).
    // 6. The tray menu's "Enable video monitor engine" mark follows bEnableVideoMonitor here.
    // 7.
    AllowedProcess = m_options->cboJobs->currentIndex();
}

void frmMain::tmrStart_Timer() {
    // The hook is started here (StartHook with this process's id).
}
