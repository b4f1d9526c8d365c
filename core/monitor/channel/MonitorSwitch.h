#pragma once

#include <QObject>

// The monitor switch bEnableVideoMonitor and the ways it is turned: the tray menu item "Enable
// video monitor engine" and the applying of settings. It neither starts nor stops the hook.
// The main window connects the signals to the tray picture, the menu item's check mark and the
// options dialog's engine box.
class MonitorSwitch : public QObject {
    Q_OBJECT
public:
    explicit MonitorSwitch(QObject* parent = nullptr) : QObject(parent) {}

    bool bEnableVideoMonitor = true;
    // The check mark of mnuEnableSniffer; starts set.
    bool menuChecked() const { return m_menuChecked; }

    // A click on the menu item: flips the mark, the switch takes it, then the tray picture and the
    // options dialog's box follow (the dialog disables its Apply button; nothing is written).
    void mnuEnableSniffer_Click();

    // SettingChanged: the switch takes the dialog's box, then the tray picture, then the mark.
    void applySetting(bool chkEnableEngine);

signals:
    void trayPictureChanged(bool active);
    void engineBoxChanged(bool checked);
    void menuCheckChanged(bool checked);

private:
    bool m_menuChecked = true;
};
