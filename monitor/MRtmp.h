#pragma once

#include "monitor/KeyedTextTable.h"

#include <QString>

// Recognises the two RTMP commands a player sends, "connect" (naming the server application)
// and "play" (naming the stream), in packet texts. Applications are remembered per server for
// the whole run (for at most kCapacity servers, the oldest going first); the first one recorded
// for a server stays.
//
// Packet texts: characters 1-5 the remote port, 6-20 the remote address, then the payload with
// one character per byte and the bytes 0 and 4 shown as ".". Offsets count AMF0 bytes.
class MRtmp {
public:
    enum class Outcome {
        None,       // not a usable RTMP command (or a connect that was recorded): go on with HTTP
        Incomplete, // an RTMP command that cannot be used: no offer
        Stream,     // streamAddress and playPath are set
    };

    // The program's table, used by the packet analyser.
    static MRtmp& shared();

    // Empties streamAddress at the start; sets playPath only on Stream.
    Outcome DetectRtmp(const QString& cPacket, QString& streamAddress, QString& playPath);

    enum class Cut { Found, Absent, TooShort };
    // The application named by a connect, ending in "/".
    static Cut GetRtmpApp(const QString& cPacket, QString& app);
    // The stream named by a play.
    static Cut GetRtmpPlayPath(const QString& cPacket, QString& playPath);

    // Servers whose application is remembered; beyond it the one recorded longest ago goes.
    static constexpr qsizetype kCapacity = 1024;
    // "K" + server address -> application.
    KeyedTextTable RtmpApps{kCapacity};
};
