/*
 * Starts the hook once, when the one-shot timer armed at start-up fires, and stops both the timer
 * and the hook at exit.
 */
#include "SnifferStart.h"

#include "SnifferVC.h"

SnifferStart::SnifferStart(SnifferVC* sniffer, QObject* parent)
    : QObject(parent), m_sniffer(sniffer) {
    tmrStart.setInterval(kStartDelayMs);
    tmrStart.setSingleShot(true);
    connect(&tmrStart, &QTimer::timeout, this, &SnifferStart::tmrStart_Timer);
}

void SnifferStart::arm() {
    tmrStart.start();
}

void SnifferStart::tmrStart_Timer() {
    tmrStart.stop();
    cmdStart_Click();
}

void SnifferStart::cmdStart_Click() {
    // When disabled, without a control or already sniffing, nothing happens, so a late timer shot
    // or a second press does nothing.
    if (!m_cmdStartEnabled || !m_sniffer || m_sniffer->Sniffing())
        return;
    // A failed start is told once by the control and not retried.
    m_sniffer->setSniffing(true);
    m_cmdStartEnabled = false;
}

void SnifferStart::stopAtExit() {
    tmrStart.stop();
    if (m_sniffer)
        m_sniffer->setSniffing(false);
}
