"""End to end through the browser bridge: the real program and the real vidmora-bridge, fed the
native messages a browser extension sends, against a loopback server that records what it is
sent.

Run: VIDMORA_BIN_DIR=<build>/bin python3 -m unittest -v test_bridge
"""

import http.server
import json
import os
import struct
import subprocess
import threading
import unittest

import test_e2e
from desktop import Desktop, QuietHandler, pattern
from test_e2e import E2E, read, status

MB = 1024 * 1024
PAGE = "https://www.korvala.test/watch.html"
AGENT = "Mozilla/5.0 (X11; Linux x86_64) BridgeTest/1"
COOKIE = "sid=abc123; pref=hd"


def setUpModule():
    test_e2e.DESKTOP = Desktop()


def tearDownModule():
    test_e2e.DESKTOP.close()


class RecordingServer:
    """Serves /stream/<name> (no extension: only the content type names it a video), and
    /hop/<name>, a redirect to the same stream on "localhost"; records each request's headers."""

    def __init__(self):
        self.files = {}
        self.requests = []  # (host header, path, headers dict)
        server = self

        class Handler(QuietHandler):

            def do_GET(self):
                path = self.path.split("?")[0]
                server.requests.append((self.headers.get("Host"), path, dict(self.headers)))
                if path.startswith("/hop/"):
                    target = "http://localhost:%d/stream/%s" % (server.port, path[5:])
                    self.send_response(302)
                    self.send_header("Location", target)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                data = server.files.get(path)
                if data is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "video/mp4")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                try:
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a probe hangs up once it has the headers

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Bridge(E2E):
    def setUp(self):
        super().setUp()
        self.media = RecordingServer()
        self.addCleanup(self.media.close)
        self.host = subprocess.Popen(
            [os.path.join(self.app.bin, "vidmora-bridge"), "chrome-extension://test/"],
            stdin=subprocess.PIPE, env=self.app.env)
        self.addCleanup(self.stop_host)

    def stop_host(self):
        if self.host.poll() is None:
            self.host.stdin.close()
            self.host.wait(10)

    def send(self, message):
        body = json.dumps(message).encode()
        self.host.stdin.write(struct.pack("=I", len(body)) + body)
        self.host.stdin.flush()

    def browser_fetch(self, request_id, url, redirect_to=None):
        """What the extension reports for one media request of a page of the site."""
        self.send({"kind": "request", "requestId": str(request_id), "method": "GET",
                   "url": url, "tabUrl": PAGE,
                   "headers": [{"name": "referer", "value": PAGE},
                               {"name": "user-agent", "value": AGENT},
                               {"name": "cookie", "value": COOKIE},
                               {"name": "authorization", "value": "Basic c2VjcmV0"}]})
        if redirect_to:
            self.send({"kind": "redirect", "requestId": str(request_id), "url": url,
                       "statusCode": 302, "redirectUrl": redirect_to, "tabUrl": PAGE,
                       "ip": "127.0.0.1", "headers": []})
            url = redirect_to
        self.send({"kind": "response", "requestId": str(request_id), "url": url,
                   "statusCode": 200, "ip": "127.0.0.1", "tabUrl": PAGE,
                   "headers": [{"name": "content-type", "value": "video/mp4"},
                               {"name": "content-length", "value": str(2 * MB)}]})

    def program_requests(self, path):
        return [r for r in self.media.requests if r[1] == path]

    def test_offer_from_the_browser_downloads_with_its_headers(self):
        data = pattern(2 * MB, 5)
        self.media.files["/stream/v123"] = data
        url = "http://127.0.0.1:%d/stream/v123?token=abc" % self.media.port
        self.browser_fetch(1, url)

        title, widgets = self.app.offer(timeout=20)
        # The name and the format come from the content type the browser saw.
        combos = [text for kind, text, _ in widgets if kind == "Combo"]
        self.assertIn("Original Format(No Conversion)(*.mp4)", combos)
        self.app.press("Creat New Download", "Download")
        rows = self.wait_rows(lambda r: status(r[0]) == "Finished! ", 60, what="Finished! ").rows
        self.assertEqual(rows[0]["URL"], url)
        self.assertTrue(rows[0]["Name"].endswith(".mp4"), rows[0])
        self.assertEqual(read(self.downloaded(rows[0]["Name"])), data)

        sent = self.program_requests("/stream/v123")
        self.assertGreaterEqual(len(sent), 2, sent)  # the probe and the download
        for _, _, headers in sent:
            self.assertEqual(headers.get("Referer"), PAGE)
            self.assertEqual(headers.get("User-Agent"), AGENT)
            cookies = sorted(c.strip() for c in headers.get("Cookie", "").split(";"))
            self.assertEqual(cookies, ["pref=hd", "sid=abc123"])
            self.assertNotIn("Authorization", headers)
        self.assert_quiet()

    def test_a_redirect_to_another_host_does_not_carry_the_cookie(self):
        data = pattern(2 * MB, 6)
        self.media.files["/stream/v7"] = data
        first = "http://127.0.0.1:%d/hop/v7" % self.media.port
        self.browser_fetch(2, first)
        self.app.offer(timeout=20)
        self.app.press("Creat New Download", "Download")
        rows = self.wait_rows(lambda r: status(r[0]) == "Finished! ", 60, what="Finished! ").rows
        self.assertEqual(rows[0]["URL"], first)
        self.assertEqual(read(self.downloaded(rows[0]["Name"])), data)

        hops = self.program_requests("/hop/v7")
        streams = self.program_requests("/stream/v7")
        self.assertTrue(hops and streams, self.media.requests)
        for _, _, headers in hops:
            self.assertIn("sid=abc123", headers.get("Cookie", ""))
        for host, _, headers in streams:
            self.assertTrue(host.startswith("localhost"), host)
            self.assertNotIn("Cookie", headers)
            # Another origin over plain HTTP from an HTTPS page: as the browser does, no Referer.
            self.assertNotIn("Referer", headers)


if __name__ == "__main__":
    unittest.main()
