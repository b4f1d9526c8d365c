#pragma once

#include <QObject>
#include <QString>

class PacketEndpoint;

// The monitor's message window. Nothing of it is ever on screen: it is the text txtMessage that
// the hook library replaces with each packet text, through the endpoint
// "<runtime folder>/<pid>/PSnifferVC_SnifferVC_frmMessage" that lives as long as this object.
// Each delivered text raises mOnPacket, also when it equals the previous one.
class frmMessage : public QObject {
    Q_OBJECT
public:
    static QString caption() { return QStringLiteral("PSnifferVC_SnifferVC_frmMessage"); }

    explicit frmMessage(QObject* parent = nullptr);
    ~frmMessage() override;

    // The last text delivered; empty before the first.
    QString txtMessage() const { return m_txtMessage; }
    // Replaces the text and raises mOnPacket with it, as a delivery does.
    void setTxtMessage(const QString& text);

    PacketEndpoint* endpoint() const { return m_endpoint; }

signals:
    void mOnPacket(const QString& text);

private:
    PacketEndpoint* m_endpoint;
    QString m_txtMessage;
};
