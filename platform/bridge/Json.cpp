/*
 * Parses one JSON text into a JsonValue tree by recursive descent, using a Reader that holds the
 * text and a cursor which every step moves forward. document() calls value(), which looks at the
 * next byte and hands off to object, array, string, a literal or number. Containers recurse with
 * the depth raised by one. Each routine returns false at the first error, and parseJson then drops
 * the partly filled value. member() and text() look up object members afterwards.
 */
#include "Json.h"

#include <cstdint>
#include <cstdlib>

namespace bridge {
namespace {

// The root value is at depth 0 and value() refuses a depth above this, so a value inside 64
// enclosing containers is still read and one inside 65 fails.
constexpr int kMaxDepth = 64;

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool document(JsonValue& out) {
        skipSpace();
        if (!value(out, 0))
            return false;
        skipSpace();
        // The value plus trailing white space must use up the whole text: "1 2" or "{}x" fails
        // here even though a value was read.
        return m_at == m_text.size();
    }

private:
    bool atEnd() const { return m_at >= m_text.size(); }
    // At the end peek gives '\0', so callers can compare without bounds checks; '\0' starts no
    // token, so value() sends it to number(), which fails.
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }

    void skipSpace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    bool literal(std::string_view word) {
        // substr clamps at the end of the text, so a cut-off word such as "tru" compares unequal
        // instead of reading past it.
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    bool value(JsonValue& out, int depth) {
        if (depth > kMaxDepth)
            return false;
        switch (peek()) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"':
            // The kind is set before parsing, so on failure the value may already be marked as a
            // string, bool or null; parseJson throws it away then.
            out.kind = JsonValue::Kind::String;
            return string(out.string);
        case 't':
            out.kind = JsonValue::Kind::Bool;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.kind = JsonValue::Kind::Bool;
            out.boolean = false;
            return literal("false");
        case 'n':
            out.kind = JsonValue::Kind::Null;
            return literal("null");
        default:
            return number(out);
        }
    }

    bool object(JsonValue& out, int depth) {
        out.kind = JsonValue::Kind::Object;
        ++m_at; // {
        skipSpace();
        if (peek() == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            skipSpace();
            std::string key;
            // Keys go through the same string routine, so escapes and UTF-8 checks apply to them
            // too.
            if (peek() != '"' || !string(key))
                return false;
            skipSpace();
            if (peek() != ':')
                return false;
            ++m_at;
            skipSpace();
            JsonValue member;
            if (!value(member, depth + 1))
                return false;
            // A repeated key replaces the earlier value, so {"a":1,"a":2} keeps 2.
            out.object[key] = std::move(member);
            skipSpace();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() != '}')
                return false;
            ++m_at;
            return true;
        }
    }

    bool array(JsonValue& out, int depth) {
        out.kind = JsonValue::Kind::Array;
        ++m_at; // [
        skipSpace();
        // The empty case is handled before the loop, so "[]" is accepted, while "[1,]" fails
        // because value() finds ']' after the comma.
        if (peek() == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            skipSpace();
            JsonValue element;
            if (!value(element, depth + 1))
                return false;
            out.array.push_back(std::move(element));
            skipSpace();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() != ']')
                return false;
            ++m_at;
            return true;
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool digits() {
        const size_t start = m_at;
        while (!atEnd() && isDigit(peek()))
            ++m_at;
        return m_at > start;
    }

    bool number(JsonValue& out) {
        const size_t start = m_at;
        if (peek() == '-')
            ++m_at;
        // A leading 0 takes no further digits, so "[0123]" fails when the array finds '1' where it
        // wants ',' or ']'.
        if (peek() == '0')
            ++m_at; // no leading zeros
        else if (!digits())
            return false;
        if (peek() == '.') {
            ++m_at;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_at;
            if (peek() == '+' || peek() == '-')
                ++m_at;
            if (!digits())
                return false;
        }
        out.kind = JsonValue::Kind::Number;
        // The text is copied because the string_view has no terminating NUL; the grammar was
        // already checked above, so strtod reads exactly this token.
        out.number = std::strtod(std::string(m_text.substr(start, m_at - start)).c_str(), nullptr);
        return true;
    }

    bool hex4(uint32_t& out) {
        if (m_text.size() - m_at < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            // Each hex digit shifts in four bits: "00e9" gives 0x00E9.
            const char c = m_text[m_at++];
            out <<= 4;
            if (isDigit(c))
                out |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    static void appendUtf8(std::string& out, uint32_t code) {
        // Standard UTF-8 encoding: U+00E9 becomes 0xC3 0xA9, and U+20AC becomes 0xE2 0x82 0xAC.
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    bool escape(std::string& out) {
        if (atEnd())
            return false;
        const char c = m_text[m_at++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        uint32_t code = 0;
        if (!hex4(code))
            return false;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return false; // a low surrogate without its high one
        if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, code);
        return true;
    }

    // One UTF-8 sequence, checked: no overlong forms, no surrogates, nothing above U+10FFFF.
    bool utf8(std::string& out) {
        // Called only from string(), with m_at on a byte of 0x80 or above. Leads 0x80 to 0xC1
        // (stray continuation bytes and the overlong C0 and C1) and 0xF5 upward are refused here.
        const auto lead = static_cast<unsigned char>(m_text[m_at]);
        int length = 0;
        uint32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (m_text.size() - m_at < size_t(length))
            return false;
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(m_text[m_at + size_t(i)]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Three-byte and four-byte forms can still be overlong or out of range: E0 80 80 decodes
        // to 0 and is refused, and ED A0 80 decodes to 0xD800, a surrogate, and is refused.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        // The checked bytes are copied unchanged, not re-encoded from code.
        out.append(m_text.substr(m_at, size_t(length)));
        m_at += size_t(length);
        return true;
    }

    bool string(std::string& out) {
        ++m_at; // "
        while (!atEnd()) {
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            // Raw bytes below 0x20, such as a literal newline, end the parse; only their escaped
            // forms are accepted.
            if (c < 0x20)
                return false; // control characters must be escaped
            if (c == '\\') {
                ++m_at;
                if (!escape(out))
                    return false;
            } else if (c < 0x80) {
                out += char(c);
                ++m_at;
            } else if (!utf8(out)) {
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

} // namespace

const JsonValue* JsonValue::member(const std::string& name) const {
    if (kind != Kind::Object)
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &it->second;
}

std::string JsonValue::text(const std::string& name) const {
    const JsonValue* value = member(name);
    // Gives an empty string alike for a missing member, a non-string member or an empty string, so
    // callers cannot tell these apart.
    return value && value->isString() ? value->string : std::string();
}

std::optional<JsonValue> parseJson(std::string_view text) {
    JsonValue value;
    Reader reader(text);
    if (!reader.document(value))
        return std::nullopt;
    return value;
}

} // namespace bridge
