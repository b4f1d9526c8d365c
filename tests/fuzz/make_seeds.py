#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/.

Each seed is an input in the target's own layout (see the comment at the top of each target)
that reaches one of the paths worth fuzzing: a random start rarely gets past the first test of
a parser (the monitored site in a packet text, a well-formed frame, a JSON object). The seeds
are committed; run this again after changing a target's input layout:

    python3 tests/fuzz/make_seeds.py
"""

import json
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SEP = b"\xff\xfe"  # splits an input into parts in fuzz_analyser and fuzz_bridge


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


# --- fuzz_analyser: observations, each a choice byte, a handle byte and the payload ----------

PORTS = [80, 1935, 443, 8080]


def packet(port, address, handle, payload, bridge=False):
    """The observation of a payload from port and address (10.0.0.n), as fuzz_analyser reads it."""
    last = int(address.rsplit(".", 1)[1]) if address.startswith("10.0.0.") else 0
    choice = PORTS.index(port) | (4 if bridge else 0) | ((last & 31) << 3)
    return bytes([choice, handle & 0xFF]) + payload


def record(source, port, address, handle, payload, request_id=b""):
    """An observation record as the capture helper (source 1) and the bridge (2) write it."""
    raw = bytes(int(part) for part in address.split(".")) if address else b""
    return (bytes([1, source]) + struct.pack(">Hi", port, handle) + bytes([len(raw)]) + raw +
            bytes([len(request_id)]) + request_id + struct.pack(">I", len(payload)) + payload)


def http(handle, payload, bridge=False):
    return packet(80, "10.0.0.1", handle, payload, bridge)


def get(host, path, referer=b"http://www.korvala.example/watch", extra=b""):
    return (b"GET " + path + b" HTTP/1.1\r\nHost: " + host +
            b"\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nAccept: */*\r\nReferer: " +
            referer + b"\r\n" + extra + b"Connection: keep-alive\r\n\r\n")


def response(status, headers):
    return b"HTTP/1.1 " + status + b"\r\n" + b"".join(h + b"\r\n" for h in headers) + b"\r\n"


def amf_string(value):
    return b"\x02" + struct.pack(">H", len(value)) + value


def amf_number(value):
    return b"\x00" + struct.pack(">d", value)


def amf_key(name):
    return struct.pack(">H", len(name)) + name


def rtmp_command(body, chunk_stream, stream_id):
    out = bytes([chunk_stream & 0x3F]) + b"\x00\x00\x00" + struct.pack(">I", len(body))[1:] + \
        b"\x14" + struct.pack("<I", stream_id)
    for at in range(0, len(body), 128):
        if at:
            out += bytes([0xC0 | (chunk_stream & 0x3F)])
        out += body[at:at + 128]
    return out


def rtmp_connect(server, app):
    body = amf_string(b"connect") + amf_number(1.0) + b"\x03"
    body += amf_key(b"app") + amf_string(app)
    body += amf_key(b"flashVer") + amf_string(b"LNX 10,0,32,18")
    body += amf_key(b"tcUrl") + amf_string(b"rtmp://" + server + b":1935/" + app)
    body += amf_key(b"capabilities") + amf_number(15.0) + b"\x00\x00\x09"
    return rtmp_command(body, 3, 0)


def rtmp_play(path):
    body = amf_string(b"play") + amf_number(4.0) + b"\x05" + amf_string(path) + amf_number(0.0)
    return rtmp_command(body, 8, 1)


def analyser_seeds():
    cdn = b"media.cdn.example"
    tab = b"X-Tab-URL: https://www.korvala.example/watch.html\r\n"
    return {
        # A media address asked for from a page of the site.
        "get_flv": http(1, get(cdn, b"/v/clip.flv?start=0")),
        "get_mp4_query": http(2, get(cdn, b"/get/videoplayback?id=5&itag=18")),
        "getflv": http(3, get(cdn, b"/getflv/12345")),
        # A page address, then its answer names a media type on the same handle.
        "request_then_type": SEP.join([
            http(4, get(cdn, b"/stream/4711")),
            http(4, response(b"200 OK", [b"Content-Type: video/x-flv", b"Content-Length: 99",
                                         b"Referer: http://www.korvala.example/"])),
        ]),
        # A redirect whose target is media; one that goes on to another redirect.
        "redirect": SEP.join([
            http(5, get(cdn, b"/watch/redirect")),
            http(5, response(b"302 Found", [b"Location: http://cdn2.example/v/clip.mp4",
                                            b"Referer: http://www.korvala.example/"])),
        ]),
        "redirect_chain": http(6, get(cdn, b"/a") [:-2] +
                               b"Location: http://cdn2.example/b\r\n\r\n"),
        # The browser bridge's absolute form, with the headers a download sends again.
        "bridge_request": http(7, b"GET https://media.cdn.example/v/clip.mp4 HTTP/1.1\r\n"
                               b"Host: media.cdn.example\r\nCookie: s=1\r\n"
                               b"User-Agent: Mozilla/5.0\r\n" + tab + b"\r\n", bridge=True),
        "bridge_http_redirect": SEP.join([
            http(8, b"GET http://media.cdn.example/go?x=1 HTTP/1.1\r\nHost: media.cdn.example"
                 b"\r\nCookie: a=b\r\n" + tab + b"\r\n", bridge=True),
            http(8, b"HTTP/1.1 302\r\nLocation: https://other.example/v/a.f4v\r\n" + tab +
                 b"\r\n", bridge=True),
        ]),
        # Streams: a playlist by address and by type, then its segments.
        "hls": SEP.join([
            http(9, get(cdn, b"/live/master.m3u8")),
            http(9, get(cdn, b"/live/seg00001.ts")),
            http(10, get(cdn, b"/live/init.mp4")),
        ]),
        "dash_by_type": SEP.join([
            http(11, get(cdn, b"/manifest?format=dash")),
            http(11, response(b"200 OK", [b"Content-Type: application/dash+xml; charset=utf-8",
                                          b"Referer: http://www.korvala.example/"])),
            http(12, get(cdn, b"/chunk/v1-00003.m4s")),
            http(12, response(b"200 OK", [b"Content-Type: video/iso.segment",
                                          b"Referer: http://www.korvala.example/"])),
        ]),
        "hls_by_type": SEP.join([
            http(13, get(cdn, b"/play?id=3")),
            http(13, response(b"200 OK", [b"Content-Type: application/vnd.apple.mpegurl",
                                          b"Referer: http://www.korvala.example/"])),
        ]),
        # Page resources are filtered; error and advertising texts only count for their type.
        "filtered": SEP.join([
            http(14, get(cdn, b"/player.swf")),
            http(15, get(cdn, b"/style.css")),
            http(16, b"GET /x HTTP/1.1\r\nHost: h\r\nError\r\nContent-Type: video/mp4\r\n\r\n"),
        ]),
        # RTMP: connect (the application), then play (the path).
        "rtmp": SEP.join([
            packet(1935, "10.0.0.5", 5, rtmp_connect(b"10.0.0.5", b"vod/korvala")),
            packet(1935, "10.0.0.5", 5, rtmp_play(b"mp4:clips/one.mp4")),
        ]),
        "rtmp_play_only": packet(1935, "10.0.0.6", 6, rtmp_play(b"live/stream")),
    }


ANALYSER_DICT = [
    "korvala", "GET /", "GET http://", "GET https://", " HTTP/1.1\r\n", "HTTP/1.1 200 OK\r\n",
    "HTTP/", "Host: ", "Location: ", "Content-Type: ", "Referer: http://www.korvala.example/",
    "X-Tab-URL: ", "Cookie: ", "User-Agent: ", "\r\n", "\r\n\r\n", "\x01\x05", "\x0d\x05",
    "\x29", "\x2d", "scanscout", "Error", ".flv", ".mp4", ".f4v", ".mp3",
    ".m3u8", ".mpd", ".ts", ".m4s", "init.mp4", "videoplayback?", "get_video?", "youtube",
    "getflv", ".js", "css", "swf", "video/x-flv", "video/mp4", "audio/mpeg", "video/mp2t",
    "video/iso.segment", "application/vnd.apple.mpegurl", "application/x-mpegurl",
    "application/dash+xml", "connect.?", "flashVer", ".play", "\xff\xfe",
]


# --- fuzz_bridge: the browser extension's messages ---------------------------------------------

def bridge_seeds():
    def message(**fields):
        return json.dumps(fields).encode()

    headers = [{"name": "User-Agent", "value": "Mozilla/5.0"},
               {"name": "Cookie", "value": "s=1; t=2"},
               {"name": "Authorization", "value": "Basic eDp5"},
               {"name": "Referer", "value": "https://www.korvala.example/watch"},
               {"name": "accept-language", "value": "en"}]
    return {
        "request": message(kind="request", requestId="17", method="GET",
                           url="https://media.cdn.example/v/clip.mp4?a=1#frag", ip="192.0.2.7",
                           tabUrl="https://www.korvala.example/watch?v=1", headers=headers),
        "request_ipv6": message(kind="request", requestId=42,
                                url="http://user:pw@[2001:db8::1]:8080/x y.flv", ip="[2001:db8::1]",
                                headers=[{"name": "host", "value": "x"}]),
        "redirect": message(kind="redirect", requestId="18", url="http://a.example/go",
                            redirectUrl="https://b.example:443/v/a.f4v", statusCode=302,
                            statusLine="HTTP/1.1 302 Found",
                            headers=[{"name": "location", "value": "https://b.example/"}]),
        "response": message(kind="response", requestId="19", url="https://b.example/v/a.f4v",
                            statusCode=200, ip="2001:db8::2",
                            headers=[{"name": "content-type", "value": "video/mp4"},
                                     {"name": "etag", "value": "\"abc\""},
                                     {"name": "x-ua-compatible", "value": "IE=edge"}]),
        "not_get": message(kind="request", requestId="20", method="POST", url="http://a/"),
        "escapes": b'{"kind":"request","requestId":"1","url":"http://a.example/\\u00e9\\n",'
                   b'"headers":[{"name":"X\\"y","value":"a\\tb\\\\"}],"n":[1.5e3,-0,true,'
                   b'false,null,{}]}',
        # The split form: address, header name, header value, page address.
        "parts": SEP.join([b"https://media.cdn.example:8443/v/clip.mp4?q=1", b"Content-Type",
                           b"video/mp4", b"https://www.korvala.example/watch"]),
        "parts_ipv6": SEP.join([b"http://[::1]/a.flv", b"Cookie", b"a=b", b""]),
    }


BRIDGE_DICT = [
    '"kind"', '"request"', '"redirect"', '"response"', '"requestId"', '"url"', '"redirectUrl"',
    '"tabUrl"', '"headers"', '"name"', '"value"', '"method"', '"GET"', '"ip"', '"statusCode"',
    '"statusLine"', "http://", "https://", "[::1]", ":8080", "Content-Type", "content-type",
    "Cookie", "Authorization", "Host", "Location", "HTTP/1.1 ", "\\u0000", "\\r\\n", "\\ud83d",
    "\xff\xfe", "true", "false", "null", "1e9",
]


# --- fuzz_capture: a link type, then frames of 2-byte length ----------------------------------

EN10MB, SLL, SLL2, RAW, IPV4, IPV6 = range(6)  # indexes into the target's link types


def tcp(sport, dport, flags, payload=b"", seq=1000, ack=0, options=b""):
    offset = (20 + len(options)) // 4
    return struct.pack(">HHIIBBHHH", sport, dport, seq, ack, offset << 4, flags, 65535, 0, 0) + \
        options + payload


SYN, SYNACK, ACK, PSH, FIN, RST = 0x02, 0x12, 0x10, 0x18, 0x11, 0x04


def ipv4(src, dst, segment, options=b"", fragment=0):
    ihl = 5 + len(options) // 4
    head = struct.pack(">BBHHHBBH4s4s", 0x40 | ihl, 0, ihl * 4 + len(segment), 1, fragment, 64,
                       6, 0, bytes(src), bytes(dst))
    return head + options + segment


def ipv6(src, dst, segment, extensions=()):
    """extensions: (protocol number, body of 6 + 8k bytes) in order."""
    chain = b""
    numbers = [n for n, _ in extensions] + [6]
    for i, (_, body) in enumerate(extensions):
        chain += bytes([numbers[i + 1], (len(body) + 2) // 8 - 1]) + body
    first = numbers[0]
    return struct.pack(">IHBB16s16s", 0x60000000, len(chain) + len(segment), first, 64,
                       bytes(src), bytes(dst)) + chain + segment


def ether(network, kind=0x0800, tags=()):
    out = b"\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x02"
    for tpid in tags:
        out += struct.pack(">HH", tpid, 5)
    return out + struct.pack(">H", kind) + network


def sll(network, kind=0x0800, packet_type=0, hatype=1):
    return struct.pack(">HHH8sH", packet_type, hatype, 6, b"\x02" * 8, kind) + network


def sll2(network, kind=0x0800, packet_type=0, hatype=1):
    return struct.pack(">HHIHBB8s", kind, 0, 1, hatype, packet_type, 6, b"\x02" * 8) + network


def frames(link, *items):
    return bytes([link]) + b"".join(struct.pack(">H", len(f)) + f for f in items)


def capture_seeds():
    client, server = [127, 0, 0, 1], [127, 0, 0, 2]
    c6 = [0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [1]
    s6 = [0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [2]
    request = get(b"media.cdn.example", b"/v/clip.flv")
    answer = response(b"200 OK", [b"Content-Type: video/x-flv"]) + b"FLV\x01\x05\x00\x04"

    def conversation(wrap4, sport=40000):
        return [
            wrap4(ipv4(client, server, tcp(sport, 80, SYN))),
            wrap4(ipv4(server, client, tcp(80, sport, SYNACK, ack=1001))),
            wrap4(ipv4(client, server, tcp(sport, 80, PSH, request, seq=1001))),
            wrap4(ipv4(server, client, tcp(80, sport, PSH, answer, seq=5001))),
            wrap4(ipv4(client, server, tcp(sport, 80, FIN, seq=2000))),
            wrap4(ipv4(server, client, tcp(80, sport, RST, seq=6000))),
        ]

    many = []
    for i in range(12):  # more connections than the target's table holds
        many.append(ether(ipv4(client, server, tcp(41000 + i, 80, SYN))))
        many.append(ether(ipv4(client, server, tcp(41000 + i, 80, PSH, b"GET / HTTP/1.1\r\n\r\n"))))
    hop = (0, b"\x01\x04\x00\x00\x00\x00")  # hop-by-hop options with padding
    dest = (60, b"\x01\x04\x00\x00\x00\x00")  # destination options
    return {
        "ethernet_ipv4": frames(EN10MB, *conversation(ether)),
        "ethernet_vlan_ipv6": frames(EN10MB, *[
            ether(ipv6(c6, s6, tcp(40001, 443, SYN)), 0x86dd, (0x8100,)),
            ether(ipv6(c6, s6, tcp(40001, 443, PSH, request), [hop, dest]), 0x86dd,
                  (0x88a8, 0x8100)),
            ether(ipv6(s6, c6, tcp(443, 40001, PSH, answer)), 0x86dd),
        ]),
        "sll_loopback": frames(SLL, *[
            sll(ipv4(client, server, tcp(40002, 1935, PSH, b"\x03connect\x00\x04")),
                packet_type=4, hatype=772),
            sll(ipv4(client, server, tcp(40002, 1935, PSH, b"\x03connect\x00\x04"))),
        ] + conversation(lambda n: sll(n), 40003)),
        "sll2_ipv6": frames(SLL2, *[
            sll2(ipv4(client, server, tcp(40004, 80, PSH, request)), packet_type=4, hatype=772),
            sll2(ipv6(c6, s6, tcp(40004, 80, SYN)), 0x86dd),
            sll2(ipv6(c6, s6, tcp(40004, 80, PSH, request), [dest]), 0x86dd),
        ]),
        "raw_options": frames(RAW, *[
            ipv4(client, server, tcp(40005, 80, SYN), options=b"\x01\x01\x01\x00"),
            ipv4(client, server, tcp(40005, 80, PSH, request, options=b"\x01\x01\x01\x01")),
            ipv4(client, server, tcp(40005, 80, PSH, request), fragment=0x2000),
            ipv6(c6, s6, tcp(40006, 80, PSH, request), [(43, b"\x00" * 6)]),  # routing
        ]),
        "ipv6_link": frames(IPV6, ipv6(c6, s6, tcp(40007, 80, SYN)),
                            ipv6(s6, c6, tcp(80, 40007, SYNACK)),
                            ipv6(c6, s6, tcp(40007, 80, PSH, request))),
        "ipv4_link_no_syn": frames(IPV4, ipv4(server, client, tcp(8080, 40008, PSH, answer)),
                                   ipv4(client, server, tcp(40008, 8080, PSH, request))),
        "table_full": frames(EN10MB, *many),
    }


CAPTURE_DICT = [
    "\x08\x00", "\x86\xdd", "\x81\x00", "\x88\xa8", "\x45\x00", "\x60\x00\x00\x00", "\x06",
    "\x50\x02", "\x50\x12", "\x50\x18", "\x50\x11", "\x50\x04", "\x00\x50", "\x07\x8f",
    "\x7f\x00\x00\x01", "\x03\x04", "\x00\x04", "GET / HTTP/1.1\r\n", "HTTP/1.1 200 OK\r\n",
]


# --- fuzz_endpoint: a cut size, then frames of 4-byte length ----------------------------------

def endpoint_seeds():
    def frame(text):
        return struct.pack(">I", len(text)) + text

    text = get(b"media.cdn.example", b"/v/clip.flv")
    captured = record(1, 80, "127.0.0.1", 3, text)
    bridged = record(2, 443, "", 1000000007, b"GET https://a.example/v.mp4 HTTP/1.1\r\n\r\n",
                     b"7")
    v6 = record(1, 8080, "", 4, b"\x00\x04\xff")
    v6 = v6[:8] + bytes([16]) + bytes(range(16)) + v6[9:]
    return {
        "two_frames": b"\x03" + frame(captured) + frame(b"second"),
        "records": b"\x05" + frame(captured) + frame(bridged) + frame(v6),
        "other_version": b"\x02" + frame(b"\x02" + captured[1:]) + frame(captured),
        "empty_and_partial": b"\x00" + frame(b"") + frame(b"abc") + struct.pack(">I", 100) + b"xy",
        "too_long": b"\x10" + frame(b"ok") + struct.pack(">I", 1024 * 1024 + 1) + b"z",
        "at_limit": b"\x07" + struct.pack(">I", 1024 * 1024) + b"q" * 64,
    }


ENDPOINT_DICT = ["\x00\x00\x00\x00", "\x00\x00\x00\x10", "\x00\x10\x00\x00", "\x00\x10\x00\x01",
                 "\xff\xff\xff\xff", "\x01\x01", "\x01\x02", "\x04\x7f\x00\x00\x01"]


# --- fuzz_encoder_output: a cut size, then the encoder's console output -----------------------

def encoder_seeds():
    head = (b"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':\n"
            b"  Duration: 00:01:02.53, start: 0.000000, bitrate: 1205 kb/s\n"
            b"  Stream #0:0(und): Video: h264 (High), yuv420p, 1280x720, 25 fps\n")
    progress = (b"frame=  125 fps= 50 q=28.0 size=     512kB time=00:00:05.00 bitrate= 838.9kbits/s"
                b" speed=2.01x\r"
                b"frame=  250 fps= 50 q=28.0 size=    1024kB time=00:00:10.04 bitrate= 835.1kbits/s"
                b" speed=2.00x\r")
    return {
        "convert": b"\x07" + head + progress + b"video:900kB audio:100kB muxing overhead: 0.5%\n",
        "one_chunk": b"\xff" + head + progress,
        "no_duration": b"\x10" + b"Duration: N/A, start: 0\ntime=-00:00:01.00 time=1:2:3.5\n",
        "long_figures": b"\x03Duration: 99999999:59:59.99\ntime=123456789.123456 \xc3\xa9\n" +
                        b"x" * 300 + b"\n",
    }


ENCODER_DICT = ["Duration: ", "time=", "00:00:00.00", "N/A", "frame=", " kB ", "\r", "\n",
                "99:59:59.99", "1e308", "."]


# --- fuzz_inifile: a settings file --------------------------------------------------------------

def inifile_seeds():
    return {
        "settings": b"[General]\r\nEnable video monitor engine=1\r\n\r\n[Monitor]\r\n"
                    b"FileSize = 1024\r\nFileTypes=.flv;.mp4;\r\n[Download]\r\n"
                    b"Default location=\"/home/u/Downloads/\"\r\nMax simultaneous jobs=3\r\n"
                    b"Connections per download=4\r\n[Update]\r\nLastCheck='2026-12-13'\r\n",
        "odd_lines": b"\xef\xbb\xbf; comment\n[ download ]\nmax simultaneous jobs\n=x\n"
                     b"MAX SIMULTANEOUS JOBS = 7 \n[General\n[]\nkey=\n[Update]",
        "no_sections": b"Enable video monitor engine=1\nFileSize=1\n",
        "duplicates": b"[Download]\nMax simultaneous jobs=1\n[Download]\nMax simultaneous jobs=2\n"
                      b"[download]\nDefault location=a\x00b\n",
    }


INIFILE_DICT = ["[General]", "[Monitor]", "[Download]", "[Update]", "[download]",
                "Enable video monitor engine", "FileSize", "Default location",
                "Max simultaneous jobs", "MAX SIMULTANEOUS JOBS", "LastCheck", "=", "\r\n", "\"",
                "'", ";", "\xef\xbb\xbf"]


# --- fuzz_rtmp_progress: a cut size, then the RTMP tool's output -----------------------------

def rtmp_seeds():
    head = (b"RTMPDump v2.4\r\nConnecting ...\r\nINFO: Connected...\r\nStarting download at: "
            b"0.000 kB\r\nINFO: Metadata:\r\nINFO:   duration              62.53\r\n")
    return {
        "progress": b"\x20" + head + b"\r512.000 kB / 4.12 sec (6.5%)\r1534.250 kB / 12.30 sec "
                    b"(19.6%)\r\nDownload complete\r\n",
        "incomplete": b"\x05" + head + b"\r8.00015 kB / 0.10 sec (0.1%)\r\n"
                      b"Download may be incomplete (downloaded about 99.00%), try resuming\r\n",
        "odd_figures": b"\x00\r1e3 kB\r-5 kB\r+7.5 kB\r99999999999999999 kB\rinf kB\r\n"
                       b"x download complete\r\n",
    }


RTMP_DICT = [" kB", " kb", " / ", " sec (", "%)", "\r", "\n", "Download complete",
             "download complete", "Download may be incomplete", "INFO: ", "ERROR: ", "0.0000",
             "99999999999", "1e3", "\xc4\xb0"]


def dictionary(target, entries):
    def quoted(entry):
        out = ""
        for ch in entry.encode("latin-1"):
            out += chr(ch) if 0x20 <= ch < 0x7f and ch not in (0x22, 0x5c) else "\\x%02X" % ch
        return '"%s"' % out

    with open(os.path.join(HERE, target + ".dict"), "w") as f:
        f.write("# Tokens of %s's input; written by make_seeds.py.\n" % target)
        for entry in entries:
            f.write(quoted(entry) + "\n")


def main():
    targets = {
        "fuzz_analyser": (analyser_seeds(), ANALYSER_DICT),
        "fuzz_bridge": (bridge_seeds(), BRIDGE_DICT),
        "fuzz_capture": (capture_seeds(), CAPTURE_DICT),
        "fuzz_endpoint": (endpoint_seeds(), ENDPOINT_DICT),
        "fuzz_encoder_output": (encoder_seeds(), ENCODER_DICT),
        "fuzz_inifile": (inifile_seeds(), INIFILE_DICT),
        "fuzz_rtmp_progress": (rtmp_seeds(), RTMP_DICT),
    }
    for target, (seeds, words) in targets.items():
        write(target, seeds)
        dictionary(target, words)


if __name__ == "__main__":
    main()
