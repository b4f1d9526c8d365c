"""End to end with real browsers: Chromium and Firefox ESR (the extension installed by the policy
file the package ships), with the program's extension and native host, browse a local HTTPS site;
the program offers the video, downloads it with the browser's Referer, User-Agent and cookie, and
never takes the cookie to another host. A page whose player plays an HLS stream gives one offer, not
one per segment, and one MP4.

Run (as root: the test enters private network and mount namespaces):
  VIDMORA_BIN_DIR=<build>/bin python3 -m unittest -v test_browsers[.Chromium|.Firefox]
"""

import os
import subprocess
import time
import unittest

import streams
import test_e2e
import test_streams
import browsers
from browsers import Environment, Site, enter_namespaces
from desktop import Desktop, descendants, kill, wait_until
from test_e2e import E2E, read, status

ENV = None
VIDEO = "https://media.korvala.test/stream/v123?token=abc"
OFFER = "Creat New Download"


def setUpModule():
    global ENV
    if os.geteuid() != 0:
        raise unittest.SkipTest("private network and mount namespaces need root")
    try:
        enter_namespaces()  # before any thread starts
    except (OSError, subprocess.CalledProcessError) as e:
        raise unittest.SkipTest("cannot enter private namespaces: %s" % e)
    ENV = Environment()
    try:
        test_e2e.DESKTOP = Desktop()
    except BaseException:
        # A desktop that did not come up leaves its X server and window manager running.
        kill([pid for pid, _ in descendants(os.getpid())])
        raise


def tearDownModule():
    if test_e2e.DESKTOP is not None:
        test_e2e.DESKTOP.close()
    if ENV is not None:
        ENV.close()


def pairs(cookie):
    return sorted(c.strip() for c in (cookie or "").split(";") if c.strip())


class BrowserCase(E2E):
    browser_class = None
    host_manifest = None  # under the program's home

    def setUp(self):
        if not self.browser_class.installed():
            self.skipTest("%s is not installed" % self.browser_class.binary)
        ENV.site.clear()
        super().setUp()
        self.browser = self.start_browser()
        self.addCleanup(self.browser.close)
        # A fresh profile starts its extension a while after the window: a page opened before
        # the extension listens is never seen.
        self.browser.wait_host()

    def start_browser(self):
        return self.browser_class(self.app)

    def offer_texts(self, timeout=30):
        _, widgets = self.app.offer(timeout=timeout)
        return [text for _, text, _ in widgets]

    def download_offer(self):
        self.app.press(OFFER, "Download")
        rows = self.wait_rows(lambda r: status(r[0]) == "Finished! ", 60,
                              what="Finished! ").rows
        self.assertEqual(len(rows), 1, rows)
        return rows[0]

    def assert_sent_as_the_browser(self, host, path):
        """The program's requests for host+path carried exactly the browser's Referer,
        User-Agent and cookie."""
        browser = ENV.site.requests(who="browser", host=host, path=path)
        program = ENV.site.requests(who="program", host=host, path=path)
        self.assertTrue(browser, ENV.site.log)
        self.assertGreaterEqual(len(program), 2, ENV.site.log)  # the size probe and the download
        seen = browser[0]
        self.assertIn(Site.COOKIE, pairs(seen["cookie"]), seen)
        self.assertTrue(seen["referer"] and seen["agent"], seen)
        for entry in program:
            self.assertEqual(entry["referer"], seen["referer"], entry)
            self.assertEqual(entry["agent"], seen["agent"], entry)
            self.assertEqual(pairs(entry["cookie"]), pairs(seen["cookie"]), entry)
        return seen

    def browser_lines(self):
        """The browser list of the options dialog's Monitor page, one line per browser."""
        self.app.open_tray_menu()
        test_e2e.DESKTOP.key("Up", "Up", "Return")  # "Options…"
        self.app.wait_state(lambda s: s.window("Options"), 30, what="the options dialog")
        test_e2e.DESKTOP.wait_active("Options")
        test_e2e.DESKTOP.key("ctrl+Tab")  # the Monitor page

        def lines():
            # A label's later lines stand in the state file on lines of their own.
            with open(self.app.state_path) as f:
                text = f.read().splitlines()
            for i, line in enumerate(text):
                if line.startswith("\tLabel\t") and ": " in line and "Vidmora" in line:
                    found = [line.split("\t", 2)[2]]
                    for more in text[i + 1:]:
                        if more.startswith("\t") or not more or "=" in more:
                            break
                        found.append(more)
                    return found
            return None

        found = wait_until(lines, 30, what="the browser list")
        self.app.press("Options", "Cancel")
        return found

    # --- shared by every browser ----------------------------------------------------------

    def check_offer_and_download(self):
        # The browser found the host through the manifest the program wrote at its start.
        self.assertTrue(os.path.isfile(os.path.join(self.app.home, self.host_manifest)))
        self.browser.open("https://www.korvala.test/watch.html")
        texts = self.offer_texts()
        # No extension in the address: name and format come from the content type.
        self.assertIn("Original Format(No Conversion)(*.mp4)", texts)
        row = self.download_offer()
        self.assertEqual(row["URL"], VIDEO)
        # The address has no extension: the name's comes from the content type.
        # The name comes from the path; the query (a token here) is no part of it.
        self.assertEqual(row["Name"], "korvala_v123.mp4")
        self.assertEqual(read(self.downloaded(row["Name"])), ENV.site.clip_for("v123"))
        self.assert_sent_as_the_browser("media.korvala.test", "/stream/v123?token=abc")
        self.assert_quiet()


class Chromium(BrowserCase):
    browser_class = browsers.Chromium
    host_manifest = ".config/chromium/NativeMessagingHosts/org.vidmora.bridge.json"

    def test_offer_and_download_with_the_browser_headers(self):
        self.check_offer_and_download()
        # Only Chromium's extension has reached the program: only Chromium says so.
        lines = self.browser_lines()
        self.assertIn("Chromium: ready; the extension has reached Vidmora.", lines)
        for line in lines:
            if not line.startswith("Chromium: "):
                self.assertNotIn("the extension has reached Vidmora", line)

    def test_a_redirect_to_another_host_leaves_the_cookie_behind(self):
        self.browser.open("https://www.korvala.test/hop/v9.html")
        self.offer_texts()
        row = self.download_offer()
        self.assertEqual(read(self.downloaded(row["Name"])), ENV.site.clip_for("v9"))
        self.assert_sent_as_the_browser("media.korvala.test", "/hop/v9")
        elsewhere = ENV.site.requests(who="program", host="cdn.elsewhere.test")
        self.assertTrue(elsewhere, ENV.site.log)
        hop = ENV.site.requests(who="browser", host="media.korvala.test", path="/hop/v9")[0]
        for entry in elsewhere:
            self.assertIsNone(entry["cookie"], entry)
            self.assertEqual(entry["referer"], hop["referer"], entry)

    def test_a_site_not_monitored_is_not_offered(self):
        self.browser.open("https://www.vidtube.test/watch/t1.html")
        wait_until(lambda: ENV.site.requests(who="browser", host="media.vidtube.test",
                                             path="/stream/t1"), 30,
                   what="the browser's request for the video")
        # The bridge hands on what the browser saw in order: once a later video is offered,
        # the earlier one has been judged.
        self.browser.open("https://www.korvala.test/watch/k2.html")
        self.offer_texts()
        row = self.download_offer()
        self.assertEqual(row["URL"], "https://media.korvala.test/stream/k2")
        self.assertEqual(len(self.app.state().rows), 1)

    def test_an_hls_player_gives_one_offer_and_one_mp4(self):
        media = "https://media.korvala.test/hls/"
        ENV.site.serve_folder("/hls/", os.path.join(streams.fixtures(), "hls"), {
            "/hls/master.m3u8": streams.master_playlist(0, base=media.rstrip("/"))})
        ENV.site.add_page("/play/hls.html", media + "master.m3u8")
        self.browser.open("https://www.korvala.test/play/hls.html")
        self.app.offer(timeout=30)

        # The player goes on with a variant and its segments: none of them is offered again.
        def segments():
            return [e for e in ENV.site.requests(who="browser", host="media.korvala.test")
                    if e["path"].endswith(".ts")]

        wait_until(lambda: len(segments()) >= 3, 30, what="the player's segment requests")
        time.sleep(1.5)  # room for a wrong second offer to show
        offers = self.app.state().window(OFFER)
        self.assertEqual(len(offers), 1, offers)
        widgets = offers[0][1]
        labels = [t for kind, t, _ in widgets if kind == "Label"]
        self.assertIn("File Size:1:00", labels)
        qualities = [t for kind, t, _ in widgets if kind == "ComboItem" and "kbit/s" in t]
        self.assertEqual([q.split(",")[0] for q in qualities],
                         ["1280x720", "640x360", "320x180"])

        test_streams.Streams.choose_quality(self, next(q for q in qualities
                                                       if q.startswith("640x360")))
        self.app.press(OFFER, "Download")
        rows = self.wait_rows(lambda r: status(r[0]) in ("Finished! ", "Cancelled!"), 120,
                              what="the stream job").rows
        self.assertEqual(len(rows), 1, rows)
        self.assertEqual(status(rows[0]), "Finished! ", rows[0])
        self.assertEqual(rows[0]["URL"], media + "master.m3u8")
        info = test_streams.ffprobe(self.downloaded(rows[0]["Name"]))
        self.assertIn("mp4", info.get("format", {}).get("format_name", ""), info)
        self.assertEqual(test_streams.video_size(info), (640, 360), info)
        self.assertAlmostEqual(test_streams.duration(info), streams.SECONDS, delta=0.5)

        # ffmpeg fetched the segments of the chosen variant only, each with the browser's
        # Referer and User-Agent.
        seen = ENV.site.requests(who="browser", host="media.korvala.test",
                                 path="/hls/master.m3u8")[0]
        self.assertTrue(seen["referer"] and seen["agent"], seen)
        program = ENV.site.requests(who="program", host="media.korvala.test")
        fetched = [e["path"] for e in program if e["path"].endswith(".ts")]
        self.assertTrue(fetched, ENV.site.log)
        self.assertFalse([p for p in fetched if not p.startswith("/hls/v1/")], fetched)
        for entry in program:
            self.assertEqual(entry["referer"], seen["referer"], entry)
            self.assertEqual(entry["agent"], seen["agent"], entry)
        self.assert_quiet()


class ChromiumSites(BrowserCase):
    browser_class = browsers.Chromium
    settings = {"Monitor": {"Monitored sites": "korvala,vidtube"}}

    def test_a_site_the_user_added_is_offered(self):
        self.browser.open("https://www.vidtube.test/watch/t2.html")
        self.offer_texts()
        row = self.download_offer()
        self.assertEqual(row["URL"], "https://media.vidtube.test/stream/t2")
        self.assertEqual(read(self.downloaded(row["Name"])), ENV.site.clip_for("t2"))


class Firefox(BrowserCase):
    browser_class = browsers.Firefox
    host_manifest = ".mozilla/native-messaging-hosts/org.vidmora.bridge.json"

    def start_browser(self):
        return browsers.Firefox(self.app, ENV.authority)

    def test_offer_and_download_with_the_browser_headers(self):
        # The extension came by the policy file the package ships for administrators.
        self.check_offer_and_download()


if __name__ == "__main__":
    unittest.main()
