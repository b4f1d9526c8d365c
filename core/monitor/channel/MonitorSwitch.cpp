/*
 * Keeps the menu mark and the switch equal. A click notifies all three listeners; a setting
 * notifies only the tray and the mark, since the box is where the setting came from.
 */
#include "MonitorSwitch.h"

void MonitorSwitch::mnuEnableSniffer_Click() {
    m_menuChecked = !m_menuChecked;
    emit menuCheckChanged(m_menuChecked);
    bEnableVideoMonitor = m_menuChecked;
    emit trayPictureChanged(bEnableVideoMonitor);
    emit engineBoxChanged(bEnableVideoMonitor);
}

void MonitorSwitch::applySetting(bool chkEnableEngine) {
    bEnableVideoMonitor = chkEnableEngine;
    emit trayPictureChanged(bEnableVideoMonitor);
    m_menuChecked = bEnableVideoMonitor;
    emit menuCheckChanged(m_menuChecked);
}
