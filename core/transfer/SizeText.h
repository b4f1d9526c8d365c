#pragma once

#include "core/transfer/ByteCount.h"

#include <QString>

// The texts in which sizes, rates and percentages are shown. Numbers use the locale's decimal
// separator.

// bytes / 1024 / 1024 with two decimals, then "MB" (5242880 bytes: "5.00MB").
QString sizeText(ByteCount bytes);
// "File Size:" + sizeText, or "File Size:unknown" for an unknown size.
QString fileSizeText(ByteCount bytes);
// Whole percent, rounded, with "%" ("13%"); an empty text when total is not positive.
QString percentText(ByteCount received, ByteCount total);
// Bytes per millisecond, shown as they are with "KB/S".
QString speedText(qint32 speed);
// "Disk Space:" + gigabytes cut (not rounded) to at most two decimals + "GB" (12.3456: "12.34GB").
QString diskSpaceText(double gigabytes);
// Shown where there is nothing to show (an idle speed, a conversion job's address).
inline QString nothingText() {
    return QStringLiteral(" - ");
}
