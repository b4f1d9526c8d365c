#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>

#include <functional>

class QSystemTrayIcon;

// The notification-area icon. BaseIcon is the picture, Enabled its presence; LeftClick and
// RightClick carry the mouse button, the modifiers and the pointer's place on the screen. A null
// picture switches the icon off. The icon leaves the notification area when the control goes.
class TaskBarIcon : public QObject {
    Q_OBJECT

public:
    explicit TaskBarIcon(QObject* parent = nullptr);
    ~TaskBarIcon() override;

    QIcon BaseIcon() const { return m_icon; }
    void SetBaseIcon(const QIcon& icon);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    // The tooltip; empty shows none.
    QString Tip() const { return m_tip; }
    void SetTip(const QString& tip);

    // Whether the desktop has a notification area to show the icon in, asked anew each time:
    // a panel may come and go while the program runs. Replaceable for tests.
    bool AreaAvailable() const { return areaProbe ? areaProbe() : false; }
    std::function<bool()> areaProbe;

    // The system icon itself, for the notification area's own questions (place, visibility).
    QSystemTrayIcon* trayIcon() const { return m_tray; }

signals:
    void LeftClick(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at);
    void RightClick(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at);

private:
    QSystemTrayIcon* m_tray = nullptr;
    QIcon m_icon;
    QString m_tip;
    bool m_enabled = false;
};
