#pragma once

#include "core/system/UpdateCheck.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QSaveFile;

// The update window: shows the running and the offered version, downloads the installer, and
// then hands it to the desktop and ends the program. It deletes itself when closed.
class frmUpdate : public QDialog {
    Q_OBJECT
public:
    // showMainWindow is called when the user turns the offer down (Cancel or the close box), so
    // that the program never runs on without a window.
    explicit frmUpdate(std::function<void()> showMainWindow, QWidget* parent = nullptr);
    ~frmUpdate() override;

    QLabel* lblTip2;
    QLabel* lblTip1;
    QLabel* lblCurrentVersion;
    QLabel* lblNewVersion;
    QLabel* lblDescription;
    QProgressBar* GGProgressBar1;
    QPushButton* btnDownload;
    QPushButton* btnRemind;

    QString strURL;      // the installer's address
    QString strFileName; // the installer's file name, then the full path it is saved to
    QString strSHA256;   // the digest the installer must have before it is offered for install
    // The description file came over https from the site's own host on every hop. Without a
    // digest, only then can the installer be vouched for (by the site's certificate).
    bool bOfferFromSiteOverHttps = false;
    QString appPath; // the program folder, ending in "/"

    // Seams to the desktop, replaced by tests. saveFileDialog returns the chosen file, or an
    // empty text when the user cancels. askInstall shows "Download Completely!" and returns true
    // for "Install". openInstaller hands the file to its default handler; revealFile shows it in
    // the file manager and returns once the desktop has it, so the program may end right after;
    // openWebPage opens a page of the maker's site; endProgram ends the program at once.
    std::function<QString(const QString& proposed, const QString& filter)> saveFileDialog;
    std::function<bool()> askInstall;
    std::function<void(const QString& file)> openInstaller;
    std::function<void(const QString& file)> revealFile;
    std::function<void(const QUrl& page)> openWebPage;
    std::function<void()> endProgram;

protected:
    void closeEvent(QCloseEvent* event) override;
    // At start-up this window is the program's only way back: a minimised one comes back at
    // once, as there is neither a main window nor a tray icon to restore it from.
    void changeEvent(QEvent* event) override;

private:
    void btnDownload_Click();
    void btnRemind_Click();
    void DownloadProgress(qint64 received, qint64 total);
    void DownloadComplete();
    void abortDownload();
    void writeReceived(QNetworkReply* reply);
    bool canBeVerified() const;
    // Tells that the update cannot be vouched for, offers the site's page, and goes back to the
    // main window; nothing of the installer stays on disk.
    void refuse(const QString& why);

    std::function<void()> m_showMainWindow;
    bool m_leaving = false; // Cancel or the end of the program: the close box path is not taken
    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;
    QSaveFile* m_file = nullptr;
    QCryptographicHash m_hash{QCryptographicHash::Sha256}; // of what was written to m_file
    UpdateHops m_hops;                                     // of the installer's download
    bool m_hopRefused = false; // the download ended at a redirect that was not followed
};
