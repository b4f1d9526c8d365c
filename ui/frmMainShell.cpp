// The main window's shell: header, navigation, views, pointer rules and the tray icon.
#include "core/monitor/OfferCenter.h"
#include "core/settings/AppPath.h"
#include "core/system/UpdateCheck.h"
#include "ui/TaskBarIcon.h"
#include "ui/WindowShape.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"
#include "ui/widgets/BorderFrame.h"
#include "ui/widgets/ListHeader.h"
#include "ui/widgets/PictureButton.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QWindow>

namespace {

// Marks the four speed buttons. The view switches and the header rule find them by this property
// among all of the window's push buttons, not by their pointers.
const QLatin1String kSpeed("speed");
// Marks the job menu items Resume, Stop, Delete and Location, which the header rule disables.
// Play, Copy URL and Convert get no tag, so they keep their state.
const QLatin1String kMnu("mnu");

// The header area where the pointer disables the row commands: left of x 360, above the content.
constexpr int kHeaderRight = 360;
// The same y as the top of frameDownload and ImgGUIDE, so the header area ends where either view
// begins.
constexpr int kContentTop = 145;

// Builds a PictureButton at the given place and loads its pictures from the skin folder; for
// example, sprite "btn_exit" loads appPath() + "skin/btn_exit.png".
PictureButton* pictureButton(QWidget* parent, const QString& text, const QRect& place,
                             const char* sprite) {
    auto* button = new PictureButton(text, parent);
    button->setGeometry(place);
    button->loadPictures(appPath() + QStringLiteral("skin/") + QLatin1String(sprite) +
                         QStringLiteral(".png"));
    return button;
}

// Compares the object's tag property as a string. An object without the property converts to an
// empty string, so it matches no non-empty tag.
bool hasTag(const QObject* object, QLatin1String tag) {
    return object->property(kTagProperty).toString() == tag;
}

} // namespace

// Dereferences lblTitle, listviewDownload, the four speed buttons, the tagged menu actions and
// Monitor, so all of them must exist before it runs; the tray menu's mark starts from Monitor's
// state at this moment.
void frmMain::buildShell() {
    setFont(QFont(QStringLiteral("Tahoma"), 9));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(0x5D, 0x8E, 0xE8));
    setPalette(background);
    // Pointer movement over the bare background drives the header rule.
    setMouseTracking(true);
    // The window keeps a fixed size (see resizeEvent), so maximising is not offered.
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    QFont titleFont(QStringLiteral("Tahoma"));
    titleFont.setPointSizeF(8.25);
    titleFont.setBold(true);
    lblTitle->setGeometry(30, 4, 374, 22);
    lblTitle->setFont(titleFont);
    lblTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette titlePalette = lblTitle->palette();
    // The title's text colour comes from the window palette's highlighted-text colour.
    titlePalette.setColor(QPalette::WindowText, palette().color(QPalette::HighlightedText));
    lblTitle->setPalette(titlePalette);
    lblTitle2 = new QLabel(this);
    lblTitle2->setGeometry(16, 0, 121, 17);

    // The caption buttons sit flush against each other at the top right: 756 + 22 = 778, and 778 +
    // 22 = 800.
    btnMinimize = pictureButton(this, QString(), {756, 0, 22, 21}, "btn_minimize");
    btnExit = pictureButton(this, QString(), {778, 0, 22, 21}, "btn_exit");
    // The navigation buttons run edge to edge: each x is the previous x plus its width (1 + 78 =
    // 79, 79 + 80 = 159, up to 399 + 80 = 479).
    BtnGUIDE = pictureButton(this, QStringLiteral("Guide"), {1, 21, 78, 69}, "btn_guide");
    BtnDownload = pictureButton(this, QStringLiteral("Download"), {79, 21, 80, 69}, "btn_download");
    BtnConvert = pictureButton(this, QStringLiteral("Convert"), {159, 21, 80, 69}, "btn_convert");
    BtnOptions = pictureButton(this, QStringLiteral("Options"), {239, 21, 80, 69}, "btn_options");
    BtnAbout = pictureButton(this, QStringLiteral("Tutorial"), {319, 21, 80, 69}, "btn_about");
    BtnSites = pictureButton(this, QStringLiteral("Sites"), {399, 21, 80, 69}, "btn_sites");
    btnMinimize->setToolTip(QStringLiteral("Minimize"));
    btnExit->setToolTip(QStringLiteral("Close"));

    // The speed buttons were made with the job list; here they get their places and pictures.
    const struct {
        QPushButton* button;
        QRect place;
        const char* sprite;
    } speed[] = {{SpeedBtnStart, {587, 92, 51, 56}, "btn_start"},
                 {SpeedBtnStop, {638, 92, 52, 56}, "btn_stop"},
                 {SpeedBtnDelete, {690, 92, 47, 56}, "btn_delete"},
                 {SpeedBtnLocation, {737, 92, 51, 56}, "btn_location"}};
    // Only a speed button that really is a PictureButton gets pictures; a plain QPushButton still
    // gets its place and tag.
    for (const auto& s : speed) {
        s.button->setGeometry(s.place);
        s.button->setProperty(kTagProperty, QString(kSpeed));
        if (auto* picture = qobject_cast<PictureButton*>(s.button))
            picture->loadPictures(appPath() + QStringLiteral("skin/") + QLatin1String(s.sprite) +
                                  QStringLiteral(".png"));
    }
    // Start, Stop and Delete need a selected row, and none exists yet. Location works without one,
    // and the header rule leaves it alone as well.
    SpeedBtnStart->setEnabled(false);
    SpeedBtnStop->setEnabled(false);
    SpeedBtnDelete->setEnabled(false);
    SpeedBtnLocation->setEnabled(true);
    for (QAction* item : {mnuResume, mnuStop, mnuDelete, mnuLocation})
        item->setProperty(kTagProperty, QString(kMnu));

    frameDownload = new BorderFrame(this);
    // The job list frame and the guide picture cover the same rectangle, so showing one view and
    // hiding the other swaps them in place.
    frameDownload->setGeometry(25, 145, 754, 314);
    listviewDownload->setParent(frameDownload);
    // The list is inset one pixel inside the frame (754 - 2 = 752, 314 - 2 = 312), which leaves
    // the frame's border visible.
    listviewDownload->setGeometry(1, 1, 752, 312);
    listviewDownload->setFrameShape(QFrame::NoFrame);
    listviewDownload->setWordWrap(false);
    listviewDownload->verticalHeader()->setDefaultSectionSize(22);
    listHeader = new ListHeader(listviewDownload);
    listviewDownload->setHorizontalHeader(listHeader);
    listviewDownload->show();

    ImgGUIDE = new QLabel(this);
    ImgGUIDE->setGeometry(25, 145, 754, 314);
    ImgGUIDE->setScaledContents(true);
    QPixmap guide(appPath() + QStringLiteral("skin/guide.png"));
    const QPixmap guide2x(appPath() + QStringLiteral("skin/guide@2x.png"));
    // The double-size guide picture is used only on a high-density screen and only when its file
    // loaded; otherwise the normal picture stays.
    if (devicePixelRatioF() > 1.0 && !guide2x.isNull()) {
        guide = guide2x;
        guide.setDevicePixelRatio(2.0);
    }
    ImgGUIDE->setPixmap(guide);
    // A press on the picture belongs to the picture, not to the window's dragging.
    ImgGUIDE->setAttribute(Qt::WA_NoMousePropagation);
    // The guide starts hidden, so the job list is the first view shown.
    ImgGUIDE->hide();
    // Presses inside the job list stay in the list and never reach mousePressEvent, so they cannot
    // start a window drag.
    frameDownload->setAttribute(Qt::WA_NoMousePropagation);

    connect(btnMinimize, &QPushButton::clicked, this, &frmMain::btnMinimize_Click);
    connect(btnExit, &QPushButton::clicked, this, &frmMain::btnExit_Click);
    connect(BtnGUIDE, &QPushButton::clicked, this, &frmMain::BtnGUIDE_Click);
    connect(BtnDownload, &QPushButton::clicked, this, &frmMain::btnDownload_Click);
    connect(BtnOptions, &QPushButton::clicked, this, &frmMain::BtnOptions_Click);
    connect(BtnAbout, &QPushButton::clicked, this, &frmMain::BtnAbout_Click);
    connect(BtnSites, &QPushButton::clicked, this, &frmMain::BtnSites_Click);
    // Only Start and Stop react to the pointer entering, and only when they are PictureButtons.
    for (QPushButton* b : {SpeedBtnStart, SpeedBtnStop}) {
        if (auto* picture = qobject_cast<PictureButton*>(b))
            connect(picture, &PictureButton::MouseEnter, this,
                    &frmMain::SpeedBtnStartStop_MouseEnter);
    }
    openWebPage = [](const QUrl& page) { QDesktopServices::openUrl(page); };
    // windowHandle() is null until the native window exists; a press before that starts no move.
    startWindowMove = [this] {
        if (QWindow* window = windowHandle())
            window->startSystemMove();
    };

    // The tray icon and its menu.
    imgTrayIconActive = QIcon(appPath() + QStringLiteral("skin/monitor_on.png"));
    imgTrayIconDeActive = QIcon(appPath() + QStringLiteral("skin/monitor_off.png"));
    TaskBarIcon1 = new TaskBarIcon(this);
    TaskBarIcon1->SetTip(QString());
    connect(TaskBarIcon1, &TaskBarIcon::LeftClick, this, &frmMain::TaskBarIcon1_LeftClick);
    connect(TaskBarIcon1, &TaskBarIcon::RightClick, this, &frmMain::TaskBarIcon1_RightClick);
    // Polls the notification area every 1500 ms for the window's whole life; watchTrayArea decides
    // on each tick whether the answer matters.
    m_trayWatch = new QTimer(this);
    m_trayWatch->setInterval(1500);
    connect(m_trayWatch, &QTimer::timeout, this, &frmMain::watchTrayArea);
    m_trayWatch->start();
    mnuTray = new QMenu(QStringLiteral("Tray"), this);
    mnuShowHideMainWindow = mnuTray->addAction(QStringLiteral("Show/Hide Main Window"));
    mnuEnableSniffer = mnuTray->addAction(QStringLiteral("Enable video monitor engine"));
    mnuEnableSniffer->setCheckable(true);
    mnuEnableSniffer->setChecked(Monitor.menuChecked());
    // The ellipsis character marks that this item opens a dialog.
    mnuOptions = mnuTray->addAction(QStringLiteral("Options") + QChar(0x2026));
    mnuExit = mnuTray->addAction(QStringLiteral("Exit"));
    connect(mnuShowHideMainWindow, &QAction::triggered, this,
            &frmMain::mnuShowHideMainWindow_Click);
    // The switch handles the click itself; the menu's mark then changes only through
    // menuCheckChanged below.
    connect(mnuEnableSniffer, &QAction::triggered, &Monitor,
            &MonitorSwitch::mnuEnableSniffer_Click);
    connect(mnuOptions, &QAction::triggered, this, &frmMain::mnuOptions_Click);
    connect(mnuExit, &QAction::triggered, this, &frmMain::mnuExit_Click);

    // The monitor switch: the tray picture, the menu's mark and the options dialog's box follow
    // it. The box changes without touching the file, so Apply stays off until the user edits.
    connect(&Monitor, &MonitorSwitch::trayPictureChanged, this, [this](bool active) {
        TaskBarIcon1->SetBaseIcon(active ? imgTrayIconActive : imgTrayIconDeActive);
    });
    connect(&Monitor, &MonitorSwitch::menuCheckChanged, mnuEnableSniffer, &QAction::setChecked);
    connect(&Monitor, &MonitorSwitch::engineBoxChanged, this, [this](bool checked) {
        // m_options is a QPointer, so it is null once the options dialog has been destroyed, and
        // then the box is skipped.
        if (!m_options)
            return;
        m_options->chkEnableEngine->setChecked(checked);
        m_options->cmdApply->setEnabled(false);
    });
}

// A click on the view already shown returns early, so the buttons and views are not changed again.
// Otherwise it unchecks Guide and Tutorial and shows the list and every speed-tagged button.
void frmMain::btnDownload_Click() {
    if (BtnDownload->Checked())
        return;
    BtnDownload->SetChecked(true);
    BtnGUIDE->SetChecked(false);
    BtnAbout->SetChecked(false);
    ImgGUIDE->hide();
    frameDownload->show();
    for (QPushButton* b : findChildren<QPushButton*>()) {
        if (hasTag(b, kSpeed))
            b->show();
    }
}

// The mirror of btnDownload_Click: it shows the guide and hides the list frame and the speed
// buttons.
void frmMain::BtnGUIDE_Click() {
    if (BtnGUIDE->Checked())
        return;
    BtnGUIDE->SetChecked(true);
    ImgGUIDE->show();
    BtnDownload->SetChecked(false);
    BtnAbout->SetChecked(false);
    frameDownload->hide();
    for (QPushButton* b : findChildren<QPushButton*>()) {
        if (hasTag(b, kSpeed))
            b->hide();
    }
}

// Hiding needs a notification area to come back from: without one, closing closes and
// minimising minimises, as with the tray choices off.
void frmMain::btnExit_Click() {
    // Without an options dialog the tray choice counts as off, so the window closes.
    if (m_options && m_options->chkClosetoTray->isChecked() && trayAreaAvailable())
        hideToTray();
    else
        close();
}

void frmMain::btnMinimize_Click() {
    if (m_options && m_options->chkMinimizetoTray->isChecked() && trayAreaAvailable())
        hideToTray();
    else
        showMinimized();
}

// The flag tells watchTrayArea that this hide was into the tray, not some other hide.
void frmMain::hideToTray() {
    m_inTray = true;
    hide();
}

// Each call also passes the answer to the options dialog, so its tray choices follow whatever was
// last asked.
bool frmMain::trayAreaAvailable() {
    const bool available = TaskBarIcon1->AreaAvailable();
    if (m_options)
        m_options->setTrayAvailable(available);
    return available;
}

// The notification area may go (its panel ends) or come (a panel starts) at any time; Qt tells
// nothing of it, so it is asked while its answer matters: while the window is hidden in it, and
// while the options dialog shows the tray choices.
void frmMain::watchTrayArea() {
    // Once the exit has begun, the hidden window must not be brought back.
    if (m_exiting)
        return;
    // Any path that shows the window again, such as a tray left click, clears the flag here on the
    // next tick.
    if (!isHidden())
        m_inTray = false;
    const bool hiddenInTray = m_inTray && isHidden();
    // For example, with the window visible and the options dialog closed, nothing is asked on this
    // tick.
    if (!hiddenInTray && !(m_options && m_options->isVisible()))
        return;
    // When only the options dialog is open, the call above just refreshes its tray choices; the
    // window is restored only when it is hidden in the tray and the area has gone.
    if (trayAreaAvailable() || !hiddenInTray)
        return;
    // A window hidden where nothing can bring it back would leave the program unreachable.
    m_inTray = false;
    showNormal();
    raise();
    activateWindow();
}

void frmMain::BtnOptions_Click() {
    if (!m_options)
        return;
    // Refreshes the dialog's tray choices before the dialog shows them.
    trayAreaAvailable();
    m_options->show();
    m_options->raise();
    m_options->activateWindow();
}

void frmMain::BtnAbout_Click() {
    if (openWebPage)
        openWebPage(QUrl(siteAddress(QStringLiteral("/tutorial.html"))));
}

void frmMain::BtnSites_Click() {
    if (openWebPage)
        openWebPage(QUrl(siteAddress(QStringLiteral("/sites.html"))));
}

// For example, a pointer at (200, 100) disables the row commands, while one at (400, 100) or (200,
// 150) changes nothing.
void frmMain::headerPointerMoved(QPoint at) {
    if (at.x() >= kHeaderRight || at.y() >= kContentTop)
        return;
    for (QPushButton* b : findChildren<QPushButton*>()) {
        // Location stays enabled, as it needs no row.
        if (hasTag(b, kSpeed) && b != SpeedBtnLocation)
            b->setEnabled(false);
    }
    // Only the tagged items of the job menu are disabled; the untagged ones keep their state.
    for (QAction* item : mnuMain->actions()) {
        if (hasTag(item, kMnu))
            item->setEnabled(false);
    }
}

void frmMain::SpeedBtnStartStop_MouseEnter() {
    // A negative selectedRow means no row is selected, so Start is turned off while the pointer is
    // over Start or Stop.
    if (Jobs.selectedRow() < 0)
        SpeedBtnStart->setEnabled(false);
}

void frmMain::TaskBarIcon1_LeftClick() {
    showNormal();
    raise();
    activateWindow();
}

void frmMain::TaskBarIcon1_RightClick() {
    // The window is raised only when it is visible; the tray menu pops up at the pointer either
    // way.
    if (isVisible()) {
        raise();
        activateWindow();
    }
    mnuTray->popup(QCursor::pos());
}

// Toggles the minimised flag. If the window is hidden, as it is in the tray, it then clears that
// flag and shows the window, so from the tray this always brings the window back.
void frmMain::mnuShowHideMainWindow_Click() {
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    else
        setWindowState(windowState() | Qt::WindowMinimized);
    if (isHidden()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    }
}

void frmMain::mnuOptions_Click() {
    BtnOptions_Click();
}

// Goes through closeEvent, so the running-jobs question and the exit handling still apply.
void frmMain::mnuExit_Click() {
    close();
}

// Pins the window to the loaded size: a drag to 900x500 with 800x480 loaded is resized back. The
// resize raises one more resizeEvent, whose size then matches, so it stops. A FORMWIDTH of 0 means
// no size is loaded yet, so any size is allowed.
void frmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A minimised window cannot take a size; the attempt is left alone.
    if (FORMWIDTH <= 0 || isMinimized())
        return;
    if (width() != FORMWIDTH || height() != FORMHEIGHT)
        resize(FORMWIDTH, FORMHEIGHT);
}

void frmMain::mousePressEvent(QMouseEvent* event) {
    // childAt is null over the bare background.
    QWidget* under = childAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton &&
        (under == nullptr || under == lblTitle || under == lblTitle2)) {
        if (startWindowMove)
            startWindowMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void frmMain::mouseMoveEvent(QMouseEvent* event) {
    // Without a button held, these events arrive only because mouse tracking is on. Moves over
    // child widgets go to those children, so the header rule sees only the background.
    const QPoint at = event->position().toPoint();
    if (childAt(at) == nullptr)
        headerPointerMoved(at);
    QWidget::mouseMoveEvent(event);
}
