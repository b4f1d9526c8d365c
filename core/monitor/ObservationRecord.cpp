/*
 * Writes and reads the framed observation record. appendFramed checks every bound first and then
 * writes the fields big-endian after a 4-byte size. parse reads them back in the same order
 * through a Cursor that stays failed after its first short read. A parsed record's requestId and
 * payload are views into the caller's buffer, which must outlive the record.
 */
#include "core/monitor/ObservationRecord.h"

#include <arpa/inet.h>
#include <cstring>

namespace observation {
namespace {

// Most significant byte first: 0x0102 is written as 01 then 02.
void put16(std::string& out, uint16_t value) {
    out += char(value >> 8);
    out += char(value & 0xFF);
}

void put32(std::string& out, uint32_t value) {
    // Shifts of 24, 16, 8 and 0 write 0x01020304 as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xFF);
}

// Reads forward through a record; any read past the end makes it fail for good.
class Cursor {
public:
    Cursor(const char* data, size_t size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_size; }

    // take has already moved past the bytes, hence the index m_at - bytes + i; a failed read
    // answers 0. Callers pass 1, 2 or 4, since more than 4 bytes would shift the high ones out.
    uint32_t number(size_t bytes) {
        if (!take(bytes))
            return 0;
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value = (value << 8) | static_cast<unsigned char>(m_data[m_at - bytes + i]);
        return value;
    }
    // A failed read gives an empty view, so later steps see length 0 rather than reading past the
    // end.
    std::string_view bytes(size_t length) {
        if (!take(length))
            return {};
        return std::string_view(m_data + m_at - length, length);
    }

private:
    bool take(size_t length) {
        // Written as length > m_size - m_at so that a huge length cannot wrap the sum; m_at never
        // exceeds m_size, so the subtraction cannot underflow.
        if (!m_ok || length > m_size - m_at) {
            m_ok = false;
            return false;
        }
        m_at += length;
        return true;
    }

    const char* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_ok = true;
};

bool knownSource(uint8_t source) {
    return source == uint8_t(Source::Capture) || source == uint8_t(Source::Bridge);
}

} // namespace

void Record::setAddress(const void* bytes, size_t length) {
    addressLength = (length == 4 || length == 16) ? uint8_t(length) : 0;
    if (addressLength)
        std::memcpy(address.data(), bytes, addressLength);
}

std::string Record::addressText() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    // Family 0 for an unknown address yields an empty text without calling inet_ntop.
    const int family = addressLength == 4 ? AF_INET : addressLength == 16 ? AF_INET6 : 0;
    if (!family || !inet_ntop(family, address.data(), buffer, sizeof buffer))
        return {};
    return buffer;
}

bool appendFramed(std::string& out, const Record& record) {
    // All bounds are checked before anything is written, so a refused record leaves out unchanged;
    // the id limit of 255 matches its one length byte.
    if (!knownSource(uint8_t(record.source)) ||
        (record.addressLength != 0 && record.addressLength != 4 && record.addressLength != 16) ||
        record.requestId.size() > kMaxRequestId || record.payload.size() > kMaxPayload)
        return false;
    // The size excludes the 4-byte frame length: an IPv4 record with a 10-byte id and a 100-byte
    // payload is 14 + 4 + 10 + 100 = 128.
    const size_t size =
        kRecordOverhead + record.addressLength + record.requestId.size() + record.payload.size();
    out.reserve(out.size() + 4 + size);
    put32(out, uint32_t(size));
    out += char(kVersion);
    out += char(record.source);
    put16(out, record.port);
    // The signed handle is written through uint32_t, so -1 goes out as FF FF FF FF and parse's
    // int32_t cast turns it back into -1.
    put32(out, uint32_t(record.connection));
    out += char(record.addressLength);
    out.append(reinterpret_cast<const char*>(record.address.data()), record.addressLength);
    out += char(record.requestId.size());
    out += record.requestId;
    put32(out, uint32_t(record.payload.size()));
    out += record.payload;
    return true;
}

std::optional<Record> parse(const char* data, size_t size) {
    Cursor in(data, size);
    // A short read gives 0, which is not kVersion, so an empty record is refused here.
    if (in.number(1) != kVersion)
        return std::nullopt;
    const uint32_t source = in.number(1);
    if (!knownSource(uint8_t(source)))
        return std::nullopt;
    Record record;
    record.source = Source(source);
    record.port = uint16_t(in.number(2));
    record.connection = int32_t(in.number(4));
    const uint32_t addressLength = in.number(1);
    if (addressLength != 0 && addressLength != 4 && addressLength != 16)
        return std::nullopt;
    // If this read fails, the empty view leaves the address unknown, and the final ok() check
    // still refuses the record.
    const std::string_view address = in.bytes(addressLength);
    record.setAddress(address.data(), address.size());
    // The id length is a single byte, so any id up to 255 bytes passes without a further check.
    record.requestId = in.bytes(in.number(1));
    const uint32_t payloadLength = in.number(4);
    // Checked before the read, so an over-large length is refused even when the data holds that
    // many bytes.
    if (payloadLength > kMaxPayload)
        return std::nullopt;
    record.payload = in.bytes(payloadLength);
    // atEnd refuses trailing bytes, so the field lengths must add up to exactly the frame size.
    if (!in.ok() || !in.atEnd())
        return std::nullopt;
    return record;
}

} // namespace observation
