/*
 * Turns each text the endpoint delivers into an observation and raises mOnPacket; an unreadable
 * record only raises the refusal count.
 */
#include "frmMessage.h"

#include "PacketEndpoint.h"

frmMessage::frmMessage(QObject* parent)
    : QObject(parent), m_endpoint(new PacketEndpoint(caption(), this)) {
    // Runs on this thread, once per framed text, in the order of its connection.
    connect(m_endpoint, &PacketEndpoint::textReceived, this, [this](const QByteArray& record) {
        if (std::optional<Observation> observation = Observation::fromRecord(record))
            setTxtMessage(*observation);
        else
            ++m_refused;
    });
    m_endpoint->open();
}

frmMessage::~frmMessage() = default;

void frmMessage::setTxtMessage(const Observation& observation) {
    m_txtMessage = observation;
    emit mOnPacket(m_txtMessage);
}
