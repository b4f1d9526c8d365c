"""End to end with streamed video: HLS and DASH playlists seen in the browser's traffic, offered
once with their qualities, and downloaded by the real program as one playable MP4.

Run: VIDMORA_BIN_DIR=<build>/bin python3 -m unittest -v test_streams
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import test_e2e
from desktop import Desktop, browse, wait_until
from streams import LiveStream, StreamServer, fixtures
from test_e2e import E2E, status

OFFER = "Creat New Download"


def setUpModule():
    test_e2e.DESKTOP = Desktop()


def tearDownModule():
    test_e2e.DESKTOP.close()


def ffprobe(path):
    got = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,width,height:format=duration,format_name",
                          "-of", "json", path], capture_output=True, text=True, timeout=60)
    return json.loads(got.stdout or "{}")


def video_size(info):
    for s in info.get("streams", []):
        if s.get("codec_type") == "video":
            return s.get("width"), s.get("height")
    return None


def duration(info):
    return float(info.get("format", {}).get("duration", 0) or 0)


class Streams(E2E):
    @classmethod
    def setUpClass(cls):
        cls.media = fixtures()

    def setUp(self):
        super().setUp()
        self.streams = StreamServer(self.media)
        self.addCleanup(self.streams.close)

    # --- helpers -------------------------------------------------------------------------

    def offers(self):
        s = self.app.state()
        return s.window(OFFER) if s else []

    def the_offer(self):
        """Waits for the offer, then makes sure it stays the only one while the player goes on."""
        # Generous: one case runs the program under strace.
        try:
            self.app.offer(timeout=60)
        except AssertionError as e:
            raise AssertionError("%s; the stream server was asked for %r"
                                 % (e, [(r[0], r[2]) for r in self.streams.requests])) from None
        time.sleep(1.5)  # room for a wrong second offer to show
        offers = self.offers()
        self.assertEqual(len(offers), 1, offers)
        return offers[0][1]

    def choose_quality(self, text):
        self.app.pick_in_list(OFFER, text.split(",")[0], lambda t: "kbit/s" in t)
        self.app.wait_state(
            lambda s: any(kind == "Combo" and t == text
                          for w in s.window(OFFER) for kind, t, _ in w[1]),
            30, what="quality %r chosen" % text)

    def assert_no_offer_for(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertFalse(self.offers(), "an offer showed for a segment")
            time.sleep(0.1)

    def download_stream(self, playlist, segments, want_qualities):
        browse(self.streams.url(playlist))
        widgets = self.the_offer()
        labels = [t for kind, t, _ in widgets if kind == "Label"]
        self.assertIn("File Size:1:00", labels)
        self.assertIn("Quality:", labels)
        qualities = [t for kind, t, _ in widgets if kind == "ComboItem" and "kbit/s" in t]
        self.assertEqual([q.split(",")[0] for q in qualities], want_qualities)
        formats = [t for kind, t, _ in widgets if kind == "Combo" and "(*." in t]
        self.assertEqual(formats, ["Original Format(No Conversion)(*.mp4)"])
        chosen = next(q for q in qualities if q.startswith("640x360"))
        self.choose_quality(chosen)
        self.app.press(OFFER, "Download")
        self.app.wait_state(lambda s: not s.window(OFFER), 30, what="the offer to close")

        # What a player fetches next gives no offer.
        for path in segments:
            browse(self.streams.url(path))
        self.assert_no_offer_for(3)

        rows = self.wait_rows(lambda r: status(r[0]) == "Finished! " or
                              status(r[0]) == "Cancelled!", 180, what="the stream job").rows
        self.assertEqual(len(rows), 1, rows)
        self.assertEqual(status(rows[0]), "Finished! ", rows[0])
        self.assertTrue(rows[0]["Name"].endswith(".mp4"), rows[0])
        path = self.downloaded(rows[0]["Name"])
        info = ffprobe(path)
        self.assertIn("mp4", info.get("format", {}).get("format_name", ""), info)
        self.assertEqual(video_size(info), (640, 360), info)
        self.assertAlmostEqual(duration(info), 60.0, delta=0.5)
        self.assertEqual(sorted(os.listdir(self.app.downloads)), [rows[0]["Name"]])
        self.assert_quiet()
        return rows[0]

    # --- tests ---------------------------------------------------------------------------

    def test_hls_master_one_offer_three_qualities(self):
        # A player reads the master, then at once the variant it picks, then its segments.
        browse(self.streams.url("/hls/master.m3u8"))
        browse(self.streams.url("/hls/v0/index.m3u8"))
        row = self.download_stream("/hls/master.m3u8",
                                   ["/hls/v1/index.m3u8", "/hls/v1/seg_000.ts",
                                    "/hls/v1/seg_001.ts", "/hls/v2/seg_000.ts"],
                                   ["1280x720", "640x360", "320x180"])
        self.assertTrue(row["URL"].endswith("/hls/master.m3u8"), row)
        # ffmpeg read the chosen variant only.
        program = [p for p in self.streams.paths() if p.startswith("/hls/v2/seg")]
        self.assertLessEqual(len(program), 1, program)  # the one the "player" fetched

    def test_dash_manifest_one_offer_three_qualities(self):
        self.download_stream("/dash/manifest.mpd",
                             ["/dash/init-stream1.m4s", "/dash/chunk-stream1-00001.m4s",
                              "/dash/chunk-stream3-00001.m4s"],
                             ["1280x720", "640x360", "320x180"])

    def test_live_playlist_recorded_until_stop(self):
        live_folder = tempfile.mkdtemp(prefix="vidmora-e2e-live-")
        self.addCleanup(shutil.rmtree, live_folder, True)
        self.streams.live_folder = live_folder
        live = LiveStream(live_folder)
        self.addCleanup(live.close)

        browse(self.streams.url("/live/index.m3u8"))
        widgets = self.the_offer()
        labels = [t for kind, t, _ in widgets if kind == "Label"]
        self.assertIn("File Size:unknown", labels)
        self.assertNotIn("Quality:", labels)
        before = len(self.streams.requests)
        self.app.press(OFFER, "Download")
        self.wait_rows(lambda r: status(r[0]).startswith("Downloading"), 30,
                       what="the recording to run")
        # A player goes on reloading the playlist: no second offer.
        browse(self.streams.url("/live/index.m3u8"))

        # The user records about ten seconds: ten one-second segments fetched by the job, however
        # slowly a busy machine lets it start.
        def recorded():
            return len({p for p in self.streams.paths()[before:] if p.startswith("/live/seg_")})
        wait_until(lambda: recorded() >= 10, 90, what="ten seconds of the stream recorded")
        # The user selects the recording and presses Stop.
        test_e2e.DESKTOP.click(*self.app.item(self.app.state().rows[0]["Key"]))
        self.app.press(self.app.main_title(), "Stop")
        rows = self.wait_rows(lambda r: status(r[0]) in ("Finished! ", "Cancelled!"), 60,
                              what="the recording to end").rows
        self.assertEqual(status(rows[0]), "Finished! ", rows[0])
        self.assertEqual(len(rows), 1, rows)
        info = ffprobe(self.downloaded(rows[0]["Name"]))
        self.assertEqual(video_size(info), (320, 180), info)
        # Ten seconds, plus the few seconds of segments ffmpeg starts with and the one it ends on.
        self.assertGreater(duration(info), 8.0, info)
        self.assertLess(duration(info), 18.0, info)
        self.assertFalse([n for n in os.listdir(self.app.downloads) if n.endswith(".part")])
        self.assert_quiet()

    def test_hostile_playlist_never_opens_a_local_file(self):
        log = os.path.join(self.app.tmp, "openat.log")
        tracer = subprocess.Popen(["strace", "-f", "-e", "trace=openat", "-o", log,
                                   "-p", str(self.app.proc.pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (tracer.poll() is None and tracer.terminate(), tracer.wait(10),
                                 tracer.stderr.close()))
        # strace says so once it traces the program.
        self.assertIn("attached", tracer.stderr.readline())

        browse(self.streams.url("/evil/list.m3u8"))
        widgets = self.the_offer()
        self.assertIn("File Size:0:04", [t for kind, t, _ in widgets if kind == "Label"])
        self.app.press(OFFER, "Download")
        rows = self.wait_rows(lambda r: status(r[0]) in ("Finished! ", "Cancelled!"), 60,
                              what="the hostile job to end").rows
        self.assertEqual(status(rows[0]), "Cancelled!", rows[0])
        self.assertTrue(rows[0]["Note"].strip(), rows[0])
        self.assert_quiet()
        tracer.terminate()
        tracer.wait(10)
        with open(log, errors="replace") as f:
            trace = f.read()
        # ffmpeg ran under the tracer (a process that opened its libraries) and opened no
        # local file the playlist named.
        self.assertIn("libavformat", trace)
        self.assertFalse(re.search(r'openat\([^)]*"/etc/passwd', trace),
                         [line for line in trace.splitlines() if "/etc/passwd" in line])
        self.assertFalse(self.app.state().window(OFFER))


if __name__ == "__main__":
    unittest.main()
