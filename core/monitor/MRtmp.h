#pragma once

#include "core/monitor/KeyedTextTable.h"
#include "core/monitor/Observation.h"

#include <QString>

// Recognises the two RTMP commands a player sends, "connect" (naming the server application)
// and "play" (naming the stream), in observations. Applications are remembered per server for
// the whole run (for at most kCapacity servers, the oldest going first); the first one recorded
// for a server stays.
//
// The payload text has one character per byte with the bytes 0 and 4 shown as "."; offsets count
// AMF0 bytes.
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
    Outcome DetectRtmp(const Observation& cPacket, QString& streamAddress, QString& playPath);

    enum class Cut { Found, Absent, TooShort };
    // The application named by a connect, ending in "/".
    static Cut GetRtmpApp(const Observation& cPacket, QString& app);
    // The stream named by a play.
    static Cut GetRtmpPlayPath(const Observation& cPacket, QString& playPath);

    // Servers whose application is remembered; beyond it the one recorded longest ago goes.
    static constexpr qsizetype kCapacity = 1024;
    // "K" + server address -> application.
    KeyedTextTable RtmpApps{kCapacity};
};
