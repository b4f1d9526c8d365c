#pragma once

#include "core/monitor/Observation.h"

#include <QObject>
#include <QString>

class PacketEndpoint;

// The monitor's message window. Nothing of it is ever on screen: it is the observation
// txtMessage that the capture helper and the browser bridge replace with each record they send,
// through the endpoint "<runtime folder>/<pid>/PSnifferVC_SnifferVC_frmMessage" that lives as
// long as this object. Each record delivered raises mOnPacket, also when it equals the previous
// one; a record that cannot be read (another version, bounds broken) is dropped, and the
// connection goes on.
class frmMessage : public QObject {
    Q_OBJECT
public:
    static QString caption() { return QStringLiteral("PSnifferVC_SnifferVC_frmMessage"); }

    explicit frmMessage(QObject* parent = nullptr);
    ~frmMessage() override;

    // The last observation delivered; empty before the first.
    const Observation& txtMessage() const { return m_txtMessage; }
    // Replaces the observation and raises mOnPacket with it, as a delivery does.
    void setTxtMessage(const Observation& observation);
    // Records refused since this window was made.
    int refused() const { return m_refused; }

    PacketEndpoint* endpoint() const { return m_endpoint; }

signals:
    void mOnPacket(const Observation& observation);

private:
    PacketEndpoint* m_endpoint;
    Observation m_txtMessage;
    int m_refused = 0;
};
