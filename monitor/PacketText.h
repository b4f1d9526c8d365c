#pragma once

#include <QString>

// Reading the fixed fields of a packet text: characters 1-5 the remote port (blank-padded),
// 6-20 the remote address (blank-padded), and somewhere the marker "socketHandle:" with the
// socket handle. Short or malformed texts give 0 or empty values, never an error.
namespace packettext {

// The leading number of the text as a whole number: blanks before it are skipped, an optional
// sign is taken, reading stops at the first character that is not a digit. 0 when there is no
// number or it does not fit in 32 bits.
qint32 leadingNumber(QStringView text);

// The text without blanks at either end; other white space (line breaks) stays.
QStringView trimBlanks(QStringView text);

int port(const QString& cPacket);
QString server(const QString& cPacket);
// The number in the 10 characters that begin with the second character after the marker's
// colon; 0 when the marker is absent or no number stands there.
qint32 socketHandle(const QString& cPacket);

} // namespace packettext
