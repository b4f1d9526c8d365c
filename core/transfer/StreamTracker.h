#pragma once

#include "core/transfer/StreamPlaylist.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

// What the program knows of the streams the browsers play: which addresses are playlists (and
// of which kind), which hosts and pages loaded one lately, the variants of the masters read and
// what reading each playlist gave. The analyser records detections here, the size probe the
// parsed playlists, the offer and the job read them. In memory only, bounded, and one for the
// whole program (the user-interface thread's).
class StreamTracker {
public:
    using Clock = std::function<qint64()>; // milliseconds from any fixed origin

    // A player fetches its segments for as long as it plays; this covers a long film.
    static constexpr qint64 kSegmentWindowMs = 10 * 60 * 1000;
    // A player fetches a live playlist again every few seconds; it is offered once while that
    // goes on, and again when the page is opened anew later.
    static constexpr qint64 kRepeatWindowMs = 60 * 1000;
    // Playlists, hosts and pages kept; a full table drops its oldest eighth.
    static constexpr int kCapacity = 2000;

    StreamTracker();
    static StreamTracker& shared();
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void clear();

    // A playlist was requested (page: the page that asked for it, may be empty). Returns true
    // when this is a new detection to offer: false when the same address, or one of the variants
    // of a master read lately, was seen within the repeat window.
    bool notePlaylist(const QString& address, StreamKind kind, const QString& page);
    // The playlist kind of an address: recorded by a detection, else by its path.
    StreamKind kindOf(const QString& address) const;
    // True when a segment of this address (and page, may be empty) is not to be offered: its host
    // or its page loaded a playlist within the segment window.
    bool suppressesSegment(const QString& address, const QString& page) const;
    // True when the address is a variant or segment of a playlist read lately.
    bool isPartOfKnownStream(const QString& address) const;

    // What reading a playlist gave; its variants and segments become known parts.
    void setInfo(const QString& address, const StreamInfo& info);
    // An invalid info when nothing is held.
    StreamInfo info(const QString& address) const;

private:
    bool recent(const QHash<QString, qint64>& table, const QString& key, qint64 windowMs) const;
    void touch(QHash<QString, qint64>& table, const QString& key);
    void prune();

    static constexpr qint64 kSweepIntervalMs = 1000;

    Clock m_clock;
    bool m_swept = false;
    qint64 m_lastSweep = 0;
    QHash<QString, StreamKind> m_kinds;
    QHash<QString, qint64> m_playlists; // address -> last seen
    QHash<QString, qint64> m_hosts;     // lower-cased host -> last playlist
    QHash<QString, qint64> m_pages;     // page address -> last playlist
    QHash<QString, qint64> m_parts;     // variant or segment address -> when its playlist was read
    QHash<QString, StreamInfo> m_infos;
};
