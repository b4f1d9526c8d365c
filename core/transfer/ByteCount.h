#pragma once

#include <QtGlobal>

#include <cmath>

// A byte count as a signed 64-bit fixed-point number with four decimals. HTTP counts are whole
// bytes; the RTMP tool reports kilobytes with a fraction, which is why fractions exist at all.
// −1 means "size not known" (an RTMP stream).
class ByteCount {
public:
    static constexpr qint64 Scale = 10000;

    constexpr ByteCount() = default;
    static constexpr ByteCount fromRaw(qint64 tenThousandths) { return ByteCount(tenThousandths); }
    static constexpr ByteCount fromBytes(qint64 bytes) { return ByteCount(bytes * Scale); }
    // Rounds to four decimals, halves to even (the default floating-point rounding mode).
    static ByteCount fromDouble(double value) {
        return ByteCount(static_cast<qint64>(std::nearbyint(value * double(Scale))));
    }
    static constexpr ByteCount unknown() { return fromBytes(-1); }

    constexpr qint64 raw() const { return m_raw; }
    constexpr double toDouble() const { return double(m_raw) / double(Scale); }
    // Truncated toward zero.
    constexpr qint64 wholeBytes() const { return m_raw / Scale; }
    constexpr bool isUnknown() const { return m_raw == -Scale; }

    constexpr auto operator<=>(const ByteCount&) const = default;
    constexpr ByteCount operator+(ByteCount o) const { return ByteCount(m_raw + o.m_raw); }
    constexpr ByteCount operator-(ByteCount o) const { return ByteCount(m_raw - o.m_raw); }
    constexpr ByteCount& operator+=(ByteCount o) {
        m_raw += o.m_raw;
        return *this;
    }

private:
    constexpr explicit ByteCount(qint64 raw) : m_raw(raw) {}
    qint64 m_raw = 0;
};
