#pragma once

#include "HookLibrary.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "frmMessage.h"

// The monitor control: owns the message window, starts and stops the hook through Sniffing and
// raises OnPacket with each observation the hook delivers while Sniffing is true. The main window
// holds one, Sniffer1.
class SnifferVC : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Sniffing READ Sniffing WRITE setSniffing NOTIFY SniffingChanged)
public:
    // Without a hook library, the program folder's "Core.dll" is used.
    explicit SnifferVC(QObject* parent = nullptr, std::unique_ptr<HookLibrary> hook = {});
    ~SnifferVC() override;

    bool Sniffing() const { return m_sniffing; }
    // True calls StartHook with this process's id (again, also when already sniffing); false
    // calls EndHook. A capture that cannot start is told to the user, once per control.
    void setSniffing(bool value);
    // Sets the stored flag only, as restoring saved properties does.
    void restoreSniffing(bool value) { m_sniffing = value; }

    frmMessage* mfrmMessage() const { return m_frmMessage; }

signals:
    void OnPacket(const Observation& cPacket);
    // Raised after each write of Sniffing (the property changed mark).
    void SniffingChanged(bool Sniffing);

private:
    void reportStartFailure();

    std::unique_ptr<HookLibrary> m_hook;
    QPointer<frmMessage> m_frmMessage;
    bool m_sniffing = false;
    bool m_startFailureReported = false;
};
