#pragma once

#include "core/settings/OptionValues.h"
#include "core/settings/SettingsFile.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;

// The options dialog. Loaded hidden at start and kept for the whole run: its controls are the
// program's current settings, and the rest of the program reads them there at the moment of use.
// Apply and OK write the controls to "setting.ini" and then raise applied(), which the main
// window answers with SettingChanged().
class frmOptions : public QDialog {
    Q_OBJECT

public:
    explicit frmOptions(QWidget* parent = nullptr);
    ~frmOptions() override;

    // Reads "setting.ini" from the program folder into the controls and counts the start day.
    // A missing file is reported ("missed Setting file!") and leaves the built-in values.
    void Form_Load();

    // Whether the automatic update check is due at this start.
    bool NeedCheckUpdate() const;

    // The controls as settings, and back.
    OptionValues values() const;
    void setValues(const OptionValues& values);

    // Without a notification area the two tray choices cannot take effect: they are shown
    // disabled, with the reason, and keep their values.
    void setTrayAvailable(bool available);

    void Apply();
    void OK();
    void Cancel();
    // "Restore default settings" of the page shown.
    void RestoreDefaults();

    // Opens the folder browser; returns the chosen folder or an empty text. Replaceable so that
    // the choice can be made without a desktop.
    std::function<QString()> browseForFolder;

    QString RunDay;
    int RunDays = 0;
    // The settings file; mINI is the accessor that other parts use.
    SettingsFile& settings() { return *m_settings; }
    cInifile& mINI() { return m_settings->mINI; }

    QTabBar* tbsOptions = nullptr;
    std::array<QWidget*, 3> picOptions{};
    QCheckBox* chkEnableEngine = nullptr;
    QCheckBox* chkStartStartUp = nullptr;
    QCheckBox* chkMinimizetoTray = nullptr;
    QCheckBox* chkClosetoTray = nullptr;
    QLabel* lblNoTray = nullptr;
    QPushButton* cmdCheckNow = nullptr;
    QLabel* lblUpdate = nullptr;
    QComboBox* cboUpdate = nullptr;
    std::array<QPushButton*, 3> cmdReset{};
    QPlainTextEdit* txtFileTypes = nullptr;
    QLineEdit* txtMonitoredSites = nullptr;
    // How each browser reaches the program, as the main window last found it.
    QLabel* lblBrowsers = nullptr;
    QCheckBox* Check_adfilter = nullptr;
    QLineEdit* txtFileSize = nullptr;
    QLineEdit* txtDownloadPath = nullptr;
    QPushButton* btnBrowserForFolder = nullptr;
    QCheckBox* chkDeleteOriginalFile = nullptr;
    QComboBox* cboFileExistedAction = nullptr;
    QComboBox* cboJobs = nullptr;
    QComboBox* cboProxy = nullptr;
    QLineEdit* txtProxyAddress = nullptr;
    QComboBox* cboConnections = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QPushButton* cmdApply = nullptr;

signals:
    // The settings were written; the running program applies them now.
    void applied();
    // "Check for update" was pressed.
    void checkUpdateRequested();

public slots:
    void reject() override; // Escape and the window's close button are Cancel

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPages();
    void selectPage(int index);
    void enableApply();
    void onFileSizeChanged(const QString& text);
    void onDownloadPathChanged(const QString& text);
    void onBrowse();

    Placeholders m_placeholders;
    std::unique_ptr<SettingsFile> m_settings;
};
