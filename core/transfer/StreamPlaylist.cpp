/*
 * Recognises HLS and DASH playlists by address, content type or text, and parses them into a
 * StreamInfo holding the qualities, segments, liveness and duration. parseStreamPlaylist chooses
 * parseHlsPlaylist or parseDashManifest by the text's signature. Both parsers collect
 * StreamVariant entries carrying the -map values ffmpeg is given, then order them highest first
 * through sortHighestFirst. What a playlist adds is capped by kMaxVariants and kMaxSegments.
 * StreamJob::toText and fromText form a pair: fromText reads back the blank-separated line that
 * toText writes, and keeps only map values of the forms the parsers produce.
 */
#include "core/transfer/StreamPlaylist.h"

#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// A playlist is outside input: it decides how much we keep, so it is bounded here.
constexpr qsizetype kMaxVariants = 64;
// Past these caps, further variants and segments are still read but not stored; program and video
// representation numbering still counts them.
constexpr qsizetype kMaxSegments = 100000;

// The path of an address without query and fragment, lower-cased.
// The analyser asks this of every new address it sees, so it is a plain scan.
QString lowerPath(const QString& address) {
    // Cuts at the first '?' or '#', so a query holding "://" or '/' cannot move the path: a path
    // "/A/B.M3U8" followed by "?x=1" gives "/a/b.m3u8".
    QStringView path(address);
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path.at(i) == QLatin1Char('?') || path.at(i) == QLatin1Char('#')) {
            path.truncate(i);
            break;
        }
    }
    // The path starts at the first slash after "://", or at the first slash of all when there is
    // no scheme. With no such slash the result is empty, and then no kind and no segment is
    // recognised.
    const qsizetype scheme = path.indexOf(QLatin1String("://"));
    const qsizetype slash = path.indexOf(QLatin1Char('/'), scheme < 0 ? 0 : scheme + 3);
    return slash < 0 ? QString() : path.mid(slash).toString().toLower();
}

// The media type of a Content-Type value: parameters and blanks aside, lower-cased.
QString mediaType(const QString& contentType) {
    // Example: "Application/X-MpegURL; charset=UTF-8" becomes "application/x-mpegurl".
    QString type = contentType;
    const qsizetype semicolon = type.indexOf(QLatin1Char(';'));
    if (semicolon >= 0)
        type.truncate(semicolon);
    return type.trimmed().toLower();
}

QString resolved(const QString& base, const QString& reference) {
    // The reference is trimmed of blanks first. An absolute reference replaces the base, and a
    // relative one is resolved against it.
    return QUrl(base).resolved(QUrl(reference.trimmed())).toString();
}

// NAME=value,NAME="value, with commas",... as written after the tag's colon.
QHash<QString, QString> attributeList(const QString& text) {
    QHash<QString, QString> attributes;
    qsizetype i = 0;
    while (i < text.size()) {
        // Each round reads one NAME=value pair starting at i, then moves i past the comma that
        // ends it; once no further '=' is found, parsing stops. Names are trimmed and upper-cased,
        // and a repeated name keeps its last value.
        const qsizetype equals = text.indexOf(QLatin1Char('='), i);
        if (equals < 0)
            break;
        const QString name = text.mid(i, equals - i).trimmed().toUpper();
        qsizetype end;
        QString value;
        // A quoted value runs to the next quote and keeps its commas and blanks; anything between
        // the closing quote and the next comma is dropped. An unclosed quote takes the rest of the
        // text. Example: CODECS="avc1.4d401f,mp4a.40.2",RESOLUTION=1280x720 gives CODECS with both
        // codecs and RESOLUTION 1280x720.
        if (equals + 1 < text.size() && text.at(equals + 1) == QLatin1Char('"')) {
            const qsizetype close = text.indexOf(QLatin1Char('"'), equals + 2);
            end = close < 0 ? text.size() : close + 1;
            value = text.mid(equals + 2, (close < 0 ? text.size() : close) - equals - 2);
            const qsizetype comma = text.indexOf(QLatin1Char(','), end);
            end = comma < 0 ? text.size() : comma;
        } else {
            // An unquoted value ends at the next comma and is trimmed.
            const qsizetype comma = text.indexOf(QLatin1Char(','), equals + 1);
            end = comma < 0 ? text.size() : comma;
            value = text.mid(equals + 1, end - equals - 1).trimmed();
        }
        if (!name.isEmpty())
            attributes.insert(name, value);
        i = end + 1;
    }
    return attributes;
}

void sortHighestFirst(QList<StreamVariant>& variants) {
    // stable_sort keeps the playlist's order among variants of equal height and bandwidth. A
    // variant whose height is not known (0) sorts after every variant with a positive height.
    std::stable_sort(variants.begin(), variants.end(),
                     [](const StreamVariant& a, const StreamVariant& b) {
                         if (a.height != b.height)
                             return a.height > b.height;
                         return a.bandwidth > b.bandwidth;
                     });
}

// ISO 8601 durations as manifests write them: "PT1M0.0S", "P1DT2H", "PT634.566S".
double isoDuration(const QString& text) {
    // Each unit is optional and may carry decimals, and an absent unit adds nothing. Example:
    // "P1DT2H" gives 86400 + 7200 = 93600 seconds, and "PT1M0.0S" gives 60.
    static const QRegularExpression pattern(QStringLiteral(
        "^P(?:(\\d+(?:\\.\\d+)?)D)?(?:T(?:(\\d+(?:\\.\\d+)?)H)?(?:(\\d+(?:\\.\\d+)?)M)?"
        "(?:(\\d+(?:\\.\\d+)?)S)?)?$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    // A text that does not match, or that is only "P", gives -1, the value meaning the duration is
    // not known.
    if (!m.hasMatch() || text.trimmed().size() <= 1)
        return -1.0;
    return m.captured(1).toDouble() * 86400.0 + m.captured(2).toDouble() * 3600.0 +
           m.captured(3).toDouble() * 60.0 + m.captured(4).toDouble();
}

} // namespace

StreamKind streamKindOfAddress(const QString& address) {
    // Only the end of the path decides: ".m3u8" means HLS and ".mpd" means DASH, whatever the
    // query holds.
    const QString path = lowerPath(address);
    if (path.endsWith(QLatin1String(".m3u8")))
        return StreamKind::Hls;
    if (path.endsWith(QLatin1String(".mpd")))
        return StreamKind::Dash;
    return StreamKind::None;
}

StreamKind streamKindOfContentType(const QString& contentType) {
    const QString type = mediaType(contentType);
    // Any of four media types names HLS, and only application/dash+xml names DASH; parameters such
    // as charset play no part.
    if (type == QLatin1String("application/vnd.apple.mpegurl") ||
        type == QLatin1String("application/x-mpegurl") || type == QLatin1String("audio/mpegurl") ||
        type == QLatin1String("audio/x-mpegurl"))
        return StreamKind::Hls;
    if (type == QLatin1String("application/dash+xml"))
        return StreamKind::Dash;
    return StreamKind::None;
}

bool isSegmentAddress(const QString& address) {
    const QString path = lowerPath(address);
    // The file name is what follows the last slash of the path. The pattern accepts names ending
    // in a segment suffix, names ending in "init" before .mp4, .m4v, .m4a or .m4s (as
    // "video_init.mp4"), and names starting with "init" followed by a dash, underscore or point
    // (as "init-0.m4s").
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    static const QRegularExpression segment(
        QStringLiteral("\\.(ts|m4s|m4f|cmfv|cmfa)$|(^init|init)\\.(mp4|m4v|m4a|m4s)$|^init[-_.]"));
    return segment.match(name).hasMatch();
}

bool isSegmentContentType(const QString& contentType) {
    const QString type = mediaType(contentType);
    return type == QLatin1String("video/mp2t") || type == QLatin1String("video/iso.segment");
}

QString StreamVariant::qualityText() const {
    QStringList parts;
    // A part is added only when it is known, and both sides of the size must be positive. A
    // bandwidth of 2499500 bits per second rounds to "2500 kbit/s".
    if (width > 0 && height > 0)
        parts << QStringLiteral("%1x%2").arg(width).arg(height);
    if (bandwidth > 0)
        parts << QStringLiteral("%1 kbit/s").arg(qRound64(double(bandwidth) / 1000.0));
    if (parts.isEmpty())
        parts << QStringLiteral("default");
    return parts.join(QStringLiteral(", "));
}

StreamInfo parseHlsPlaylist(const QString& text, const QString& baseUrl) {
    StreamInfo info;
    QString body = text;
    // A leading byte order mark is removed so that #EXTM3U can be checked at the very start.
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    if (!body.startsWith(QLatin1String("#EXTM3U")))
        return info;
    info.kind = StreamKind::Hls;

    // State carries across lines: a tag sets a pending variant or segment, and the next line that
    // is not a tag is read as that entry's address. An untagged line with nothing pending is
    // ignored.
    bool ended = false;
    bool vod = false;
    bool haveDuration = false;
    double total = 0.0;
    int programs = 0;
    bool renditions = false; // EXT-X-MEDIA with playlists of their own
    std::optional<StreamVariant> pendingVariant;
    bool pendingSegment = false;
    const QStringList lines = body.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("#EXT-X-STREAM-INF:"))) {
            const auto attributes = attributeList(line.mid(18));
            StreamVariant variant;
            // A missing or non-numeric attribute reads as 0. A RESOLUTION not of the form WxH
            // leaves both width and height at 0.
            variant.bandwidth = attributes.value(QStringLiteral("BANDWIDTH")).toLongLong();
            variant.codecs = attributes.value(QStringLiteral("CODECS"));
            const QStringList size =
                attributes.value(QStringLiteral("RESOLUTION")).split(QLatin1Char('x'));
            if (size.size() == 2) {
                variant.width = size[0].toInt();
                variant.height = size[1].toInt();
            }
            pendingVariant = variant;
        } else if (line.startsWith(QLatin1String("#EXTINF:"))) {
            // The figure is the text before the first comma, since a title may follow it. A figure
            // that is not a finite, non-negative number adds nothing to the total, but the next
            // address still counts as a segment.
            const QString value = line.mid(8).section(QLatin1Char(','), 0, 0);
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            if (ok && seconds >= 0 && std::isfinite(seconds)) {
                total += seconds;
                haveDuration = true;
            }
            pendingSegment = true;
        } else if (line.startsWith(QLatin1String("#EXT-X-MEDIA:"))) {
            // Only a rendition that names a URI sets the flag, and the flag later decides how
            // every variant is opened.
            if (attributeList(line.mid(13)).contains(QStringLiteral("URI")))
                renditions = true;
        } else if (line.startsWith(QLatin1String("#EXT-X-MAP:"))) {
            const QString uri = attributeList(line.mid(11)).value(QStringLiteral("URI"));
            // The init segment is taken at once, so it sits ahead of the segments that follow its
            // tag.
            if (!uri.isEmpty() && info.segments.size() < kMaxSegments)
                info.segments << resolved(baseUrl, uri);
        } else if (line == QLatin1String("#EXT-X-ENDLIST")) {
            ended = true;
        } else if (line.startsWith(QLatin1String("#EXT-X-PLAYLIST-TYPE:"))) {
            // Only the type VOD, in any letter case, marks the playlist as finished; EVENT or any
            // other value leaves it live unless an end tag is seen.
            vod = line.mid(21).trimmed().compare(QLatin1String("VOD"), Qt::CaseInsensitive) == 0;
        } else if (line.startsWith(QLatin1Char('#'))) {
            continue;
        } else if (pendingVariant) {
            // Programs are numbered by the variant's place in the master, as ffmpeg numbers them.
            StreamVariant variant = *pendingVariant;
            pendingVariant.reset();
            variant.url = resolved(baseUrl, line);
            // programs counts every variant address, including those dropped past kMaxVariants, so
            // each stored variant keeps the number of its place in the master; the third variant
            // gets "0:p:2".
            variant.maps = QStringList{QStringLiteral("0:p:%1").arg(programs++)};
            if (info.variants.size() < kMaxVariants)
                info.variants << variant;
        } else if (pendingSegment) {
            pendingSegment = false;
            if (info.segments.size() < kMaxSegments)
                info.segments << resolved(baseUrl, line);
        }
    }
    // A playlist with at least one variant is a master. Any segments it named are discarded, and
    // live and duration keep their defaults (false and -1), because only a variant playlist tells
    // them.
    info.master = !info.variants.isEmpty();
    if (info.master) {
        info.segments.clear();
        // A variant with its audio in a rendition playlist needs the master, which ties the two
        // together; any other is read on its own.
        for (StreamVariant& variant : info.variants) {
            // Without renditions, each variant is opened through its own playlist and ffmpeg picks
            // the streams, so input is set and the map is dropped. With renditions, the master
            // stays the input and the program map selects the quality.
            if (!renditions) {
                variant.input = variant.url;
                variant.maps.clear();
            }
        }
        sortHighestFirst(info.variants);
        return info;
    }
    // A media playlist is live unless it has an end tag or the VOD type. Its duration is the sum
    // of its EXTINF figures, and it is known only when the playlist is not live and at least one
    // figure was read. Example: segments of 10, 10 and 4.5 seconds with an end tag give 24.5.
    info.live = !ended && !vod;
    info.duration = !info.live && haveDuration ? total : -1.0;
    return info;
}

StreamInfo parseDashManifest(const QString& text, const QString& baseUrl) {
    StreamInfo info;
    // Tokens are read in document order. The type of the current AdaptationSet and whether the
    // first Period is open are kept across elements, because a Representation alone may not give
    // its type.
    QXmlStreamReader xml(text);
    QString setType; // of the AdaptationSet being read
    bool inPeriod = false;
    int periods = 0;
    int videoIndex = 0;
    int audioIndex = 0;
    int bestAudio = -1;
    qint64 bestAudioBandwidth = -1;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // Closing the first Period ends inPeriod, so the sets and representations of later periods
        // are skipped.
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("Period")) {
            inPeriod = false;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = xml.attributes();
        const auto name = xml.name();
        if (name == QLatin1String("MPD")) {
            info.kind = StreamKind::Dash;
            // Only type="dynamic" is live. A static manifest takes its duration from
            // mediaPresentationDuration; when that is absent or unreadable, the duration stays -1.
            info.live = attributes.value(QLatin1String("type")) == QLatin1String("dynamic");
            const QString duration =
                attributes.value(QLatin1String("mediaPresentationDuration")).toString();
            if (!info.live && !duration.isEmpty())
                info.duration = isoDuration(duration);
        } else if (info.kind == StreamKind::None) {
            // The first start element must be MPD. Any other root stops the loop with kind still
            // None, which gives an invalid info below.
            break; // not a manifest
        } else if (name == QLatin1String("Period")) {
            // ffmpeg reads the first period; so does the quality list.
            inPeriod = ++periods == 1;
        } else if (name == QLatin1String("AdaptationSet") && inPeriod) {
            // contentType names the set's type. Without it, the major part of mimeType is used,
            // such as "video" from "video/mp4".
            setType = attributes.value(QLatin1String("contentType")).toString();
            if (setType.isEmpty())
                setType = attributes.value(QLatin1String("mimeType"))
                              .toString()
                              .section(QLatin1Char('/'), 0, 0);
        } else if (name == QLatin1String("Representation") && inPeriod) {
            // A Representation's own mimeType takes precedence over the set's type.
            QString type = attributes.value(QLatin1String("mimeType"))
                               .toString()
                               .section(QLatin1Char('/'), 0, 0);
            if (type.isEmpty())
                type = setType;
            const qint64 bandwidth = attributes.value(QLatin1String("bandwidth")).toLongLong();
            if (type == QLatin1String("video")) {
                StreamVariant variant;
                variant.url = baseUrl;
                variant.width = attributes.value(QLatin1String("width")).toInt();
                variant.height = attributes.value(QLatin1String("height")).toInt();
                variant.bandwidth = bandwidth;
                variant.codecs = attributes.value(QLatin1String("codecs")).toString();
                // videoIndex counts every video representation of the first period in document
                // order, including those past kMaxVariants. "0:v:N" therefore names the Nth video
                // stream as ffmpeg numbers it, and url is the manifest itself.
                variant.maps = QStringList{QStringLiteral("0:v:%1").arg(videoIndex++)};
                if (info.variants.size() < kMaxVariants)
                    info.variants << variant;
            } else if (type == QLatin1String("audio")) {
                // Only the audio representation with the highest bandwidth is remembered, by its
                // index among the audio representations; on equal bandwidths the first one stays.
                // A representation without a bandwidth reads 0 and still beats the starting -1.
                if (bandwidth > bestAudioBandwidth) {
                    bestAudioBandwidth = bandwidth;
                    bestAudio = audioIndex;
                }
                ++audioIndex;
            }
        }
    }
    // The result is dropped when the root was not MPD, or when the XML broke before any video
    // variant was read. A document that merely ends early keeps what was read, even with no
    // variants.
    if (info.kind == StreamKind::None ||
        (xml.hasError() && info.variants.isEmpty() &&
         xml.error() != QXmlStreamReader::PrematureEndOfDocumentError))
        return StreamInfo{};
    // ffmpeg numbers the video representations first and the audio ones after them, each in
    // the manifest's order; the best audio goes with every quality, and may be missing.
    if (bestAudio >= 0) {
        for (StreamVariant& variant : info.variants)
            variant.maps << QStringLiteral("0:a:%1?").arg(bestAudio);
    }
    sortHighestFirst(info.variants);
    return info;
}

StreamInfo parseStreamPlaylist(const QString& text, const QString& baseUrl) {
    // Only the first 512 characters are checked. #EXTM3U at the start, with or without a byte
    // order mark, selects HLS. "<MPD" anywhere in them selects DASH, which allows an XML
    // declaration or comments before it.
    const QString start = text.left(512).trimmed();
    if (start.startsWith(QLatin1String("#EXTM3U")) ||
        start.startsWith(QChar(0xFEFF) + QLatin1String("#EXTM3U")))
        return parseHlsPlaylist(text, baseUrl);
    if (start.contains(QLatin1String("<MPD")))
        return parseDashManifest(text, baseUrl);
    return StreamInfo{};
}

QString streamDurationText(const StreamInfo& info) {
    if (info.live || info.duration < 0)
        return QStringLiteral("unknown");
    // The duration is rounded to whole seconds first: 3725.4 gives 3725, shown as "1:02:05", and
    // 65 gives "1:05", with the minutes unpadded when there are no hours.
    const qint64 seconds = qRound64(info.duration);
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds % 3600) / 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString StreamJob::toText() const {
    // The fields are single-blank separated: "stream", then "live" or "vod", the duration with
    // three decimals, the maps, and finally input. Example: "stream vod 634.566 0:v:0 0:a:1?".
    QStringList parts{QStringLiteral("stream"),
                      live ? QStringLiteral("live") : QStringLiteral("vod"),
                      QString::number(duration, 'f', 3)};
    parts << maps;
    // Encoded, an address holds no blank.
    if (!input.isEmpty())
        parts << QStringLiteral("input=") + QString::fromLatin1(QUrl(input).toEncoded());
    return parts.join(QLatin1Char(' '));
}

std::optional<StreamJob> StreamJob::fromText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A text with fewer than three fields, or whose first field is not "stream", is not a stream
    // job.
    if (parts.size() < 3 || parts[0] != QLatin1String("stream"))
        return std::nullopt;
    StreamJob job;
    // Any second field other than "live" reads as a non-live job. A duration that is not a number
    // becomes -1.
    job.live = parts[1] == QLatin1String("live");
    bool ok = false;
    job.duration = parts[2].toDouble(&ok);
    if (!ok)
        job.duration = -1.0;
    // Only the forms that the parsers write: a map reaches ffmpeg's command line.
    static const QRegularExpression map(QStringLiteral("^0:(p|v|a):\\d{1,4}\\??$"));
    // Fields past the third are matched one by one. A map is kept when its number has one to four
    // digits, with an optional trailing '?'. An input= field is decoded back into an address, and
    // a later one replaces an earlier one. Anything else is skipped.
    for (qsizetype i = 3; i < parts.size(); ++i) {
        if (map.match(parts[i]).hasMatch())
            job.maps << parts[i];
        else if (parts[i].startsWith(QLatin1String("input=")))
            job.input = QUrl::fromEncoded(parts[i].mid(6).toLatin1()).toString();
    }
    return job;
}
