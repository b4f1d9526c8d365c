#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class SnifferVC;

// Starts the hook two seconds after the main window's start-up and stops it at exit: the start
// timer tmrStart (2000 ms, one shot) presses the hidden start button cmdStart.
class SnifferStart : public QObject {
    Q_OBJECT
public:
    static constexpr int kStartDelayMs = 2000;

    // The control must outlive this object or be destroyed with its owner.
    explicit SnifferStart(SnifferVC* sniffer, QObject* parent = nullptr);

    // Enables the start timer (the last step of the main window's start-up).
    void arm();

    // The hidden start button: starts the hook unless it already runs, then disables itself.
    void cmdStart_Click();
    bool cmdStartEnabled() const { return m_cmdStartEnabled; }

    // Program exit: stops the hook.
    void stopAtExit();

    QTimer tmrStart;

private:
    void tmrStart_Timer();

    QPointer<SnifferVC> m_sniffer;
    bool m_cmdStartEnabled = true;
};
