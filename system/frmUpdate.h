#pragma once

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
    QString appPath;     // the program folder, ending in "/"

    // Seams to the desktop, replaced by tests. saveFileDialog returns the chosen file, or an
    // empty text when the user cancels. askInstall shows "Download Completely!" and returns true
    // for "Install". openInstaller hands the file to its default handler; revealFile shows it in
    // the file manager; endProgram ends the program at once.
    std::function<QString(const QString& proposed, const QString& filter)> saveFileDialog;
    std::function<bool()> askInstall;
    std::function<void(const QString& file)> openInstaller;
    std::function<void(const QString& file)> revealFile;
    std::function<void()> endProgram;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void btnDownload_Click();
    void btnRemind_Click();
    void DownloadProgress(qint64 received, qint64 total);
    void DownloadComplete();
    void abortDownload();

    std::function<void()> m_showMainWindow;
    bool m_leaving = false; // Cancel or the end of the program: the close box path is not taken
    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;
    QSaveFile* m_file = nullptr;
};
