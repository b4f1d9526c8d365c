#include "core/monitor/MRtmp.h"

namespace {

constexpr int kRtmpPort = 1935;

// From the start of "connect.?" to the application name, and from there to the 2-byte length
// in front of "flashVer".
constexpr qsizetype kAppOffset = 25;
constexpr qsizetype kAppOverhead = 27;
// From the start of ".play" to the play path, and to the end of its 2-byte length.
constexpr qsizetype kPlayPathOffset = 18;
constexpr qsizetype kPlayPathOverhead = 17;

// The capture shows the bytes 0 and 4 (and "." itself) as "."; every other byte as itself.
// A length byte shown as "." may therefore be any of these.
constexpr int kDotBytes[] = {0x2E, 0x04, 0x00};

// The length of the play path as its AMF0 string header gives it, when the two length
// characters can be read and the text holds that many characters; -1 otherwise.
//
// rtmpdump follows the play path with the start-time number (9 more bytes), so reading to the
// end of the text would glue those bytes to the path and make the stream unplayable.
qsizetype amfStringLength(const QString& text, qsizetype lengthAt, qsizetype available) {
    if (lengthAt < 0 || lengthAt + 2 > text.size())
        return -1;
    const char16_t high = text.at(lengthAt).unicode();
    const char16_t low = text.at(lengthAt + 1).unicode();
    if (high > 0xFF || low > 0xFF)
        return -1;
    // Play paths of 1024 bytes or more are not met in practice: a high byte shown as "." is 0.
    const int highByte = high == u'.' ? 0 : high;
    if (low != u'.') {
        const qsizetype length = highByte * 256 + low;
        return length <= available ? length : -1;
    }
    // The longest reading that fits is taken: a shorter one would cut a real path short.
    for (const int lowByte : kDotBytes) {
        const qsizetype length = highByte * 256 + lowByte;
        if (length <= available)
            return length;
    }
    return -1;
}

} // namespace

MRtmp& MRtmp::shared() {
    static MRtmp rtmp;
    return rtmp;
}

MRtmp::Cut MRtmp::GetRtmpApp(const Observation& observation, QString& app) {
    if (observation.port != kRtmpPort)
        return Cut::Absent;
    const QString& cPacket = observation.text;
    const qsizetype connect = cPacket.indexOf(QLatin1String("connect.?"));
    if (connect < 0)
        return Cut::Absent;
    const qsizetype flashVer = cPacket.indexOf(QLatin1String("flashVer"));
    if (flashVer < 0)
        return Cut::Absent;
    const qsizetype length = flashVer - connect - kAppOverhead;
    if (length < 0)
        return Cut::TooShort;
    app = cPacket.mid(connect + kAppOffset, length);
    if (!app.endsWith(QLatin1Char('/')))
        app += QLatin1Char('/');
    return Cut::Found;
}

MRtmp::Cut MRtmp::GetRtmpPlayPath(const Observation& observation, QString& playPath) {
    if (observation.port != kRtmpPort)
        return Cut::Absent;
    const QString& cPacket = observation.text;
    const qsizetype play = cPacket.indexOf(QLatin1String(".play"));
    if (play < 0)
        return Cut::Absent;
    const qsizetype toEnd = cPacket.size() - play - kPlayPathOverhead;
    if (toEnd < 0)
        return Cut::TooShort;
    const qsizetype start = play + kPlayPathOffset;
    const qsizetype available = cPacket.size() - start;
    const qsizetype amfLength = amfStringLength(cPacket, start - 2, available);
    playPath = cPacket.mid(start, amfLength >= 0 ? amfLength : toEnd);
    return Cut::Found;
}

MRtmp::Outcome MRtmp::DetectRtmp(const Observation& observation, QString& streamAddress,
                                 QString& playPath) {
    streamAddress.clear();
    QString app;
    switch (GetRtmpApp(observation, app)) {
    case Cut::Found:
        // The first application recorded for a server stays for the whole run.
        return RtmpApps.add(QLatin1Char('K') + observation.server, app) ? Outcome::None
                                                                        : Outcome::Incomplete;
    case Cut::TooShort:
        return Outcome::Incomplete;
    case Cut::Absent:
        break;
    }

    QString path;
    switch (GetRtmpPlayPath(observation, path)) {
    case Cut::TooShort:
        return Outcome::Incomplete;
    case Cut::Absent:
        return Outcome::None;
    case Cut::Found:
        break;
    }
    if (path.isEmpty())
        return Outcome::None;

    const QString server = observation.server;
    const QString key = QLatin1Char('K') + server;
    if (!RtmpApps.contains(key))
        return Outcome::Incomplete;
    streamAddress =
        QLatin1String("rtmp://") + server + QLatin1Char('/') + RtmpApps.value(key) + path;
    playPath = path;
    return Outcome::Stream;
}
