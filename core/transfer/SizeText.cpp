#include "core/transfer/SizeText.h"

#include <cmath>

// The texts are one fixed format, "0.00": a point and no grouping whatever the desktop's locale,
// so sizes read the same everywhere and stay comparable as text.
QString sizeText(ByteCount bytes) {
    return QString::number(bytes.toDouble() / 1024.0 / 1024.0, 'f', 2) + QStringLiteral("MB");
}

QString fileSizeText(ByteCount bytes) {
    return QStringLiteral("File Size:") +
           (bytes.isUnknown() ? QStringLiteral("unknown") : sizeText(bytes));
}

QString percentText(ByteCount received, ByteCount total) {
    if (total.raw() <= 0)
        return QString();
    const double ratio = double(received.raw()) / double(total.raw());
    return QString::number(std::llround(ratio * 100.0)) + QLatin1Char('%');
}

QString speedText(qint32 speed) {
    return QString::number(speed) + QStringLiteral("KB/S");
}

QString diskSpaceText(double gigabytes) {
    // The small allowance keeps 0.29 from showing as 0.28 through binary representation.
    const double cut = std::trunc(gigabytes * 100.0 + 1e-9) / 100.0;
    QString number = QString::number(cut, 'f', 2);
    const QChar point = QLatin1Char('.');
    if (number.contains(point)) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(1);
    }
    return QStringLiteral("Disk Space:") + number + QStringLiteral("GB");
}
