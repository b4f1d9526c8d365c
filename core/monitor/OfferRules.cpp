/*
 * Decides which probed sizes are offered and proposes a file name. RecentOffers keeps a table by
 * address and one by raw byte count, each stamped with a clock time, plus deques in
 * first-insertion order that choose what is evicted. JudgeFileSize applies minimumOfferSize before
 * SuppressRepeat, so sizes too small are never remembered.
 */
#include "core/monitor/OfferRules.h"

#include "core/monitor/FileNameFromURL.h"
#include "core/settings/Naming.h"

#include <chrono>

RecentOffers::RecentOffers(Clock clock)
    : m_clock(clock ? std::move(clock) : [] {
          return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
      }) {}

// A key is recent while less than kWindowMs has passed since its stamp, and a hit restamps it, so
// a key seen at 0 and again at 7000 is still suppressed at 14000.
template <typename Key>
bool RecentOffers::recent(QHash<Key, qint64>& table, const Key& key, qint64 now) const {
    const auto it = table.find(key);
    if (it == table.end() || now - it.value() >= kWindowMs)
        return false;
    it.value() = now;
    return true;
}

template <typename Key>
void RecentOffers::remember(QHash<Key, qint64>& table, std::deque<Key>& order, const Key& key,
                            qint64 now) {
    const auto it = table.find(key);
    if (it != table.end()) {
        it.value() = now; // keeps its place in the order
        return;
    }
    // At kCapacity the front of the deque, the key inserted first, leaves both containers, so the
    // table and its deque stay the same size.
    if (qsizetype(order.size()) >= kCapacity) {
        table.remove(order.front());
        order.pop_front();
    }
    table.insert(key, now);
    order.push_back(key);
}

bool RecentOffers::SuppressRepeat(const QString& address, ByteCount size) {
    const qint64 now = m_clock();
    // Both are looked at, so that both stay remembered while repeats come.
    const bool addressRepeat = recent(m_addresses, address, now);
    const bool sizeRepeat = recent(m_sizes, size.raw(), now);
    // Nothing new is remembered for a repeat: an address B that brings an already offered size is
    // suppressed, and B itself is not stored.
    if (addressRepeat || sizeRepeat)
        return true;
    remember(m_addresses, m_addressOrder, address, now);
    remember(m_sizes, m_sizeOrder, size.raw(), now);
    return false;
}

void RecentOffers::clear() {
    m_addresses.clear();
    m_addressOrder.clear();
    m_sizes.clear();
    m_sizeOrder.clear();
}

ByteCount minimumOfferSize(const QString& strURL, bool advertisingFilter, double seconds) {
    if (!advertisingFilter)
        return ByteCount::fromBytes(204800);
    const QString ext = ExtensionOf(PathOfAddress(strURL));
    // With the filter on and seconds at 10, an mp3 address needs more than 71680 bytes and any
    // other address more than 597330.
    const qint64 byteRate =
        (ext == QLatin1String("mp3") || ext == QLatin1String("wma")) ? 7168 : 59733;
    return ByteCount::fromDouble(seconds * double(byteRate));
}

bool JudgeFileSize(ByteCount FileSize, const QString& strURL, bool advertisingFilter,
                   double seconds, RecentOffers& recent) {
    // A size equal to the minimum is dropped; an unknown size skips this test but still goes
    // through the repeat check.
    if (FileSize <= minimumOfferSize(strURL, advertisingFilter, seconds) && !FileSize.isUnknown())
        return false;
    return !recent.SuppressRepeat(strURL, FileSize);
}

QString originalFormatText(const QString& extension) {
    return QStringLiteral("Original Format(No Conversion)(*.") + extension + QLatin1Char(')');
}

NameProposal proposeName(const QString& address, const QString& derivedName, const QTime& now) {
    NameProposal p;
    const QString tail = PathOfAddress(address).right(4).toLower();
    p.audioOnly = tail == QLatin1String(".mp3") || tail == QLatin1String(".wma");
    if (!derivedName.isEmpty()) {
        // Only the end of a long name is kept, so a proposal stays short.
        p.fileName = NameBeforeDot(derivedName.right(10));
        p.extension = ExtensionOf(derivedName);
        if (!p.extension.isEmpty())
            p.originalFormat = originalFormatText(p.extension);
    } else {
        // At 14:05:09 the name is "140509", with extension flv.
        p.fileName = now.toString(QStringLiteral("HHmmss"));
        p.extension = QStringLiteral("flv");
        p.originalFormat = originalFormatText(p.extension);
    }
    p.fileName = SiteNameFromURL(address) + QLatin1Char('_') + p.fileName;
    return p;
}
