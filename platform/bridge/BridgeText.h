#pragma once

#include "Json.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace bridge {

// Socket handles of the bridge's records. The capture helper counts its handles up from 1 and
// never comes near this range, so a request seen by both never shares a handle by chance in the
// program's socket table.
inline constexpr int32_t kFirstHandle = 1000000000;
inline constexpr int32_t kLastHandle = 2147483647;

// The longest HTTP head the bridge writes into a record, in bytes. Headers that would make it
// longer are left out whole (a cut cookie or address is worse than none); a message whose request
// line, Host, Location and page line alone are longer is not forwarded. The analyser searches
// each head several times, so heads stay far below the channel's 1 MiB.
inline constexpr size_t kMaxText = 64 * 1024;

// The header that names the page of the browser tab which made the request.
inline constexpr const char* kPageHeader = "X-Tab-URL";

// An http or https address, made fit for a request line.
struct Address {
    std::string scheme;    // "http" or "https"
    std::string authority; // host, and ":port" when the address names one; no user or password
    uint16_t port = 0;     // the named port, else 80 or 443
    std::string target;    // path and query, starting with "/", without the fragment

    std::string text() const { return scheme + "://" + authority + target; }
};

// Parses an address. Bytes of the path and query that a request line cannot carry (blanks,
// control characters, non-ASCII) are percent-encoded as UTF-8. Nothing for other schemes, a
// host that is empty or not ASCII, or a bad port.
std::optional<Address> parseAddress(const std::string& url);

// The header name in its usual capitalisation when it is all lower case (HTTP/2 and HTTP/3 give
// names so): "content-type" gives "Content-Type", "etag" "ETag". Names with capitals stay.
std::string usualHeaderName(const std::string& name);

// Socket handles for the browser's request ids: the same for a request, its redirects and its
// response. Browsers count their ids from 1 again at each start, and the program keeps the first
// address it saw on a handle for its whole run, so each run of the host hands out handles of its
// own, counting up from a starting point it draws at random.
class HandleMap {
public:
    // Ids remembered; an older id that comes again gets a new handle.
    static constexpr size_t kRemembered = 4096;

    HandleMap();                       // a random starting point
    explicit HandleMap(int32_t first); // for tests

    int32_t handleFor(const std::string& requestId);

private:
    int32_t m_next;
    std::unordered_map<std::string, int32_t> m_handles;
    std::deque<std::string> m_order; // oldest first
};

// The observation record (framed, ready to send) for one message of the extension, or nothing
// when the message is not one to forward. The record's payload is an HTTP head as the analyser
// reads captured traffic: the request line in absolute form with Host, or the status line with
// Location, then the browser's headers and the page line. The message is an object:
//   "kind":        "request", "redirect" or "response"
//   "requestId":   the browser's id of the request (at most 255 bytes)
//   "url":         the request's address
//   "method":      optional; only GET is forwarded
//   "ip":          optional, the server's address
//   "tabUrl":      optional, the address of the tab's page
//   "statusLine", "statusCode": optional, of a redirect or response
//   "redirectUrl": the target of a redirect
//   "headers":     [{"name": ..., "value": ...}], the request's or the response's headers
// Authorization and Proxy-Authorization headers are never written.
std::optional<std::string> observationFor(const JsonValue& message, HandleMap& handles);

} // namespace bridge
