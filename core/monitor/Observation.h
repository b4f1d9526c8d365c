#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the capture helper or the browser bridge saw of one piece of a browser's traffic, as the
// packet analyser reads it. Made from the record the helpers send
// (core/monitor/ObservationRecord.h).
struct Observation {
    enum class Source { Capture, Bridge };

    Source source = Source::Capture;
    // The server side of the connection.
    int port = 0;
    // Dotted IPv4 or shortest IPv6; empty when unknown.
    QString server;
    // One per TCP connection (capture) or per browser request (bridge), never shared between
    // the two: the socket table traces responses back to requests by it.
    qint32 handle = 0;
    // The browser's id of the request; bridge only.
    QString requestId;
    // The payload one character per byte, the bytes 0 and 4 shown as ".": the form in which the
    // analyser's searches and the RTMP offsets were laid down.
    QString text;

    // The observation of one record, or nothing when the record is refused.
    static std::optional<Observation> fromRecord(const QByteArray& record);
    // The payload's bytes in the form of `text`.
    static QString textOfPayload(QByteArrayView payload);
};
