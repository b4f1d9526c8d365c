#include "core/transfer/StreamTracker.h"

#include <QUrl>

#include <algorithm>
#include <chrono>

namespace {

// Segment addresses kept per playlist and in all: the host rule covers what is left out.
constexpr qsizetype kPartsPerPlaylist = 5000;
constexpr qsizetype kPartsCapacity = 20000;

QString hostOf(const QString& address) {
    return QUrl(address).host().toLower();
}

// Keeps at most `capacity` entries, the most recent ones. A full table is cut by an eighth at
// once, so that the walk over it is paid once every so many additions, not at each.
void trim(QHash<QString, qint64>& table, qsizetype capacity) {
    if (table.size() <= capacity)
        return;
    const qsizetype keep = capacity - capacity / 8;
    QList<qint64> times = table.values();
    std::nth_element(times.begin(), times.begin() + (times.size() - keep), times.end());
    const qint64 cut = times.at(times.size() - keep);
    for (auto it = table.begin(); it != table.end();)
        it = it.value() < cut ? table.erase(it) : std::next(it);
    // Entries of the same millisecond as the cut (a burst) go too, as many as needed.
    for (auto it = table.begin(); it != table.end() && table.size() > keep;)
        it = it.value() == cut ? table.erase(it) : std::next(it);
}

} // namespace

StreamTracker::StreamTracker()
    : m_clock([] {
          return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
      }) {}

StreamTracker& StreamTracker::shared() {
    static StreamTracker tracker;
    return tracker;
}

void StreamTracker::clear() {
    m_swept = false;
    m_kinds.clear();
    m_playlists.clear();
    m_hosts.clear();
    m_pages.clear();
    m_parts.clear();
    m_infos.clear();
}

bool StreamTracker::recent(const QHash<QString, qint64>& table, const QString& key,
                           qint64 windowMs) const {
    const auto it = table.constFind(key);
    return it != table.constEnd() && m_clock() - it.value() <= windowMs;
}

void StreamTracker::touch(QHash<QString, qint64>& table, const QString& key) {
    if (!key.isEmpty())
        table.insert(key, m_clock());
}

bool StreamTracker::notePlaylist(const QString& address, StreamKind kind, const QString& page) {
    const bool repeated =
        recent(m_playlists, address, kRepeatWindowMs) || recent(m_parts, address, kSegmentWindowMs);
    m_kinds.insert(address, kind);
    touch(m_playlists, address);
    touch(m_hosts, hostOf(address));
    touch(m_pages, page);
    // A player keeps fetching the variant it plays: the variant stays known while it does.
    if (m_parts.contains(address))
        touch(m_parts, address);
    // After the additions, so that no table is left one above its bound.
    prune();
    return !repeated;
}

StreamKind StreamTracker::kindOf(const QString& address) const {
    const auto it = m_kinds.constFind(address);
    return it != m_kinds.constEnd() ? it.value() : streamKindOfAddress(address);
}

bool StreamTracker::suppressesSegment(const QString& address, const QString& page) const {
    if (recent(m_parts, address, kSegmentWindowMs))
        return true;
    const QString host = hostOf(address);
    if (!host.isEmpty() && recent(m_hosts, host, kSegmentWindowMs))
        return true;
    return !page.isEmpty() && recent(m_pages, page, kSegmentWindowMs);
}

bool StreamTracker::isPartOfKnownStream(const QString& address) const {
    return recent(m_parts, address, kSegmentWindowMs);
}

void StreamTracker::setInfo(const QString& address, const StreamInfo& info) {
    prune();
    m_infos.insert(address, info);
    if (!m_kinds.contains(address))
        m_kinds.insert(address, info.kind);
    for (const StreamVariant& variant : info.variants) {
        if (variant.url != address)
            touch(m_parts, variant.url);
    }
    const qsizetype segments = std::min(info.segments.size(), kPartsPerPlaylist);
    for (qsizetype i = 0; i < segments; ++i)
        touch(m_parts, info.segments.at(i));
    trim(m_parts, kPartsCapacity);
}

StreamInfo StreamTracker::info(const QString& address) const {
    return m_infos.value(address);
}

void StreamTracker::prune() {
    // Lookups check the age themselves; the sweep only frees memory, so once a second will do.
    const qint64 now = m_clock();
    if (!m_swept || now < m_lastSweep || now - m_lastSweep >= kSweepIntervalMs) {
        m_swept = true;
        m_lastSweep = now;
        for (QHash<QString, qint64>* table : {&m_playlists, &m_hosts, &m_pages, &m_parts}) {
            for (auto it = table->begin(); it != table->end();)
                it = now - it.value() > kSegmentWindowMs ? table->erase(it) : std::next(it);
        }
    }
    trim(m_playlists, kCapacity);
    trim(m_hosts, kCapacity);
    trim(m_pages, kCapacity);
    // Kinds and infos go with their playlists; a job's playlist stays readable while it is
    // recent, and a job started later reads its playlist again through ffmpeg anyway.
    if (m_kinds.size() > kCapacity || m_infos.size() > kCapacity) {
        for (auto it = m_kinds.begin(); it != m_kinds.end();)
            it = m_playlists.contains(it.key()) ? std::next(it) : m_kinds.erase(it);
        for (auto it = m_infos.begin(); it != m_infos.end();)
            it = m_playlists.contains(it.key()) ? std::next(it) : m_infos.erase(it);
    }
}
