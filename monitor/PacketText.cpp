/*
 * Reads the fixed fields of packet texts without ever failing: a forgiving integer reader and a
 * blank trimmer back the port, server and socket-handle accessors, each of which gives 0 or empty
 * on short or malformed text.
 */
#include "monitor/PacketText.h"

#include <limits>

namespace packettext {

qint32 leadingNumber(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c - u'0');
        // At most 10 digits are ever read, so this cannot overflow 64 bits first.
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            return 0;
    }
    // The limit allows 2147483648 while reading so that "-2147483648" fits once negated;
    // "+2147483648" is rejected just below.
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max() || value < std::numeric_limits<qint32>::min())
        return 0;
    return qint32(value);
}

QStringView trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

int port(const QString& cPacket) {
    return leadingNumber(QStringView(cPacket).left(5));
}

QString server(const QString& cPacket) {
    // mid clamps to the text, so a text shorter than 20 characters yields whatever address
    // characters it has.
    return trimBlanks(QStringView(cPacket).mid(5, 15)).toString();
}

qint32 socketHandle(const QString& cPacket) {
    static const auto marker = QLatin1String("socketHandle:");
    // Only the first marker in the text counts.
    const qsizetype at = cPacket.indexOf(marker);
    if (at < 0)
        return 0;
    const qsizetype from = at + marker.size() + 1;
    if (from >= cPacket.size())
        return 0;
    return leadingNumber(QStringView(cPacket).mid(from, 10));
}

} // namespace packettext
