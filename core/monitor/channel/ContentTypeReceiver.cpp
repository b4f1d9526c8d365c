/*
 * Ties the endpoint to the entry text: each received text is decoded as UTF-8, stored and raised
 * as Change, and the endpoint is opened once, at construction.
 */
#include "ContentTypeReceiver.h"

#include "PacketEndpoint.h"

ContentTypeReceiver::ContentTypeReceiver(QObject* parent)
    : QObject(parent), m_endpoint(new PacketEndpoint(endpointName(), this)) {
    connect(m_endpoint, &PacketEndpoint::textReceived, this,
            [this](const QByteArray& text) { setTxtContentTypeReceiver(QString::fromUtf8(text)); });
    m_endpoint->open();
}

ContentTypeReceiver::~ContentTypeReceiver() = default;

void ContentTypeReceiver::setTxtContentTypeReceiver(const QString& text) {
    m_text = text;
    emit Change(m_text);
}
