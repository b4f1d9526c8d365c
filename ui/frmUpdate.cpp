/*
 * Offers a new version and, on request, downloads the installer, checks it and hands it over.
 * Download asks where to save the installer, then streams the reply into a QSaveFile while hashing
 * the same bytes. Redirects are followed only when UpdateHops accepts them. DownloadComplete
 * commits the file only if its digest matches, or when no digest is given and every hop stayed on
 * the site over https. It then opens or reveals the installer and ends the program. Every way out
 * aborts the transfer and calls showMainWindow once, guarded by m_leaving. The dialogs, launchers
 * and program exit are function members, so they can be replaced.
 */
#include "ui/frmUpdate.h"

#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "core/system/UpdateCheck.h"
#include "ui/FixedWindow.h"
#include "ui/ShellActions.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>

namespace {

// Inactivity limit of the installer download: a stalled server stops the bar, not the program.
constexpr int TransferTimeoutMs = 60000;

// The sans-serif hint gives a fallback face on systems without Tahoma.
QFont tahoma(qreal points) {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

QLabel* label(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setFont(tahoma(8.25));
    return l;
}

QPushButton* button(QWidget* parent, const QString& text, int x, int y, int w, int h) {
    auto* b = new QPushButton(text, parent);
    b->setGeometry(x, y, w, h);
    return b;
}

} // namespace

frmUpdate::frmUpdate(std::function<void()> showMainWindow, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_showMainWindow(std::move(showMainWindow)), m_network(new QNetworkAccessManager(this)) {
    // The window deletes itself after closing, and the destructor then aborts any transfer still
    // running.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Vidmora Update Wizard"));
    setFont(tahoma(9.75));
    setFixedSize(371, 202);
    setFixedFrame(this);

    lblTip2 = label(this, QStringLiteral("Vidmora Update Wizard"), 33, 13, 297, 25);
    lblTip2->setFont(tahoma(9.75));
    lblTip1 = label(this, QStringLiteral("Find new version. Would you like to download now?"), 20,
                    40, 425, 33);
    lblCurrentVersion = label(this, QStringLiteral("Current version:"), 20, 60, 177, 33);
    lblNewVersion = label(this, QStringLiteral("New version:"), 232, 60, 177, 33);
    lblDescription = label(this, QStringLiteral("Description:"), 20, 80, 337, 97);
    lblDescription->setWordWrap(true);
    // The description comes from the network: shown as it is written, never as markup.
    lblDescription->setTextFormat(Qt::PlainText);
    GGProgressBar1 = new QProgressBar(this);
    GGProgressBar1->setGeometry(20, 128, 329, 25);
    GGProgressBar1->setRange(0, 100);
    GGProgressBar1->setValue(0);
    GGProgressBar1->hide();
    btnDownload = button(this, QStringLiteral("Download"), 192, 168, 73, 25);
    btnRemind = button(this, QStringLiteral("Cancel"), 280, 168, 73, 25);
    connect(btnDownload, &QPushButton::clicked, this, &frmUpdate::btnDownload_Click);
    connect(btnRemind, &QPushButton::clicked, this, &frmUpdate::btnRemind_Click);

    // Default hooks: the native save dialog, an Install/Cancel question, opening the file with its
    // associated program, revealing it, opening a web page and leaving the event loop.
    saveFileDialog = [this](const QString& proposed, const QString& filter) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save Update File to:"), proposed,
                                            filter);
    };
    askInstall = [this] {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Update"),
                        QStringLiteral("Download Completely!"),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("Install"));
        return box.exec() == QMessageBox::Ok;
    };
    openInstaller = [](const QString& file) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    };
    revealFile = [](const QString& file) { RevealInExplorerBeforeExit(file); };
    openWebPage = [](const QUrl& page) { QDesktopServices::openUrl(page); };
    endProgram = [] { QCoreApplication::exit(0); };

    // Load: centred on the screen, and the folder the installer is proposed in.
    CenterForm(this);
    // Ends in '/', so appPath + strFileName proposes a file inside the program folder.
    appPath = ::appPath();
    if (!appPath.endsWith(QLatin1Char('/')))
        appPath += QLatin1Char('/');
}

frmUpdate::~frmUpdate() {
    abortDownload();
}

// refuse and btnRemind_Click set m_leaving and call showMainWindow before close(), so this guard
// keeps the main window from being shown twice.
void frmUpdate::closeEvent(QCloseEvent* event) {
    if (!m_leaving) {
        m_leaving = true;
        abortDownload();
        if (m_showMainWindow)
            m_showMainWindow();
    }
    event->accept();
}

void frmUpdate::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // After the window system has finished minimising, or it would undo the restore.
        QTimer::singleShot(0, this, [this] {
            if (!(windowState() & Qt::WindowMinimized))
                return;
            setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            show();
            raise();
            activateWindow();
        });
    }
}

// A given digest is enough. Without one, only an offer from the site over https whose own address
// is the site over https can be verified.
bool frmUpdate::canBeVerified() const {
    if (!strSHA256.trimmed().isEmpty())
        return true;
    return bOfferFromSiteOverHttps && isSiteHttpsAddress(QUrl(strURL.trimmed()));
}

// m_leaving is set first so that the close() at the end does not call showMainWindow a second
// time.
void frmUpdate::refuse(const QString& why) {
    m_leaving = true;
    abortDownload();
    UserMessage question;
    question.text = why + QStringLiteral("\r\nWould you like to open the web site instead?");
    question.title = QStringLiteral("Update");
    question.icon = MessageIcon::Critical;
    question.buttons = MessageButtons::YesNo;
    if (showUserMessage(question) == MessageAnswer::Yes && openWebPage)
        openWebPage(QUrl(siteAddress(QString())));
    if (m_showMainWindow)
        m_showMainWindow();
    close();
}

void frmUpdate::btnRemind_Click() {
    m_leaving = true;
    abortDownload();
    if (m_showMainWindow)
        m_showMainWindow();
    close();
}

void frmUpdate::btnDownload_Click() {
    // Both buttons stay disabled for the whole transfer. They come back only when the save dialog
    // is cancelled or the file cannot be opened.
    btnDownload->setEnabled(false);
    btnRemind->setEnabled(false);
    const auto enableBoth = [this] {
        btnDownload->setEnabled(true);
        btnRemind->setEnabled(true);
    };

    const QUrl url(strURL.trimmed());
    if (!isTrustedUpdateAddress(url) || !canBeVerified()) {
        refuse(QStringLiteral("This update cannot be verified, so it will not be downloaded."));
        return;
    }
    strFileName = url.fileName();
    const QString suffix = QFileInfo(strFileName).suffix();
    const QString chosen =
        saveFileDialog(appPath + strFileName,
                       suffix.isEmpty() ? QStringLiteral("*") : QStringLiteral("*.") + suffix);
    if (chosen.trimmed().isEmpty()) {
        enableBoth(); // the user cancelled the save dialog: nothing to download
        return;
    }
    strFileName = chosen;

    m_file = new QSaveFile(strFileName, this);
    if (!m_file->open(QIODevice::WriteOnly)) {
        showUserMessage(m_file->errorString(), MessageIcon::Critical, QStringLiteral("Update"));
        delete m_file;
        m_file = nullptr;
        enableBoth();
        return;
    }
    // Each download starts with a fresh hash, an empty hop record and no refusal. The first
    // address is recorded as the first hop.
    m_hash.reset();
    m_hops = UpdateHops();
    m_hopRefused = false;
    m_hops.accept(url);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // Each redirect is held until the handler below emits redirectAllowed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(TransferTimeoutMs);
    m_reply = m_network->get(request);
    QNetworkReply* reply = m_reply;
    // A refused hop aborts the reply. finished still follows, and DownloadComplete then reports
    // the refusal from m_hopRefused.
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        // Without a digest, leaving the site's https would leave nothing to vouch for the file:
        // such a hop is refused before it is followed, not after the download.
        if (m_hops.accept(reply->url().resolved(target)) &&
            (!strSHA256.trimmed().isEmpty() || m_hops.allFromSiteOverHttps())) {
            emit reply->redirectAllowed();
        } else {
            m_hopRefused = true;
            reply->abort();
        }
    });
    // Data is written and hashed as it arrives, not buffered until the end.
    connect(reply, &QIODevice::readyRead, this, [this, reply] { writeReceived(reply); });
    connect(reply, &QNetworkReply::downloadProgress, this, &frmUpdate::DownloadProgress);
    connect(reply, &QNetworkReply::finished, this, &frmUpdate::DownloadComplete);

    GGProgressBar1->setFormat(QStringLiteral("%p%"));
    GGProgressBar1->setVisible(true);
}

// An unknown total (-1) leaves the bar alone. For 512 of 2048 bytes the bar shows 25; the product
// is taken in qint64, so large files do not overflow.
void frmUpdate::DownloadProgress(qint64 received, qint64 total) {
    if (total > 0)
        GGProgressBar1->setValue(static_cast<int>(received * 100 / total));
}

void frmUpdate::DownloadComplete() {
    QNetworkReply* reply = m_reply;
    if (!reply || !m_file)
        return;
    // Picks up any bytes still unread before the error state and digest are checked.
    writeReceived(reply);
    const bool received = reply->error() == QNetworkReply::NoError;
    // deleteLater, because this runs inside the reply's own finished signal.
    reply->deleteLater();
    m_reply = nullptr;
    const bool verified =
        received &&
        (strSHA256.trimmed().isEmpty() ? bOfferFromSiteOverHttps && m_hops.allFromSiteOverHttps()
                                       : sha256Matches(m_hash.result(), strSHA256));
    // Only a verified installer is ever put under its name; anything else goes with its
    // temporary file.
    const bool saved = verified && m_file->commit();
    // Read before cancelWriting and delete, which would lose the reason the commit failed.
    const QString saveError = m_file->errorString();
    if (!saved)
        m_file->cancelWriting();
    delete m_file;
    m_file = nullptr;
    // An aborted hop also sets an error, so the refusal is tested before the plain failure case.
    if (m_hopRefused) {
        refuse(QStringLiteral("This update cannot be verified, so it will not be downloaded."));
        return;
    }
    // A failed download leaves the bar where it stopped; the window can still be closed.
    if (!received)
        return;
    if (!verified) {
        refuse(QStringLiteral("The downloaded file could not be verified, so it will not be "
                              "installed."));
        return;
    }
    if (!saved) {
        showUserMessage(saveError, MessageIcon::Critical, QStringLiteral("Update"));
        return;
    }

    // Set so that closing during program exit does not show the main window again.
    m_leaving = true;
    if (askInstall())
        openInstaller(strFileName);
    else
        revealFile(strFileName);
    endProgram();
}

// The hash receives exactly the bytes written, so the digest covers the file as saved.
void frmUpdate::writeReceived(QNetworkReply* reply) {
    const QByteArray data = reply->readAll();
    if (!m_file || data.isEmpty())
        return;
    m_file->write(data);
    m_hash.addData(data);
}

// Disconnecting first keeps abort's finished signal away from DownloadComplete. Both pointers are
// cleared, so a second call does nothing.
void frmUpdate::abortDownload() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_file) {
        m_file->cancelWriting();
        delete m_file;
        m_file = nullptr;
    }
}
