/*
 * Cuts a file of known length into byte ranges. Free connections are then given parts nobody is
 * fetching, or the upper half of the busy part with the most bytes left. Parts are found by a
 * linear search on id; ids come from m_nextId and are not reused within a planner. Parts stay
 * ordered by begin: the resume constructor sorts them, and take inserts each new upper half right
 * after the part it was cut from.
 */
#include "core/transfer/RangePlanner.h"

#include <algorithm>

RangePlanner::RangePlanner(qint64 length, int connections) : m_length(std::max<qint64>(length, 0)) {
    if (m_length == 0)
        return;
    // Parts of at least MinPart each, so that a small file is not cut into crumbs.
    const qint64 most = std::max<qint64>(1, m_length / MinPart);
    // A connection count of zero or less still yields one part.
    const qint64 count = std::clamp<qint64>(connections, 1, most);
    const qint64 size = m_length / count;
    qint64 begin = 0;
    for (qint64 i = 0; i < count; ++i) {
        Part p;
        p.id = m_nextId++;
        p.begin = begin;
        p.end = i + 1 == count ? m_length : begin + size;
        m_parts << p;
        begin = p.end;
    }
}

// No connection survives a resume, so every part is inactive. Ids are renumbered from 1, and done
// is clamped into the part's size.
RangePlanner::RangePlanner(const QList<Part>& parts) : m_parts(parts) {
    std::sort(m_parts.begin(), m_parts.end(),
              [](const Part& a, const Part& b) { return a.begin < b.begin; });
    for (Part& p : m_parts) {
        p.active = false;
        p.done = std::clamp<qint64>(p.done, 0, p.end - p.begin);
        p.id = m_nextId++;
        m_length = std::max(m_length, p.end);
    }
}

const RangePlanner::Part* RangePlanner::part(int id) const {
    for (const Part& p : m_parts) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

std::optional<int> RangePlanner::take() {
    for (Part& p : m_parts) {
        if (!p.active && p.left() > 0) {
            p.active = true;
            return p.id;
        }
    }
    auto victim = m_parts.end();
    for (auto it = m_parts.begin(); it != m_parts.end(); ++it) {
        if (it->active && (victim == m_parts.end() || it->left() > victim->left()))
            victim = it;
    }
    // Example: a victim [0, 8 MiB) with 2 MiB done has 6 MiB left. The upper half starts at 2 + 3
    // = 5 MiB, so the victim keeps [0, 5 MiB) and the new part gets [5, 8 MiB). Requiring twice
    // MinPart keeps both halves at least MinPart.
    if (victim == m_parts.end() || victim->left() < 2 * MinPart)
        return std::nullopt;
    Part upper;
    upper.id = m_nextId++;
    upper.begin = victim->next() + victim->left() / 2;
    upper.end = victim->end;
    upper.active = true;
    victim->end = upper.begin;
    m_parts.insert(victim + 1, upper);
    return upper.id;
}

qint64 RangePlanner::received(int id, qint64 bytes) {
    for (Part& p : m_parts) {
        if (p.id == id) {
            // Bytes past the part's end are not counted, such as those a connection reads after a
            // split lowered its end.
            const qint64 counted = std::clamp<qint64>(bytes, 0, p.left());
            p.done += counted;
            return counted;
        }
    }
    return 0;
}

// Done is kept, so whoever takes the part next continues from next(); an unknown id changes
// nothing.
void RangePlanner::release(int id) {
    for (Part& p : m_parts) {
        if (p.id == id)
            p.active = false;
    }
}

qint64 RangePlanner::doneBytes() const {
    qint64 sum = 0;
    for (const Part& p : m_parts)
        sum += p.done;
    return sum;
}

int RangePlanner::activeCount() const {
    return int(
        std::count_if(m_parts.begin(), m_parts.end(), [](const Part& p) { return p.active; }));
}
