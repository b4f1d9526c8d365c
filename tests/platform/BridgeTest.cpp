// The browser bridge's native host: its JSON reader, the browser's message framing, the
// observation records it writes, and the real vidmora-bridge program handing them to a real
// packet endpoint.
#include "BridgeText.h"
#include "Json.h"
#include "NativeMessages.h"

#include "core/monitor/DetectionLists.h"
#include "core/monitor/MRtmp.h"
#include "core/monitor/MhSocketManager.h"
#include "core/monitor/Observation.h"
#include "core/monitor/PacketAnalyser.h"
#include "core/monitor/channel/frmMessage.h"
#include "tests/fixtures/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::waitFor;

namespace {

// What the program reads of a bridge record: the server's port and address, the handle and the
// payload text.
struct Seen {
    // The defaulted == compares all four fields, so one EXPECT_EQ checks port, server address,
    // handle and payload together; the text holds the payload as bytes.
    int port = 0;
    std::string address;
    int32_t handle = 0;
    std::string text;
    bool operator==(const Seen&) const = default;
};

// gtest picks up this overload by argument-dependent lookup, so a failed comparison prints the
// port, the bracketed address, the handle and the text instead of raw bytes.
void PrintTo(const Seen& seen, std::ostream* os) {
    *os << seen.port << " [" << seen.address << "] " << seen.handle << " " << seen.text;
}

// Takes the Seen by value and returns the copy with `more` appended, so an expected case reads as
// prefix(...) + "request text".
Seen operator+(Seen seen, const std::string& more) {
    seen.text += more;
    return seen;
}

// Builds the fixed part of an expected record with an empty text; the port is written as a string
// in the cases and turned into a number here with atoi.
Seen prefix(const char* port, const char* address, int32_t handle) {
    return Seen{std::atoi(port), address, handle, {}};
}

// The text is converted to Latin-1 so each character becomes one byte, and the byte count is
// passed explicitly so that any embedded zero bytes are kept in the string.
Seen seenOf(const Observation& observation) {
    const QByteArray text = observation.text.toLatin1();
    return Seen{observation.port, observation.server.toStdString(), observation.handle,
                std::string(text.constData(), size_t(text.size()))};
}

// The record of a frame the bridge made, as the program reads it; a bridge record always.
std::optional<Observation> observationOf(const std::string& frame) {
    // The first four bytes of a frame are its length header, so anything shorter holds no record
    // at all.
    if (frame.size() < 4)
        return std::nullopt;
    // The record is everything after the header; the header's own value is not checked here.
    const QByteArray record(frame.data() + 4, qsizetype(frame.size() - 4));
    std::optional<Observation> observation = Observation::fromRecord(record);
    // A record that parses but names a source other than the bridge is treated as no record, so a
    // test cannot pass on a record of the wrong kind.
    if (observation && observation->source != Observation::Source::Bridge)
        return std::nullopt;
    return observation;
}

// Runs a message through the same steps as the host: parse the JSON, build a frame with the shared
// handle map, then read that frame back as the program would. A refusal at either of the first two
// steps is an expected outcome and gives nullopt; a frame the program cannot read is a test
// failure.
std::optional<Seen> textFor(const std::string& json, bridge::HandleMap& handles) {
    const std::optional<bridge::JsonValue> value = bridge::parseJson(json);
    if (!value)
        return std::nullopt;
    const std::optional<std::string> frame = bridge::observationFor(*value, handles);
    if (!frame)
        return std::nullopt;
    const std::optional<Observation> observation = observationOf(*frame);
    // The bridge chose to forward this message, so the program must accept what it wrote.
    EXPECT_TRUE(observation) << "the program refuses the bridge's record";
    if (!observation)
        return std::nullopt;
    return seenOf(*observation);
}

// Each call gets its own map starting at kFirstHandle, so every case's first request id gets
// kFirst, whatever the other cases did.
std::optional<Seen> textFor(const std::string& json) {
    bridge::HandleMap handles(bridge::kFirstHandle);
    return textFor(json, handles);
}

// Short name for the handle each single-message case expects.
const int32_t kFirst = bridge::kFirstHandle;

} // namespace

TEST(BridgeJson, ReadsStrictJsonOnly) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {R"({"a":[1,-2.5e3,true,false,null,"x"],"b":{}})", true},
        {R"( {"a" : "\u00e9\ud83d\ude00\n\"\/"} )", true},
        {"\"caf\xc3\xa9\"", true},
        {"", false},
        {"{", false},
        {R"({"a":1,})", false},
        {R"([1,])", false},
        {R"({'a':1})", false},
        {R"({"a":01})", false},
        {R"({"a":1} x)", false},
        {R"({"a":"line)"
         "\n"
         R"("})",
         false},
        {R"("\ud83d")", false},      // a lone high surrogate
        {R"("\x41")", false},        // no such escape
        {"\"\xc3\"", false},         // a cut UTF-8 sequence
        {"\"\xc0\xaf\"", false},     // an overlong form
        {"\"\xed\xa0\x80\"", false}, // an encoded surrogate
        {R"(// comment
         {})",
         false},
        {"NaN", false},
    };
    // The input text is streamed on failure, so the failing case is named in the output.
    for (const auto& c : cases)
        EXPECT_EQ(bridge::parseJson(c.text).has_value(), c.valid) << c.text;

    // After the accept/reject table, checks what the parser yields for a valid document: decoded
    // strings, numbers and arrays.
    const auto value = bridge::parseJson(R"({"s":"\u00e9\ud83d\ude00","n":12.5,"l":[1]})");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text("s"), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(value->member("n")->number, 12.5);
    // text() on a member that is not a string gives an empty string rather than failing.
    EXPECT_EQ(value->text("n"), "");
    EXPECT_EQ(value->member("l")->array.size(), 1u);

    // Nesting beyond what any message needs is refused rather than recursed into.
    EXPECT_FALSE(bridge::parseJson(std::string(100000, '[') + std::string(100000, ']')));
    // Sixty levels of nesting are still accepted, so the parser's depth limit lies between 60 and
    // 100000.
    EXPECT_TRUE(bridge::parseJson(std::string(60, '[') + std::string(60, ']')));
}

TEST(BridgeText, HeaderNamesGetTheirUsualCapitalisation) {
    // Lower-case names get each dash-separated part capitalised, a few known names get their own
    // form, and a name already written with a capital is left exactly as given.
    const std::pair<const char*, const char*> cases[] = {
        {"content-type", "Content-Type"},
        {"user-agent", "User-Agent"},
        {"etag", "ETag"},
        {"location", "Location"},
        {"x-foo-bar", "X-Foo-Bar"},
        {"Content-type", "Content-type"},
        {"dnt", "DNT"},
        {"sec-ch-ua", "Sec-Ch-Ua"},
    };
    for (const auto& [name, usual] : cases)
        EXPECT_EQ(bridge::usualHeaderName(name), usual) << name;
}

TEST(BridgeText, HandlesFollowTheRequestAndStayInTheirOwnRange) {
    // Starting the map two below the range's top shows the order: each new id takes the next
    // handle, and after kLastHandle the next is kFirstHandle again.
    bridge::HandleMap handles(bridge::kLastHandle - 1);
    EXPECT_EQ(handles.handleFor("7"), bridge::kLastHandle - 1);
    EXPECT_EQ(handles.handleFor("8"), bridge::kLastHandle);
    EXPECT_EQ(handles.handleFor("9"), bridge::kFirstHandle); // wraps within the range
    // An id already seen gets the handle it had, even after the numbering wrapped.
    EXPECT_EQ(handles.handleFor("7"), bridge::kLastHandle - 1);
    // An id long gone gets a new handle.
    for (size_t i = 0; i < bridge::HandleMap::kRemembered; ++i)
        handles.handleFor("x" + std::to_string(i));
    // After kRemembered other ids the map has forgotten "7", so it is handed a fresh handle, not
    // the old one.
    EXPECT_NE(handles.handleFor("7"), bridge::kLastHandle - 1);

    // Each run starts somewhere else, so a browser that counts its ids from 1 again does not meet
    // the handles the program saw before.
    std::set<int32_t> starts;
    // Eight default-constructed maps each give their first id a handle within the range; the set
    // gathers the distinct starting handles.
    for (int run = 0; run < 8; ++run) {
        bridge::HandleMap fresh;
        const int32_t handle = fresh.handleFor("1");
        EXPECT_GE(handle, bridge::kFirstHandle);
        EXPECT_LE(handle, bridge::kLastHandle);
        starts.insert(handle);
    }
    // At least two runs must have begun at different handles.
    EXPECT_GT(starts.size(), 1u);
}

TEST(BridgeText, BuildsRecordsFromTheBrowsersMessages) {
    // The line the expected texts carry when the message names a tab's page.
    const std::string page = "X-Tab-URL: https://www.korvala.test/watch.html\r\n";
    // A value of kMaxText characters cannot fit into a record together with a request line, so the
    // cases use it to overflow the limit.
    const std::string longValue(bridge::kMaxText, 'c');
    const struct {
        const char* name;
        std::string json;
        std::optional<Seen> text;
    } cases[] = {
        {"HTTP/2 request: absolute form, Host, usual names, no Authorization",
         R"({"kind":"request","requestId":"7","method":"GET",
             "url":"https://media.korvala.test/stream/v123?token=abc#t=5",
             "tabUrl":"https://www.korvala.test/watch.html",
             "headers":[{"name":"user-agent","value":"Mozilla/5.0"},
                        {"name":"referer","value":"https://www.korvala.test/watch.html"},
                        {"name":"authorization","value":"Bearer secret"},
                        {"name":"Proxy-Authorization","value":"Basic secret"},
                        {"name":":authority","value":"pseudo"},
                        {"name":"cookie","value":"sid=1"},
                        {"name":"x-raw","binaryValue":[1,2]}]})",
         prefix("443", "", kFirst) +
             "GET https://media.korvala.test/stream/v123?token=abc HTTP/1.1\r\n"
             "Host: media.korvala.test\r\nUser-Agent: Mozilla/5.0\r\n"
             "Referer: https://www.korvala.test/watch.html\r\nCookie: sid=1\r\n" +
             page + "\r\n"},
        {"port and server address; the browser's own Host is not repeated",
         R"({"kind":"request","requestId":"7","ip":"10.1.2.3",
             "url":"http://user:pw@cdn.example:8080/v/clip.flv",
             "headers":[{"name":"Host","value":"spoofed"}]})",
         prefix("8080", "10.1.2.3", kFirst) +
             "GET http://cdn.example:8080/v/clip.flv HTTP/1.1\r\nHost: cdn.example:8080\r\n\r\n"},
        {"redirect: a response head with Location, the page line and the same handle",
         R"({"kind":"redirect","requestId":"7","url":"https://a.example/v?id=1","ip":"::1",
             "statusLine":"HTTP/1.1 302 Found","redirectUrl":"https://b.example/v.mp4",
             "tabUrl":"https://www.korvala.test/watch.html",
             "headers":[{"name":"location","value":"/elsewhere"},
                        {"name":"set-cookie","value":"x=1"}]})",
         prefix("443", "::1", kFirst) +
             "HTTP/1.1 302 Found\r\nLocation: https://b.example/v.mp4\r\nSet-Cookie: x=1\r\n" +
             page + "\r\n"},
        {"response of HTTP/2 without a status line",
         R"({"kind":"response","requestId":"7","url":"https://a.example/v","statusCode":200,
             "tabUrl":"https://www.korvala.test/watch.html",
             "headers":[{"name":"content-type","value":"video/mp4"},
                        {"name":"content-length","value":"5242880"}]})",
         prefix("443", "", kFirst) +
             "HTTP/1.1 200\r\nContent-Type: video/mp4\r\nContent-Length: 5242880\r\n" + page +
             "\r\n"},
        {"a header longer than the text allows is left out whole",
         R"({"kind":"request","requestId":"7","url":"https://a.example/v.mp4",
             "headers":[{"name":"cookie","value":")" +
             longValue + R"("},{"name":"accept","value":"*/*"}]})",
         prefix("443", "", kFirst) +
             "GET https://a.example/v.mp4 HTTP/1.1\r\nHost: a.example\r\nAccept: */*\r\n\r\n"},
        {"an address too long for any text is not forwarded",
         R"({"kind":"request","requestId":"7","url":"https://a.example/)" + longValue + R"("})",
         std::nullopt},
        {"non-ASCII path, query and page are percent-encoded as UTF-8",
         "{\"kind\":\"request\",\"requestId\":\"7\",\"url\":\"https://a.example/vid\xc3\xa9o "
         "1.mp4?q=\\u00fc\",\"tabUrl\":\"https://www.korvala.test/\xc3\xa9\"}",
         prefix("443", "", kFirst) +
             "GET https://a.example/vid%C3%A9o%201.mp4?q=%C3%BC HTTP/1.1\r\nHost: a.example\r\n"
             "X-Tab-URL: https://www.korvala.test/%C3%A9\r\n\r\n"},
        {"a non-ASCII host is not forwarded",
         "{\"kind\":\"request\",\"requestId\":\"7\",\"url\":\"https://vid\xc3\xa9o.example/\"}",
         std::nullopt},
        {"line breaks in a header value never make a header of their own",
         R"({"kind":"request","requestId":"7","url":"https://a.example/",
             "headers":[{"name":"x-a","value":"1\r\nLocation: http://evil/x.flv"},
                        {"name":"bad name","value":"1"}],
             "tabUrl":"https://p.example/\r\nLocation: http://evil/y.flv"})",
         prefix("443", "", kFirst) +
             "GET https://a.example/ HTTP/1.1\r\nHost: a.example\r\n"
             "X-Tab-URL: https://p.example/%0D%0ALocation:%20http://evil/y.flv\r\n\r\n"},
        {"bytes 0 and 4 are shown as dots, as captured bytes are",
         R"({"kind":"request","requestId":"7","url":"https://a.example/",
             "headers":[{"name":"x-a","value":"a\u0004b"}]})",
         prefix("443", "", kFirst) +
             "GET https://a.example/ HTTP/1.1\r\nHost: a.example\r\nX-A: a.b\r\n\r\n"},
        {"only GET", R"({"kind":"request","requestId":"7","method":"POST","url":"https://a/"})",
         std::nullopt},
        {"only http and https", R"({"kind":"request","requestId":"7","url":"ftp://a/x.flv"})",
         std::nullopt},
        {"a redirect to another scheme",
         R"({"kind":"redirect","requestId":"7","url":"https://a/","redirectUrl":"data:x"})",
         std::nullopt},
        {"a bad port", R"({"kind":"request","requestId":"7","url":"https://a:99999/"})",
         std::nullopt},
        {"no request id", R"({"kind":"request","url":"https://a/"})", std::nullopt},
        {"a request id no number can hold",
         R"({"kind":"request","requestId":1e300,"url":"https://a/"})", std::nullopt},
        {"a negative request id", R"({"kind":"request","requestId":-1,"url":"https://a/"})",
         std::nullopt},
        {"a numeric request id", R"({"kind":"request","requestId":7,"url":"https://a/"})",
         prefix("443", "", kFirst) + "GET https://a/ HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"unknown kind", R"({"kind":"hello","requestId":"7","url":"https://a/"})", std::nullopt},
        {"not an object", R"(["request"])", std::nullopt},
        {"malformed JSON", R"({"kind":"request",)", std::nullopt},
    };
    // Each case is parsed with a fresh handle map, and SCOPED_TRACE names the case in any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Seen> text = textFor(c.json);
        EXPECT_EQ(text, c.text);
        if (text) {
            // Whatever the bridge forwards never exceeds its text limit, even when a header had to
            // be left out to stay within it.
            EXPECT_LE(text->text.size(), bridge::kMaxText);
        }
    }
}

// What the analyser makes of the bridge's texts: the https address as written, also when only
// the response's content type names it a video, with the browser's headers kept for the probe
// and the download; the cookie not for a redirect target on another host.
TEST(BridgeText, TheAnalyserTakesTheAddressAsWrittenWithTheBrowsersHeaders) {
    // SetSites with no arguments and a file-type list of .flv and .mp4 make the analyser match
    // addresses by extension.
    DetectionLists lists;
    lists.SetSites();
    lists.SetFileTypes(QStringLiteral(".flv;.mp4;"));
    MhSocketManager sockets;
    MRtmp rtmp;
    BrowserHeadersTable headers;
    // The analyser shares the socket manager and the headers table with the test, so both can be
    // inspected after the packets are fed.
    PacketAnalyser analyser(lists, sockets, rtmp, headers);
    // The monitor switch always reports on, so every match reaches the pop callback.
    analyser.setMonitorSwitch([] { return true; });
    std::vector<QString> pops;
    // Records each offered address; for an https one it also checks that the browser's headers are
    // already stored when the download window is asked to open.
    analyser.setPopDownloadWindow([&](const QString& url, const QString&) {
        pops.push_back(url);
        if (url.startsWith(QLatin1String("https:"))) {
            EXPECT_FALSE(headers.find(url).isEmpty()) << "held before the probe starts";
        }
    });
    // The tab and header part shared by both requests; it includes an Authorization header, which
    // must not come out of the bridge.
    const std::string browser =
        R"("tabUrl":"https://www.korvala.test/watch.html","headers":[
           {"name":"referer","value":"https://www.korvala.test/watch.html"},
           {"name":"user-agent","value":"UA/1"},{"name":"cookie","value":"sid=1"},
           {"name":"authorization","value":"Basic c2VjcmV0"}])";
    // Id 31 asks for an address without a video extension and only its response's content type
    // marks it as video; id 32 is redirected to an .mp4 address on another host.
    const std::string messages[] = {
        R"({"kind":"request","requestId":"31",
            "url":"https://media.korvala.test:8443/stream/v123?token=abc",)" +
            browser + "}",
        R"({"kind":"response","requestId":"31","statusCode":200,
            "url":"https://media.korvala.test:8443/stream/v123?token=abc",
            "tabUrl":"https://www.korvala.test/watch.html",
            "headers":[{"name":"content-type","value":"video/mp4"}]})",
        R"({"kind":"request","requestId":"32","url":"https://media.korvala.test/play?id=9",)" +
            browser + "}",
        R"({"kind":"redirect","requestId":"32","url":"https://media.korvala.test/play?id=9",
            "redirectUrl":"https://cdn.example/v/9.mp4","statusCode":302,
            "tabUrl":"https://www.korvala.test/watch.html"})",
    };
    // One map for all four messages, so the response and the redirect carry the same handle as the
    // request with their id, which lets the analyser link them to the request's address.
    bridge::HandleMap handles;
    for (const std::string& message : messages) {
        const std::optional<bridge::JsonValue> value = bridge::parseJson(message);
        ASSERT_TRUE(value);
        const std::optional<std::string> frame = bridge::observationFor(*value, handles);
        ASSERT_TRUE(frame);
        const std::optional<Observation> observation = observationOf(*frame);
        ASSERT_TRUE(observation);
        // Records go in the order the browser sent them: each request before its response or
        // redirect.
        analyser.Sniffer1_OnPacket(*observation);
    }
    const QString stream = QStringLiteral("https://media.korvala.test:8443/stream/v123?token=abc");
    const QString redirected = QStringLiteral("https://cdn.example/v/9.mp4");
    // Exactly two offers, in message order: the stream named only by its content type, then the
    // redirect target.
    EXPECT_EQ(pops, (std::vector<QString>{stream, redirected}));

    // The whole type is recorded, so the offer's name gets its extension from it.
    EXPECT_EQ(sockets.GetURLContentType(stream), QStringLiteral("video/mp4"));

    // The stored headers for the stream match the browser's request, and the cookie is bound to
    // the request's host without its port.
    const BrowserHeaders sent = headers.find(stream);
    EXPECT_EQ(sent.Referer, "https://www.korvala.test/watch.html");
    EXPECT_EQ(sent.UserAgent, "UA/1");
    EXPECT_EQ(sent.Cookie, "sid=1");
    EXPECT_EQ(sent.CookieHost, QStringLiteral("media.korvala.test"));
    // The redirect target keeps the referer, but as it is on another host the cookie is left off.
    const BrowserHeaders elsewhere = headers.find(redirected);
    EXPECT_EQ(elsewhere.Referer, "https://www.korvala.test/watch.html");
    EXPECT_TRUE(elsewhere.Cookie.isEmpty());

    // Captured requests carry nothing of the kind: their headers stay where they were.
    Observation captured;
    // A record built directly, as packet capture would produce, with the default source rather
    // than the bridge's.
    captured.port = 80;
    captured.server = QStringLiteral("10.0.0.1");
    captured.handle = 5;
    captured.text = QStringLiteral(
        "GET /v/clip.flv HTTP/1.1\r\nHost: cdn.example\r\nReferer: http://www.korvala.test/\r\n"
        "Cookie: c=1\r\n\r\n");
    // A plain http request with its own Referer and Cookie lines is still offered, with the
    // address rebuilt from the Host line and the path.
    analyser.Sniffer1_OnPacket(captured);
    EXPECT_EQ(pops.back(), QStringLiteral("http://cdn.example/v/clip.flv"));
    // Nothing is stored in the headers table for a captured request.
    EXPECT_TRUE(headers.find(pops.back()).isEmpty());
}

namespace {

// Writes all of `bytes` and closes the pipe, beside the reader: a frame of the limit does not fit
// in a pipe.
std::thread writeAll(int fd, std::string bytes) {
    // The thread owns its copy of the bytes; the loop resumes after partial writes, gives up on an
    // error or a zero return, and always closes the write end so the reader sees the pipe's end.
    return std::thread([fd, bytes = std::move(bytes)] {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
    });
}

// A frame header announcing `length` bytes, in the machine's byte order as the browser writes it.
std::string frameHeader(uint32_t length) {
    // Copies the integer's bytes as they lie in memory, which gives the machine's byte order.
    std::string header(sizeof length, '\0');
    std::memcpy(header.data(), &length, sizeof length);
    return header;
}

} // namespace

TEST(BridgeMessages, ReadsFramesUpToTheLimitAndStopsAtALongerOne) {
    using R = bridge::MessageReader::Result;
    // fds[0] is the read end for the reader and fds[1] the write end handed to the writer thread.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // What a frame announcing more than the limit is followed by is never read: its length
    // cannot be trusted to find the next frame.
    std::thread writer =
        writeAll(fds[1], bridge::nativeFrame("{\"a\":1}") +
                             bridge::nativeFrame(std::string(bridge::kMaxMessage, ' ')) +
                             bridge::nativeFrame("") + bridge::nativeFrame("{\"b\":2}") +
                             frameHeader(0xFFFFFFFFu) + bridge::nativeFrame("{\"c\":3}"));
    // The reader yields one frame per next() call.
    bridge::MessageReader reader(fds[0]);
    std::string message;
    EXPECT_EQ(reader.next(message), R::Message);
    EXPECT_EQ(message, "{\"a\":1}");
    // A frame of exactly kMaxMessage bytes is accepted.
    EXPECT_EQ(reader.next(message), R::Message); // exactly the limit is taken
    EXPECT_EQ(message.size(), bridge::kMaxMessage);
    // An empty frame is a valid message with an empty text.
    EXPECT_EQ(reader.next(message), R::Message);
    EXPECT_EQ(message, "");
    EXPECT_EQ(reader.next(message), R::Message);
    EXPECT_EQ(message, "{\"b\":2}");
    // The header announcing 0xFFFFFFFF bytes gives TooLarge, and the test reads no further, so the
    // last frame is never delivered.
    EXPECT_EQ(reader.next(message), R::TooLarge);
    // The writer is joined before the read end is closed, while the pipe can still take its
    // remaining bytes.
    writer.join();
    ::close(fds[0]);

    // A message cut by the end of the pipe is the end.
    ASSERT_EQ(::pipe(fds), 0);
    // The first five bytes are the four-byte header and one byte of the three-byte body.
    writer = writeAll(fds[1], bridge::nativeFrame("cut").substr(0, 5));
    bridge::MessageReader cut(fds[0]);
    // A message cut short by the end of the pipe reports End, not a short message.
    EXPECT_EQ(cut.next(message), R::End);
    writer.join();
    ::close(fds[0]);
}

namespace {

// The real host, started the way a browser starts it, writing into this process's runtime
// folder; this process plays the program with its real message window.
class BridgeProgram : public ::testing::Test {
protected:
    // Points XDG_RUNTIME_DIR at a temporary folder so the host and the window this process opens
    // meet there, saving the old value for TearDown. The host binary is found through
    // VIDMORA_BIN_DIR, gets an extension origin as its argument as a browser would pass it, and
    // its error output goes to the test's own.
    void SetUp() override {
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        m_host.setProgram(qEnvironmentVariable("VIDMORA_BIN_DIR") +
                          QStringLiteral("/vidmora-bridge"));
        m_host.setArguments({QStringLiteral("chrome-extension://abc/")});
        m_host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_host.start();
        ASSERT_TRUE(m_host.waitForStarted(10000));
    }
    void TearDown() override {
        // A host still running is killed, so a failed test does not leave a process behind.
        if (m_host.state() != QProcess::NotRunning) {
            m_host.kill();
            m_host.waitForFinished(10000);
        }
        // An empty saved value is restored by unsetting the variable.
        if (m_oldRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    }

    // Frames the message as the browser does and waits up to ten seconds for it to reach the
    // host's input.
    void send(const std::string& message) {
        const std::string frame = bridge::nativeFrame(message);
        m_host.write(frame.data(), qint64(frame.size()));
        m_host.waitForBytesWritten(10000);
    }

    // Opens the program's endpoint, as the program's start does.
    void startProgram() {
        // Destroying an earlier window before this point is what closes its endpoint; each packet
        // the new window reports is appended to m_texts.
        m_window = std::make_unique<frmMessage>();
        QObject::connect(m_window.get(), &frmMessage::mOnPacket,
                         [this](const Observation& seen) { m_texts.push_back(seen); });
    }

    // A fresh runtime folder for each test, removed with the fixture.
    testsupport::TempDir m_runtime;
    QByteArray m_oldRuntime;
    QProcess m_host;
    std::unique_ptr<frmMessage> m_window;
    std::vector<Observation> m_texts;
};

// The id is sent as a string and the url is pasted in without escaping, so it must not contain
// quotes or backslashes.
std::string request(int id, const std::string& url) {
    return R"({"kind":"request","requestId":")" + std::to_string(id) + R"(","url":")" + url +
           R"(","tabUrl":"https://www.korvala.test/watch.html","headers":[{"name":"referer","value":"https://www.korvala.test/watch.html"}]})";
}

} // namespace

TEST_F(BridgeProgram, HandsRecordsToTheRunningProgramAndFollowsItsRestart) {
    // No program yet: the host drops what it cannot hand on and keeps going. (Whether it read
    // this before the program below started cannot be told from here, so either is accepted.)
    send(request(1, "https://media.korvala.test/v/early.mp4"));
    // Starts the window only after the first request was sent, so that request may have been
    // dropped or delivered.
    startProgram();
    // Leftovers the host must pass over: a lock naming another process, and newer folders of
    // processes that hold no endpoint.
    const QString folder = m_runtime.path() + QStringLiteral("/vidmora");
    // Two process folders holding a plain file with the endpoint's name, readable only by their
    // owner; neither is a live endpoint, so the host has to pass over them.
    for (const char* pid : {"1", "999999999"}) {
        ASSERT_TRUE(QDir().mkpath(folder + QLatin1Char('/') + QLatin1String(pid)));
        QFile::setPermissions(folder + QLatin1Char('/') + QLatin1String(pid),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile fake(folder + QLatin1Char('/') + QLatin1String(pid) +
                   QStringLiteral("/PSnifferVC_SnifferVC_frmMessage"));
        ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    }
    // A lock file naming process 1, not the window's own process.
    QFile lock(folder + QStringLiteral("/instance.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write("1\nvidmora\nhost\n");
    lock.close();

    // Malformed messages are passed over.
    send("{not json");
    // Sent after the malformed message, so it arriving shows the host kept reading past it.
    send(request(2, "https://media.korvala.test:8443/stream/v123?token=abc"));
    // The port comes from the address, the server address is empty because the message has no ip,
    // and the handle is zeroed to be compared apart.
    const Seen expected = prefix("8443", "", 0) +
                          "GET https://media.korvala.test:8443/stream/v123?token=abc HTTP/1.1\r\n"
                          "Host: media.korvala.test:8443\r\n"
                          "Referer: https://www.korvala.test/watch.html\r\n"
                          "X-Tab-URL: https://www.korvala.test/watch.html\r\n\r\n";
    // The handle is the host's own choice; all else is fixed.
    auto withoutHandle = [](const Observation& observation) {
        Seen seen = seenOf(observation);
        seen.handle = 0;
        return seen;
    };
    // Polls for up to twenty seconds until the last record matches all but the handle.
    ASSERT_TRUE(waitFor(
        [&] { return !m_texts.empty() && withoutHandle(m_texts.back()) == expected; }, 20000));
    EXPECT_EQ(m_texts.back().source, Observation::Source::Bridge);
    EXPECT_EQ(m_texts.back().requestId, QStringLiteral("2"));
    // The host picks the handle itself, so only its lower bound is checked.
    const qint32 handle = m_texts.back().handle;
    EXPECT_GE(handle, bridge::kFirstHandle);
    // Every record so far is either this request or the early one, so the malformed message
    // produced nothing.
    for (const Observation& seen : m_texts)
        EXPECT_TRUE(seenOf(seen) == seenOf(m_texts.back()) ||
                    seen.text.contains(QStringLiteral("/v/early.mp4 HTTP/1.1")))
            << seen.text.toStdString();

    // The analyser behind the window hands the https address on as written.
    DetectionLists lists;
    lists.SetSites();
    lists.SetFileTypes(QStringLiteral(".flv;.mp4;"));
    MhSocketManager sockets;
    MRtmp rtmp;
    // This analyser is built without a headers table.
    PacketAnalyser analyser(lists, sockets, rtmp);
    analyser.setMonitorSwitch([] { return true; });
    std::vector<QString> pops;
    analyser.setPopDownloadWindow([&](const QString& url, const QString&) { pops.push_back(url); });
    // A second connection: the window now also feeds each record to the analyser, alongside
    // m_texts.
    QObject::connect(m_window.get(), &frmMessage::mOnPacket,
                     [&](const Observation& seen) { analyser.Sniffer1_OnPacket(seen); });
    send(request(3, "https://media.korvala.test/v/clip.mp4?sig=1"));
    ASSERT_TRUE(waitFor([&] { return !pops.empty(); }, 20000));
    EXPECT_EQ(pops,
              std::vector<QString>{QStringLiteral("https://media.korvala.test/v/clip.mp4?sig=1")});

    // The program ends and a new one starts: the host finds the new endpoint by itself.
    m_window.reset();
    send(request(4, "https://media.korvala.test/v/while-gone.mp4"));
    startProgram();
    // Cleared after the new window starts, so the wait below looks for the later request.
    m_texts.clear();
    send(request(5, "https://media.korvala.test/v/after.mp4"));
    ASSERT_TRUE(waitFor(
        [&] {
            return !m_texts.empty() && m_texts.back().text.contains(QStringLiteral(
                                           "GET https://media.korvala.test/v/after.mp4 "));
        },
        20000));
    // The host survived the program's absence and found the new endpoint.
    EXPECT_EQ(m_host.state(), QProcess::Running);

    // The browser closing the port ends the host.
    m_host.closeWriteChannel();
    EXPECT_TRUE(m_host.waitForFinished(20000));
    EXPECT_EQ(m_host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_host.exitCode(), 0);
}

TEST_F(BridgeProgram, AFrameLongerThanTheLimitEndsTheHost) {
    // The first request makes sure the host is connected before the bad frame is sent.
    startProgram();
    send(request(1, "https://media.korvala.test/v/first.mp4"));
    ASSERT_TRUE(waitFor([&] { return !m_texts.empty(); }, 20000));

    // A length of 4 GiB - 1, then a well-formed message: the host neither waits for 4 GiB nor
    // takes the message as part of them. It ends, as the browser expects of a broken port.
    const std::string bytes = frameHeader(0xFFFFFFFFu) +
                              bridge::nativeFrame(request(2, "https://media.korvala.test/v/x.mp4"));
    // The oversized header and a complete frame go out in one write, so the host has the frame's
    // bytes at hand and must still not read them as a message.
    m_host.write(bytes.data(), qint64(bytes.size()));
    ASSERT_TRUE(m_host.waitForFinished(20000));
    EXPECT_EQ(m_host.exitStatus(), QProcess::NormalExit);
    // Unlike a closed port, an oversized frame ends the host with a nonzero exit code.
    EXPECT_NE(m_host.exitCode(), 0);
    // No record of the frame after the oversized header ever reached the window.
    for (const Observation& seen : m_texts)
        EXPECT_FALSE(seen.text.contains(QStringLiteral("/v/x.mp4"))) << seen.text.toStdString();
}
