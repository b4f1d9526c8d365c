#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// A JSON value as the browser sends it. Strings hold UTF-8; numbers are doubles.
class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object; // a repeated key keeps its last value

    bool isString() const { return kind == Kind::String; }
    bool isArray() const { return kind == Kind::Array; }
    bool isObject() const { return kind == Kind::Object; }
    bool isNumber() const { return kind == Kind::Number; }

    // The member of an object, or nullptr when this is no object or has no such member.
    const JsonValue* member(const std::string& name) const;
    // The member's text when it is a string, else empty.
    std::string text(const std::string& name) const;
};

// Reads one JSON text strictly (RFC 8259): one value with nothing but white space around it,
// valid UTF-8, no trailing commas, no comments, nesting at most 64 deep. Nothing on any error.
std::optional<JsonValue> parseJson(std::string_view text);

} // namespace bridge
