#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Streamed videos: a playlist (HLS ".m3u8", DASH ".mpd") names many short segments, and the
// video is offered and fetched once, as one file, through its playlist.

enum class StreamKind { None, Hls, Dash };

// The kind of playlist an address names by its path (query and fragment aside, any letter case).
StreamKind streamKindOfAddress(const QString& address);
// The kind of playlist a Content-Type value names (parameters aside, any letter case).
StreamKind streamKindOfContentType(const QString& contentType);
// True for an address of a segment: its file name ends in .ts, .m4s, .m4f, .cmfv or .cmfa, or it
// is an init segment (a name that starts or ends with "init" before a media suffix).
bool isSegmentAddress(const QString& address);
// True for the content types of segments: video/mp2t and video/iso.segment.
bool isSegmentContentType(const QString& contentType);

// One quality a playlist offers.
struct StreamVariant {
    QString url; // an HLS variant playlist; for DASH the manifest itself
    int width = 0;
    int height = 0;
    qint64 bandwidth = 0; // bits per second; 0 when not given
    QString codecs;
    // What ffmpeg is to read from the playlist for this quality (values of -map): for an HLS
    // master with renditions of its own (separate audio) the variant's program, for DASH the video
    // representation and the best audio. Empty: ffmpeg's own choice.
    QStringList maps;
    // What ffmpeg opens for this quality: the variant playlist itself, where it holds the whole
    // quality (ffmpeg would otherwise read the first segments of every variant of the master);
    // empty: the offered address.
    QString input;

    // "1280x720, 2500 kbit/s"; a part that is not known is left out.
    QString qualityText() const;
};

struct StreamInfo {
    StreamKind kind = StreamKind::None;
    // An HLS master playlist (variants, no segments).
    bool master = false;
    // No end tag (HLS) or a dynamic manifest (DASH): recorded until stopped.
    bool live = false;
    // Seconds; negative when not known (live, or a master whose variants were not read).
    double duration = -1.0;
    // Highest first: by height, then by bandwidth.
    QList<StreamVariant> variants;
    // Absolute addresses of the segments a media playlist names (init segments included).
    QStringList segments;

    bool isValid() const { return kind != StreamKind::None; }
};

// Parses an HLS playlist fetched from baseUrl (relative addresses are resolved against it).
// Gives an invalid info when the text does not start with #EXTM3U.
StreamInfo parseHlsPlaylist(const QString& text, const QString& baseUrl);
// Parses a DASH manifest; invalid when it is not an MPD document.
StreamInfo parseDashManifest(const QString& text, const QString& baseUrl);
// Either, by the text's own signature (#EXTM3U or an MPD element).
StreamInfo parseStreamPlaylist(const QString& text, const QString& baseUrl);

// "File Size:" text of a stream: the duration as "H:MM:SS" (or "M:SS"), "unknown" when live or
// not known.
QString streamDurationText(const StreamInfo& info);

// What a stream job needs from its offer, kept with its row: whether it records a live stream,
// the duration that progress is measured against and the chosen quality.
struct StreamJob {
    bool live = false;
    double duration = -1.0; // seconds; negative when not known
    QStringList maps;       // values of -map, as in StreamVariant
    QString input;          // as in StreamVariant: empty for the job's own address

    // One line of text that fromText reads back; never empty.
    QString toText() const;
    // Nothing for a text that toText did not write (an HTTP job has none).
    static std::optional<StreamJob> fromText(const QString& text);
};
