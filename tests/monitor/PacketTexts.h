#pragma once

// Builds observations the way the capture helper's records arrive, so that tests and benchmarks
// feed the analyser what it meets in the program.

#include "core/monitor/Observation.h"

#include <QByteArray>
#include <QString>

#include <cstring>

namespace packettexts {

// A captured segment of the connection `handle` from the server at port and address.
inline Observation packetText(int port, const QString& address, qint32 handle,
                              const QByteArray& payload) {
    Observation observation;
    observation.port = port;
    observation.server = address;
    observation.handle = handle;
    observation.text = Observation::textOfPayload(payload);
    return observation;
}

inline Observation httpText(qint32 handle, const QByteArray& payload) {
    return packetText(80, QStringLiteral("127.0.0.1"), handle, payload);
}

// A browser's request for a path on a host, from a page of the monitored site.
inline QByteArray getRequest(const QByteArray& host, const QByteArray& path,
                             const QByteArray& referer = "http://www.korvala.example/watch") {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nAccept: */*\r\nReferer: " + referer +
           "\r\nConnection: keep-alive\r\n\r\n";
}

// AMF0 values as an RTMP client encodes them.
namespace amf {

inline QByteArray string(const QByteArray& value) {
    QByteArray out;
    out += char(0x02);
    out += char((value.size() >> 8) & 0xFF);
    out += char(value.size() & 0xFF);
    return out + value;
}

inline QByteArray number(double value) {
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof value);
    memcpy(&bits, &value, sizeof bits);
    QByteArray out(1, char(0x00));
    for (int shift = 56; shift >= 0; shift -= 8)
        out += char((bits >> shift) & 0xFF);
    return out;
}

inline QByteArray key(const QByteArray& name) {
    QByteArray out;
    out += char((name.size() >> 8) & 0xFF);
    out += char(name.size() & 0xFF);
    return out + name;
}

} // namespace amf

// One command message on chunk stream 3, split into chunks of 128 bytes with the one-byte
// continuation header (0xC3) in between, as rtmpdump sends it before any chunk size change.
inline QByteArray rtmpCommand(const QByteArray& body, quint8 chunkStream, quint32 streamId) {
    QByteArray out;
    out += char(chunkStream & 0x3F); // format 0
    out += QByteArray(3, char(0));   // timestamp
    out += char((body.size() >> 16) & 0xFF);
    out += char((body.size() >> 8) & 0xFF);
    out += char(body.size() & 0xFF);
    out += char(0x14); // AMF0 command
    for (int i = 0; i < 4; ++i)
        out += char((streamId >> (8 * i)) & 0xFF); // little-endian
    for (qsizetype at = 0; at < body.size(); at += 128) {
        if (at > 0)
            out += char(0xC0 | (chunkStream & 0x3F));
        out += body.mid(at, 128);
    }
    return out;
}

// The connect command as rtmpdump writes it for rtmp://<server>/<app>.
inline QByteArray rtmpConnect(const QByteArray& server, const QByteArray& app) {
    QByteArray body = amf::string("connect") + amf::number(1.0);
    body += char(0x03); // object
    body += amf::key("app") + amf::string(app);
    body += amf::key("flashVer") + amf::string("LNX 10,0,32,18");
    body += amf::key("tcUrl") + amf::string("rtmp://" + server + ":1935/" + app);
    body += amf::key("fpad");
    body += char(0x01);
    body += char(0x00);
    body += amf::key("capabilities") + amf::number(15.0);
    body += amf::key("audioCodecs") + amf::number(3191.0);
    body += amf::key("videoCodecs") + amf::number(252.0);
    body += amf::key("videoFunction") + amf::number(1.0);
    body += QByteArray("\x00\x00\x09", 3); // object end
    return rtmpCommand(body, 3, 0);
}

// The play command as rtmpdump writes it: the play path, then the start time 0.
inline QByteArray rtmpPlay(const QByteArray& playPath, double transaction = 4.0) {
    QByteArray body = amf::string("play") + amf::number(transaction);
    body += char(0x05); // null
    body += amf::string(playPath);
    body += amf::number(0.0);
    return rtmpCommand(body, 8, 1);
}

inline Observation rtmpText(const QString& server, const QByteArray& payload, int port = 1935) {
    return packetText(port, server, 5, payload);
}

} // namespace packettexts
