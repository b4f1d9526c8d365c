// Fuzz target for the browser bridge's JSON reader and observation record builder.
//
// Links: vm_bridge_core (no Qt). Each input is read twice: as a whole message, and split at the
// bytes FF FE into an address, a header name, a header value and a page address that are set into
// a well-formed message, so that the text builder is reached without the fuzzer having to find
// JSON first. Whatever comes in, a record must read back as the bridge's, its HTTP head stay
// within its bound and hold no line break that is not a header line's end: a stray one would let
// the browser's data make headers of its own.

#include "BridgeText.h"
#include "Json.h"

#include "core/monitor/ObservationRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string jsonString(std::string_view raw) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\') {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void check(const std::string& json) {
    const std::optional<bridge::JsonValue> value = bridge::parseJson(json);
    if (!value)
        return;
    bridge::HandleMap handles(bridge::kFirstHandle);
    const std::optional<std::string> frame = bridge::observationFor(*value, handles);
    if (!frame)
        return;
    if (frame->size() < 4)
        std::abort();
    const std::optional<observation::Record> record =
        observation::parse(frame->data() + 4, frame->size() - 4);
    if (!record || record->source != observation::Source::Bridge ||
        record->connection < bridge::kFirstHandle || record->requestId.empty())
        std::abort();
    const std::string_view* text = &record->payload;
    if (text->size() > bridge::kMaxText)
        std::abort();
    for (size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        const bool lineEnd = c == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n';
        const bool afterLineEnd = c == '\n' && i > 0 && (*text)[i - 1] == '\r';
        if ((c == '\r' && !lineEnd) || (c == '\n' && !afterLineEnd))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(std::string(input));

    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at = input.find("\xff\xfe"); at != std::string_view::npos && parts.size() < 3;
         at = input.find("\xff\xfe", start)) {
        parts.push_back(input.substr(start, at - start));
        start = at + 2;
    }
    parts.push_back(input.substr(start));
    parts.resize(4);
    for (const char* kind : {"request", "redirect", "response"}) {
        check(std::string("{\"kind\":\"") + kind +
              "\",\"requestId\":\"1\",\"url\":" + jsonString(parts[0]) +
              ",\"redirectUrl\":" + jsonString(parts[0]) + ",\"tabUrl\":" + jsonString(parts[3]) +
              ",\"headers\":[{\"name\":" + jsonString(parts[1]) +
              ",\"value\":" + jsonString(parts[2]) + "}]}");
    }
    return 0;
}
