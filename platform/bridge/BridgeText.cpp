/*
 * Converts browser messages, JSON objects with a kind, url and headers, into framed observation
 * records carrying an HTTP-like text. parseAddress validates and normalizes an http or https
 * address, and headersOf filters the browser's headers. observationFor builds the request,
 * redirect or response text within kMaxText, attaches the server endpoint and a connection handle
 * from HandleMap, and frames the record. One HandleMap must persist across messages so that a
 * repeated request id keeps its handle.
 */
#include "BridgeText.h"

#include "PacketText.h"

#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace bridge {
namespace {

// ASCII only; other bytes, including UTF-8, pass unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = lower(c);
    return text;
}

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Percent-encodes what a request line cannot carry as it is.
std::string encodeTarget(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: a space becomes %20 and byte 0xC3 becomes %C3; '%' itself stays, so existing
        // escapes are not doubled.
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

bool validHostName(const std::string& host) {
    if (host.empty())
        return false;
    for (char c : host) {
        if (!isAlnum(c) && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

bool validIpv6Literal(const std::string& literal) {
    // "[" address "]"; the address itself is checked by the system's parser.
    if (literal.size() < 3 || literal.front() != '[' || literal.back() != ']')
        return false;
    in6_addr address{};
    // inet_pton returns 1 only for a well-formed address; 0 and -1 both reject.
    return inet_pton(AF_INET6, literal.substr(1, literal.size() - 2).c_str(), &address) == 1;
}

// Token characters of a header name.
bool validHeaderName(const std::string& name) {
    static const std::string extra = "!#$%&'*+-.^_`|~";
    if (name.empty())
        return false;
    for (char c : name) {
        if (!isAlnum(c) && extra.find(c) == std::string::npos)
            return false;
    }
    return true;
}

bool validHeaderValue(const std::string& value) {
    // A carriage return, line feed or NUL would break the line structure of the text.
    return value.find_first_of("\r\n", 0, 2) == std::string::npos &&
           value.find('\0') == std::string::npos;
}

// A single-line text: no line breaks that could start a header of their own.
bool singleLine(const std::string& text) {
    return validHeaderValue(text);
}

struct Header {
    std::string name;
    std::string value;
};

// The usable headers of a message, in the browser's order, without the ones never written and
// without those the text writes itself.
std::vector<Header> headersOf(const JsonValue& message, const std::vector<std::string>& own) {
    std::vector<Header> out;
    // A missing or non-array headers member yields no headers.
    const JsonValue* list = message.member("headers");
    if (!list || !list->isArray())
        return out;
    for (const JsonValue& entry : list->array) {
        const JsonValue* name = entry.member("name");
        const JsonValue* value = entry.member("value");
        // Values the browser could not give as text (binaryValue) are left out.
        if (!name || !name->isString() || !value || !value->isString())
            continue;
        if (!validHeaderName(name->string) || !validHeaderValue(value->string))
            continue;
        const std::string key = lowerCase(name->string);
        if (key == "authorization" || key == "proxy-authorization")
            continue; // credentials never leave the browser
        bool written = false;
        // own holds lower-case names and is compared against the lower-cased key.
        for (const std::string& ownName : own)
            written = written || key == ownName;
        if (written)
            continue;
        // usualHeaderName gives all-lowercase names their conventional capitals.
        out.push_back({usualHeaderName(name->string), value->string});
    }
    return out;
}

capture::Endpoint serverEndpoint(const std::string& ip, uint16_t port) {
    capture::Endpoint endpoint;
    endpoint.port = port;
    std::string address = ip;
    // The brackets of an IPv6 literal are stripped before parsing.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    if (inet_pton(AF_INET, address.c_str(), endpoint.address) == 1)
        endpoint.family = AF_INET;
    else if (inet_pton(AF_INET6, address.c_str(), endpoint.address) == 1)
        endpoint.family = AF_INET6;
    // Otherwise no family: the address field stays blank.
    return endpoint;
}

std::string statusLineOf(const JsonValue& message, const char* fallback) {
    const std::string line = message.text("statusLine");
    // A statusLine is used as it is only if it starts with HTTP/, fits in 200 characters and has
    // no line break or NUL; otherwise a statusCode of 100-999 gives, for example, "HTTP/1.1 404",
    // and else the fallback is used.
    if (line.rfind("HTTP/", 0) == 0 && line.size() <= 200 && singleLine(line))
        return line;
    const JsonValue* code = message.member("statusCode");
    if (code && code->isNumber() && code->number >= 100 && code->number <= 999)
        return "HTTP/1.1 " + std::to_string(int(code->number));
    return fallback;
}

} // namespace

std::optional<Address> parseAddress(const std::string& url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    Address address;
    // Only http and https are accepted, with the scheme compared case-insensitively.
    address.scheme = lowerCase(url.substr(0, schemeEnd));
    if (address.scheme != "http" && address.scheme != "https")
        return std::nullopt;
    const size_t authorityStart = schemeEnd + 3;
    // The authority ends at the first /, ? or #, or at the end of the text.
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = url.size();
    std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
    // A user name and password in the address are credentials: never passed on.
    const size_t at = authority.rfind('@');
    // rfind makes the last @ count, so a password that contains @ is dropped too.
    if (at != std::string::npos)
        authority = authority.substr(at + 1);

    std::string host = authority;
    std::string port;
    // A bracketed IPv6 host may be followed only by ":port"; "[::1]x" and "[::1]:" are rejected.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::nullopt;
            port = authority.substr(close + 2);
            if (port.empty())
                return std::nullopt;
        }
        if (!validIpv6Literal(host))
            return std::nullopt;
    } else {
        // Example: "example.com:8080" gives host "example.com" and port "8080"; "a:1:2" leaves the
        // port "1:2", which fails the digit test below.
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty())
                return std::nullopt;
        }
        if (!validHostName(host))
            return std::nullopt;
    }
    if (!port.empty()) {
        // The length test runs before stoi, so stoi never sees a long number; "0" and "99999" fail
        // the range test.
        if (!isDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535)
            return std::nullopt;
        address.port = uint16_t(std::stoi(port));
    } else {
        // Without a port the scheme's default is used, but authority stays without one, so the
        // Host line matches the address as written.
        address.port = address.scheme == "https" ? 443 : 80;
    }
    address.authority = port.empty() ? host : host + ":" + port;

    std::string target = url.substr(authorityEnd);
    // The fragment is never sent; an empty or query-only target gets a leading slash, so "?a=1"
    // becomes "/?a=1".
    const size_t fragment = target.find('#');
    if (fragment != std::string::npos)
        target.resize(fragment);
    if (target.empty() || target.front() != '/')
        target.insert(0, "/");
    address.target = encodeTarget(target);
    return address;
}

std::string usualHeaderName(const std::string& name) {
    // A name with any upper-case letter is kept exactly as the browser wrote it.
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            return name;
    }
    static const std::array<std::pair<const char*, const char*>, 7> special = {{
        {"etag", "ETag"},
        {"www-authenticate", "WWW-Authenticate"},
        {"dnt", "DNT"},
        {"te", "TE"},
        {"content-md5", "Content-MD5"},
        {"x-xss-protection", "X-XSS-Protection"},
        {"x-ua-compatible", "X-UA-Compatible"},
    }};
    for (const auto& [from, to] : special) {
        if (name == from)
            return to;
    }
    std::string out = name;
    bool wordStart = true;
    // Example: "content-type" becomes "Content-Type": the first character and each one after a
    // hyphen is raised.
    for (char& c : out) {
        if (wordStart && c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        wordStart = c == '-';
    }
    return out;
}

HandleMap::HandleMap() : HandleMap(kFirstHandle) {
    // The starting handle is drawn at random from kFirstHandle up to one below kLastHandle.
    std::random_device random;
    const uint32_t span = uint32_t(kLastHandle - kFirstHandle);
    m_next = int32_t(uint32_t(kFirstHandle) + random() % span);
}

// A start below kFirstHandle is raised to it.
HandleMap::HandleMap(int32_t first) : m_next(first < kFirstHandle ? kFirstHandle : first) {}

int32_t HandleMap::handleFor(const std::string& requestId) {
    const auto known = m_handles.find(requestId);
    if (known != m_handles.end())
        return known->second;
    const int32_t handle = m_next;
    // Handles wrap from kLastHandle back to kFirstHandle.
    m_next = m_next == kLastHandle ? kFirstHandle : m_next + 1;
    m_handles.emplace(requestId, handle);
    m_order.push_back(requestId);
    // Only the kRemembered most recent ids keep their handle; the oldest is forgotten, and a later
    // message with that id gets a new handle.
    if (m_order.size() > kRemembered) {
        m_handles.erase(m_order.front());
        m_order.pop_front();
    }
    return handle;
}

std::optional<std::string> observationFor(const JsonValue& message, HandleMap& handles) {
    if (!message.isObject())
        return std::nullopt;
    const std::string kind = message.text("kind");
    const JsonValue* method = message.member("method");
    // A message without a method passes; one with any method other than GET is dropped.
    if (method && (!method->isString() || method->string != "GET"))
        return std::nullopt;
    const JsonValue* requestId = message.member("requestId");
    if (!requestId)
        return std::nullopt;
    std::string id;
    // A numeric id must be a whole number from 0 up to below 1e15 so that it converts exactly:
    // 42.0 becomes "42", while 4.5 or -1 is rejected.
    if (requestId->isString() && !requestId->string.empty()) {
        id = requestId->string;
    } else if (requestId->isNumber() && requestId->number >= 0 && requestId->number < 1e15 &&
               requestId->number == double(uint64_t(requestId->number))) {
        id = std::to_string(uint64_t(requestId->number));
    } else {
        return std::nullopt;
    }
    if (id.size() > observation::kMaxRequestId)
        return std::nullopt;
    const std::optional<Address> address = parseAddress(message.text("url"));
    if (!address)
        return std::nullopt;

    // The lines every text of its kind needs; the browser's headers follow while they fit.
    std::string head;
    std::vector<Header> headers;
    // Each kind writes the header its own lines carry and passes that name, so the browser's copy
    // of it is dropped.
    if (kind == "request") {
        head = "GET " + address->text() + " HTTP/1.1\r\nHost: " + address->authority + "\r\n";
        headers = headersOf(message, {"host"});
    } else if (kind == "redirect") {
        const std::optional<Address> target = parseAddress(message.text("redirectUrl"));
        if (!target)
            return std::nullopt;
        head = statusLineOf(message, "HTTP/1.1 302") + "\r\nLocation: " + target->text() + "\r\n";
        headers = headersOf(message, {"location"});
    } else if (kind == "response") {
        head = statusLineOf(message, "HTTP/1.1 200") + "\r\n";
        headers = headersOf(message, {});
    } else {
        return std::nullopt;
    }

    const std::string tabUrl = message.text("tabUrl");
    std::string pageLine;
    // The page address is percent-encoded like a target, so it cannot break the line.
    if (!tabUrl.empty())
        pageLine = std::string(kPageHeader) + ": " + encodeTarget(tabUrl) + "\r\n";

    // The 2 counts the blank line that ends the text; if the required lines alone exceed kMaxText,
    // no record is made.
    size_t length = head.size() + pageLine.size() + 2;
    if (length > kMaxText)
        return std::nullopt;
    std::string payload = head;
    for (const Header& header : headers) {
        const size_t line = header.name.size() + 2 + header.value.size() + 2;
        // A header that does not fit is skipped, but shorter ones after it may still be added.
        if (length + line > kMaxText)
            continue;
        length += line;
        payload += header.name + ": " + header.value + "\r\n";
    }
    payload += pageLine + "\r\n";

    observation::Record record;
    record.source = observation::Source::Bridge;
    // An ip that both parsers reject leaves the endpoint without a family.
    capture::setRemote(record, serverEndpoint(message.text("ip"), address->port));
    record.connection = handles.handleFor(id);
    record.requestId = id;
    record.payload = payload;
    std::string frame;
    // A record that cannot be framed yields no observation.
    if (!observation::appendFramed(frame, record))
        return std::nullopt;
    return frame;
}

} // namespace bridge
