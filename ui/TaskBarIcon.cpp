/*
 * Wraps a QSystemTrayIcon that this object owns. The constructor turns the tray's activations into
 * LeftClick and RightClick signals, each carrying the keyboard modifiers and the cursor position.
 * The setters store the picture, presence and tooltip in fields and pass them on to the tray, and
 * SetEnabled never shows the icon while no picture is set.
 */
#include "ui/TaskBarIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSystemTrayIcon>

TaskBarIcon::TaskBarIcon(QObject* parent)
    : QObject(parent), areaProbe(&QSystemTrayIcon::isSystemTrayAvailable),
      m_tray(new QSystemTrayIcon(this)) {
    // A double click arrives after the first click's own event; the double click does nothing.
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Tray activation carries no input event, so the modifiers held at that moment are
                // asked of the system.
                const Qt::KeyboardModifiers shift = QGuiApplication::queryKeyboardModifiers();
                if (reason == QSystemTrayIcon::Trigger)
                    emit LeftClick(Qt::LeftButton, shift, QCursor::pos());
                else if (reason == QSystemTrayIcon::Context)
                    emit RightClick(Qt::RightButton, shift, QCursor::pos());
            });
}

TaskBarIcon::~TaskBarIcon() {
    m_tray->hide();
}

void TaskBarIcon::SetBaseIcon(const QIcon& icon) {
    m_icon = icon;
    if (icon.isNull()) {
        SetEnabled(false);
        return;
    }
    m_tray->setIcon(icon);
}

void TaskBarIcon::SetEnabled(bool enabled) {
    // Enabled stays false while the picture is null, so Enabled() matches what the tray shows.
    m_enabled = enabled && !m_icon.isNull();
    m_tray->setVisible(m_enabled);
}

void TaskBarIcon::SetTip(const QString& tip) {
    m_tip = tip;
    m_tray->setToolTip(tip);
}
