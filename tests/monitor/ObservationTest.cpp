// The record the capture helper and the bridge send, and the observation the program reads of it.
#include "core/monitor/Observation.h"
#include "core/monitor/ObservationRecord.h"

#include "tests/monitor/PrintQString.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace {

observation::Record bridgeRecord() {
    observation::Record record;
    record.source = observation::Source::Bridge;
    record.port = 8443;
    in6_addr address{};
    inet_pton(AF_INET6, "2001:db8:85a3::8a2e:370:7334", &address);
    record.setAddress(&address, sizeof address);
    record.connection = 2000000001;
    record.requestId = "7.12";
    // The explicit length of 28 keeps the bytes after the embedded NUL; a view built from the
    // literal alone would stop after "a".
    record.payload = std::string_view("HTTP/1.1 200\r\nX-A: a\0b\4c\r\n\r\n", 28);
    return record;
}

// The record's bytes, without the frame's length.
std::string body(const observation::Record& record) {
    // appendFramed puts a 4-byte length before the record and substr(4) drops it; the EXPECT here
    // reports a refused record in whichever test called this.
    std::string frame;
    EXPECT_TRUE(observation::appendFramed(frame, record));
    return frame.substr(4);
}

// The explicit size keeps embedded NUL bytes that a C-string constructor would cut at.
QByteArray bytes(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

TEST(Observation, ReadsWhatEitherHelperWrites) {
    std::string frame;
    ASSERT_TRUE(observation::appendFramed(frame, bridgeRecord()));
    // The frame's length is the record's, in network byte order.
    ASSERT_GE(frame.size(), 4u);
    // Only the low byte is compared. The body is 62 bytes: the payload length field starts at 30
    // and takes four bytes, then come the 28 payload bytes. So the three high bytes are zero.
    EXPECT_EQ(frame.substr(0, 4), std::string("\0\0\0", 3) + char(frame.size() - 4));

    const std::optional<Observation> seen = Observation::fromRecord(bytes(frame.substr(4)));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->source, Observation::Source::Bridge);
    EXPECT_EQ(seen->port, 8443);
    EXPECT_EQ(seen->server, QStringLiteral("2001:db8:85a3::8a2e:370:7334"));
    EXPECT_EQ(seen->handle, 2000000001);
    EXPECT_EQ(seen->requestId, QStringLiteral("7.12"));
    // Bytes 0 and 4 are shown as dots, every other byte as the character of its value.
    EXPECT_EQ(seen->text, QStringLiteral("HTTP/1.1 200\r\nX-A: a.b.c\r\n\r\n"));

    // The source is left as constructed and the observation reports Capture for it; no request id
    // is set either.
    observation::Record captured;
    captured.port = 80;
    const uint8_t v4[] = {10, 0, 0, 1};
    // A 4-byte address is read as IPv4 and shown in dotted form, where 16 bytes gave the IPv6 form
    // above.
    captured.setAddress(v4, sizeof v4);
    captured.connection = 3;
    // The bytes 0xE9 and 0xFF come out as U+00E9 and U+00FF, one character per byte, not decoded
    // as UTF-8.
    captured.payload = "\xe9\xff";
    const std::optional<Observation> segment = Observation::fromRecord(bytes(body(captured)));
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->source, Observation::Source::Capture);
    EXPECT_EQ(segment->server, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(segment->handle, 3);
    EXPECT_TRUE(segment->requestId.isEmpty());
    EXPECT_EQ(segment->text, QStringLiteral("\u00e9\u00ff"));
}

TEST(Observation, RefusesRecordsItCannotTrust) {
    const std::string good = body(bridgeRecord());
    // Offsets: version 0, source 1, address length 8, request id length 25, payload length 30.
    ASSERT_EQ(good[8], char(16));
    auto with = [&](size_t at, std::string bytes) {
        std::string record = good;
        // Overwrites exactly as many bytes as it is given, so each case keeps the good record's
        // size and changes one field.
        record.replace(at, bytes.size(), bytes);
        return record;
    };
    const struct {
        const char* name;
        std::string record;
    } cases[] = {
        {"empty", std::string()},
        {"a later version", with(0, "\x02")},
        {"version 0", with(0, std::string(1, '\0'))},
        {"an unknown source", with(1, "\x03")},
        {"an address of 5 bytes", with(8, "\x05")},
        {"a payload longer than the frame", with(30, std::string("\0\0\0\x1e", 4))},
        {"a payload beyond the bound", with(30, "\x7f\xff\xff\xff")},
        {"bytes after the payload", good + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the low-level parse and fromRecord must refuse, so the observation layer accepts
        // nothing the parser refuses.
        EXPECT_FALSE(observation::parse(c.record.data(), c.record.size()));
        EXPECT_FALSE(Observation::fromRecord(bytes(c.record)));
    }
    // Cut anywhere, a record is refused whole.
    for (size_t size = 0; size < good.size(); ++size)
        EXPECT_FALSE(observation::parse(good.data(), size)) << size;
    // The whole record parses, so each refusal in the loop comes from the cut alone.
    EXPECT_TRUE(observation::parse(good.data(), good.size()));
}

TEST(Observation, WritesNoRecordBeyondItsBounds) {
    const std::string longId(observation::kMaxRequestId + 1, '1');
    const std::string longPayload(observation::kMaxPayload + 1, 'x');
    observation::Record record = bridgeRecord();
    // A refused record must leave what the frame already holds untouched, as the check after both
    // attempts shows.
    std::string frame = "kept";
    record.requestId = longId;
    EXPECT_FALSE(observation::appendFramed(frame, record));
    // Reset so that only the payload is over its bound.
    record = bridgeRecord();
    record.payload = longPayload;
    EXPECT_FALSE(observation::appendFramed(frame, record));
    EXPECT_EQ(frame, "kept");

    // The largest record still fits in one frame of the endpoint.
    record.requestId = std::string_view(longId).substr(1);
    record.payload = std::string_view(longPayload).substr(1);
    ASSERT_TRUE(observation::appendFramed(frame, record));
    // The frame holds "kept", the 4-byte length and the body, so subtracting 8 gives the body's
    // size, which must fit in 1 MiB.
    EXPECT_LE(frame.size() - 4 - 4, size_t(1024 * 1024));
    EXPECT_TRUE(Observation::fromRecord(bytes(frame.substr(8))));
}
