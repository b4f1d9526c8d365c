#include "frmMessage.h"

#include "PacketEndpoint.h"

frmMessage::frmMessage(QObject* parent)
    : QObject(parent), m_endpoint(new PacketEndpoint(caption(), this)) {
    // Packet payloads are bytes, one character each: Latin-1 keeps every byte at its offset,
    // which the RTMP detection counts on.
    connect(m_endpoint, &PacketEndpoint::textReceived, this,
            [this](const QByteArray& text) { setTxtMessage(QString::fromLatin1(text)); });
    m_endpoint->open();
}

frmMessage::~frmMessage() = default;

void frmMessage::setTxtMessage(const QString& text) {
    m_txtMessage = text;
    emit mOnPacket(m_txtMessage);
}
