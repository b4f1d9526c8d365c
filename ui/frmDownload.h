#pragma once

#include "core/transfer/ByteCount.h"
#include "core/transfer/StreamPlaylist.h"
#include "ui/JobDialog.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class AVCCTL;
class DownloaderIII;
class JobHost;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// "Creat New Download": offers one detected address with a proposed name, folder and output
// format, and, once accepted, carries the job: it downloads the file through Downloader2, converts
// it through AVCCTL1 when a format was chosen, and writes every step into the job's row. Hidden
// while the job runs; it closes itself when the job ends or waits.
// Lifetime: see JobDialog.
class frmDownload : public JobDialog {
    Q_OBJECT

public:
    explicit frmDownload(JobHost& host, QWidget* parent = nullptr);
    ~frmDownload() override;

    // Creates a hidden window for the job of `row` and starts it again from its row's data; the
    // window takes a slot or leaves the row "Pending...".
    static QPointer<frmDownload> restartRow(JobHost& host, int row);

    // Opens the offer of a detected address whose size has been judged worth offering.
    static QPointer<frmDownload> offer(JobHost& host, ByteCount FileSize, const QString& strURL,
                                       const QString& RtmpPlayPath);

    // The number that stands for this window in the addresses on offer (PopURLS).
    quint64 offerHandle() const { return m_handle; }

    // The address of the offer; changing it derives the proposed name and format.
    void setURL(const QString& strURL);
    QString url() const;
    // "File Size:" text shown by the offer.
    void setFileSizeText(const QString& text);
    // Makes the offer one of a stream: its duration, its qualities (a list shown when there is
    // a choice, highest first and chosen) and an MP4 file. Call before setURL.
    void setStream(const StreamInfo& info);
    bool isStream() const { return m_stream.isValid(); }

    // The start command: creates the job's row (or restarts it) and starts the job.
    void CmdStartDownload_Click();
    void CmdCancelDownload_Click();

    // JobWindow: the stop and delete commands end the job through this.
    bool StopJob() override;
    bool isEnding() const override { return m_recordingClosing; }

    // Where Browse asks for a folder; tests replace it. Returns "" when the user cancels.
    std::function<QString(QWidget*)> chooseFolder;

    // Public state read by the row commands.
    bool IsResume = false;
    bool Waitting = false;
    bool IsDownloading = false;
    bool IsConvertting = false;

    // Controls.
    QComboBox* ComboConvertType = nullptr;
    QLabel* lblQuality = nullptr;
    QComboBox* ComboQuality = nullptr;
    QComboBox* ComboTargetPath = nullptr;
    QPushButton* BtnBrowse = nullptr;
    QLineEdit* txtSaveName = nullptr;
    QString txtSaveNameTag; // the extension, without dot
    QCheckBox* Check_downloadnow = nullptr;
    QLabel* lblFileSize = nullptr;
    QLabel* lblDiskSpace = nullptr;
    QPushButton* CmdStartDownload = nullptr;
    QPushButton* CmdCancelDownload = nullptr;
    QLabel* lblTitle = nullptr;
    QLineEdit* lblURL = nullptr;
    DownloaderIII* Downloader2 = nullptr;
    AVCCTL* AVCCTL1 = nullptr;
    QTimer* tmrConvert = nullptr;

    // Sets a list's text: selects the entry with that text, or puts the text in front.
    static void setListText(QComboBox* list, const QString& text);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Form_Load();
    void lblURL_Change();
    void ComboTargetPath_Change();
    void ComboConvertType_Change();
    void BtnBrowse_Click();
    void startJob();
    void showDiskSpace(const QString& folder);

    void Downloader2_DownloadProgress(ByteCount CurBytes);
    void Downloader2_DownloadComplete(ByteCount MaxBytes);
    void Downloader2_DownloadCancelled(ByteCount CurBytes);
    void Downloader2_DownloadError(const QString& strError);
    void Downloader2_DownloadRetrying(int attempt, const QString& reason);
    void Downloader2_StreamFinished(bool saved);
    void tmrConvert_Timer();
    void AVCCTL1_Progress(qint32 GrossTime, qint32 CurrentTime);
    void AVCCTL1_Status(const QString& StatusText);

    void DownloadedFile_Wait();
    // Marks the row "Finished! " with the given size text in Completed.
    void finishRow(const QString& completed);
    void windowClosing() override;

    quint64 m_handle = 0;
    StreamInfo m_stream; // of a stream offer; invalid for any other
    QString SaveFolder;
    QString SaveFileName;
    QString DownloadedFile;
    qint32 LastPercent = 0;
    bool m_transferRunning = false;  // BeginDownload called, no end reported yet
    bool m_recordingClosing = false; // stopped live recording, its file not yet closed
    bool m_fillingFolders = false;
    // Waits for the file of a finished transfer to show before converting it.
    QTimer* m_fileWait = nullptr;
    QDeadlineTimer m_fileDeadline;
};
