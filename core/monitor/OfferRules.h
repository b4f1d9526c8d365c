#pragma once

#include "core/transfer/ByteCount.h"

#include <QHash>
#include <QString>
#include <QTime>

#include <deque>
#include <functional>

// What was offered lately. An address, or a size (the same file under another address, as a
// signed address is), offered within the repeat window is not offered again, whatever was
// offered in between; a repeat seen within the window keeps it remembered, so detections that
// keep coming stay suppressed. At most kCapacity addresses and sizes each; the oldest go first.
class RecentOffers {
public:
    using Clock = std::function<qint64()>; // milliseconds from any fixed origin

    static constexpr qint64 kWindowMs = 8000;
    static constexpr qsizetype kCapacity = 1000;

    explicit RecentOffers(Clock clock = {});

    // True when the address or the size was offered within the window; else remembers both.
    bool SuppressRepeat(const QString& address, ByteCount size);
    void clear();
    qsizetype addressCount() const { return m_addresses.size(); }
    qsizetype sizeCount() const { return m_sizes.size(); }

private:
    template <typename Key>
    bool recent(QHash<Key, qint64>& table, const Key& key, qint64 now) const;
    template <typename Key>
    void remember(QHash<Key, qint64>& table, std::deque<Key>& order, const Key& key, qint64 now);

    Clock m_clock;
    QHash<QString, qint64> m_addresses; // -> last offered or seen again
    std::deque<QString> m_addressOrder; // oldest first
    QHash<qint64, qint64> m_sizes;      // raw byte count -> last offered or seen again
    std::deque<qint64> m_sizeOrder;
};

// Smallest size worth offering: with the advertising filter on, `seconds` of play at a typical
// byte rate (7168 bytes/s for an address whose path ends in mp3 or wma, 59733 for anything else,
// the query aside); with it
// off, a flat 204800 bytes.
ByteCount minimumOfferSize(const QString& strURL, bool advertisingFilter, double seconds);

// Decides whether a probed size is offered: sizes at or below the minimum are dropped (an
// unknown size, −1, never is), and so are repeats of what was offered lately (`recent`), where an
// offered address and size are remembered.
bool JudgeFileSize(ByteCount FileSize, const QString& strURL, bool advertisingFilter,
                   double seconds, RecentOffers& recent);

// The file name, extension and format proposed for a detected address.
struct NameProposal {
    QString fileName;  // without extension, site prefix included
    QString extension; // without dot; the name box's tag
    // "Original Format(No Conversion)(*.<extension>)", set as the format and inserted first;
    // empty when the derived name had no extension.
    QString originalFormat;
    bool audioOnly = false; // the path ends in .mp3 or .wma: offer the audio formats only
};

// `derivedName` is FileNameFromURL of the address (empty when no name could be derived); `now`
// names the file when there is no derived name.
NameProposal proposeName(const QString& address, const QString& derivedName,
                         const QTime& now = QTime::currentTime());

// "Original Format(No Conversion)(*.<extension>)"
QString originalFormatText(const QString& extension);
