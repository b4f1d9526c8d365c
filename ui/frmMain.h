#pragma once

#include "monitor/DetectionLists.h"
#include "startup/frmOptions.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QTimer;
class SingleInstance;

// The main window. It reads the current settings from the options dialog, which outlives it.
class frmMain : public QWidget {
    Q_OBJECT

public:
    // options: the loaded options dialog; instance: the lock that marks the running instance.
    // Neither is owned.
    frmMain(frmOptions* options, SingleInstance* instance, QWidget* parent = nullptr);
    ~frmMain() override;

    // The start-up of the window: runs once, when the window is first shown, and shows it.
    // Returns false when the program must end (a second instance, or a download folder that
    // cannot be used, which has been reported).
    bool Form_Load();

    // Applies the options dialog's current controls to the running program.
    void SettingChanged();

    frmOptions* Options() const { return m_options; }

    // The monitored file types that the file type list is built from; set at start only, so a
    // change in the options takes effect at the next start.
    QString strMonitorFileTypes;
    // The download folder in use, ending in "/".
    QString DownloadPath;
    // The target folders offered to new downloads; not shown.
    QComboBox* ComboTargetPath = nullptr;
    // The monitor switch.
    bool bEnableVideoMonitor = false;
    // The number of jobs allowed to run, minus one; -1 lets none start.
    int AllowedProcess = -1;
    // The window's size as loaded, in pixels.
    int FORMWIDTH = 0;
    int FORMHEIGHT = 0;
    QLabel* lblTitle = nullptr;
    // Fires once, 2000 ms after start-up enabled it, and starts the hook.
    QTimer* tmrStart = nullptr;
    DetectionLists Lists;

    static QString caption() { return QStringLiteral("Tessaro Korvala Downloader"); }
    static QString versionText();

private:
    void tmrStart_Timer();
    bool checkDownloadFolder();

    QPointer<frmOptions> m_options;
    SingleInstance* m_instance = nullptr;
    bool m_loaded = false;
};
