#pragma once

#include "ui/JobDialog.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class AVCCTL;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

// "Creat New Convert": sets up the conversion of a file on disk and, hidden, carries it as a job
// of the job list through its own conversion control AVCCTL1, writing progress and outcome into
// the job's row. A new window serves every use: the Convert button (empty), "Convert Selected
// Item" (with the file entered), and the restart of a waiting or stopped conversion row.
//
// Lifetime: see JobDialog.
class frmConvertnew : public JobDialog {
    Q_OBJECT

public:
    explicit frmConvertnew(JobHost& host, QWidget* parent = nullptr);
    ~frmConvertnew() override;

    // Creates a hidden window for the conversion row and starts it again; it takes a slot or
    // leaves the row "Pending...". The job keeps the output file named in its row.
    static QPointer<frmConvertnew> restartRow(JobHost& host, int row);
    // Shows a new window, not modal, with the source already entered when one is given.
    static QPointer<frmConvertnew> open(JobHost& host, const QString& sourceFile = QString());

    // The Convert action: creates the job's row (or takes the existing one) and starts the job.
    void btnConvert_Click();

    // JobWindow
    bool StopJob() override;

    // The file and folder dialogs; tests replace them. Each returns "" when the user cancels.
    std::function<QString(QWidget*, const QString& filter)> chooseFile;
    std::function<QString(QWidget*)> chooseFolder;

    // The source file dialog's filter.
    static QString sourceFilter();
    // The source's size in whole megabytes (halves to even), as "12.00MB".
    static QString sourceSizeText(qint64 bytes);
    // Whole percent of a conversion, 46: a total of 0 stands for 120 seconds, and the position
    // never counts beyond the total.
    static int conversionPercent(qint32 GrossTime, qint32 CurrentTime);

    // Public state read by the scheduler and the row commands.
    bool IsResume = false;
    bool Waitting = false;
    bool IsConvertting = false;

    // Controls.
    QLineEdit* txtInputFile = nullptr;
    QPushButton* Command_addfile = nullptr;
    QComboBox* ComboConvertType = nullptr;
    QLineEdit* txtOutputPath = nullptr;
    QPushButton* BtnBrowse = nullptr;
    QPushButton* btnConvert = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* tmrConvert = nullptr;
    AVCCTL* AVCCTL1 = nullptr;

    // Sets the format list's text: selects the entry with that text, or puts the text in front.
    void setConvertType(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape: the same as "Cancel" while no job exists; a running job's window is hidden.
    void reject() override;

private:
    void Form_Load();
    void Command_addfile_Click();
    void txtInputFile_Change();
    void ComboConvertType_Change();
    void txtOutputPath_Change();
    void BtnBrowse_Click();
    void tmrConvert_Timer();
    void AVCCTL1_Progress(qint32 GrossTime, qint32 CurrentTime);
    void AVCCTL1_Status(const QString& StatusText);

    void windowClosing() override;

    bool m_normalising = false;
};
