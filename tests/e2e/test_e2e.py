"""End-to-end tests: the real program on a real (virtual) desktop, driven from outside.

Run: VIDMORA_BIN_DIR=<build>/bin python3 -m unittest -v test_e2e[.Class[.test]]
Needs root (or a capture helper with capabilities) for packet capture on the loopback device.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from desktop import Desktop, MediaServer, Program, browse, pattern, wait_until
from media import RtmpServer, make_clip, play, probe_format

MB = 1024 * 1024
DESKTOP = None
MEDIA = None  # folder of generated clips


def setUpModule():
    global DESKTOP, MEDIA
    DESKTOP = Desktop()
    MEDIA = tempfile.mkdtemp(prefix="vidmora-e2e-media-")
    make_clip(MEDIA)


def tearDownModule():
    DESKTOP.close()
    shutil.rmtree(MEDIA, ignore_errors=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def status(row):
    return row["Status"]


class E2E(unittest.TestCase):
    settings = None

    def setUp(self):
        self.server = MediaServer()
        self.app = Program(DESKTOP, settings=self.settings)
        self.app.start()
        self.addCleanup(self.cleanup)

    def cleanup(self):
        if hasattr(self, "_outcome") and not self.passed():
            shot = os.path.join(os.environ.get("E2E_ARTIFACTS", tempfile.gettempdir()),
                                "e2e-%s.png" % self.id().split(".")[-1])
            DESKTOP.screenshot(shot)
            print("\nstate at failure:\n%s\nmessages:\n%s\nscreenshot: %s" % (
                open(self.app.state_path).read() if os.path.exists(self.app.state_path) else "-",
                self.app.messages(), shot))
        self.app.cleanup()
        self.server.close()

    def passed(self):
        result = self._outcome.result
        errors = getattr(result, "errors", []) + getattr(result, "failures", [])
        return not any(test is self for test, _ in errors)

    # --- helpers -------------------------------------------------------------------------

    def accept_offer(self, expect_size_text=None):
        title, widgets = self.app.offer(timeout=30)
        labels = [text for kind, text, _ in widgets if kind == "Label"]
        if expect_size_text is not None:
            self.assertIn("File Size:" + expect_size_text, labels)
        self.assertTrue(any(t.startswith("Disk Space:") for t in labels), labels)
        self.app.press("Creat New Download", "Download")
        return widgets

    def choose_format(self, label):
        """Picks an output format in the offer window's format list, as a user would."""
        self.app.pick_in_list("Creat New Download", label[:12])
        self.app.wait_state(
            lambda s: any(kind == "Combo" and text == label
                          for w in s.window("Creat New Download") for kind, text, _ in w[1]),
            30, what="format %r chosen" % label)

    def wait_rows(self, predicate, timeout=60, what="rows"):
        return self.app.wait_state(lambda s: s.rows and predicate(s.rows), timeout, what=what)

    def assert_quiet(self, process_count=0):
        """No slot held, no job window, no child process but the capture helper."""
        s = self.app.wait_state(lambda s: s.counters.get("ProcessCount") == process_count
                                and s.counters.get("WorkingForms") == 0, 30,
                                what="ProcessCount %d" % process_count)
        self.assertEqual(s.counters["ProcessCount"], process_count)
        wait_until(lambda: not self.app.job_children(), 30, what="no child process")
        self.assertFalse(self.app.window_titles_other_than_main())

    def downloaded(self, name):
        return os.path.join(self.app.downloads, name)


# ------------------------------------------------------------------------------ main paths


class MainPaths(E2E):
    def test_http_offer_download_finishes_with_equal_file(self):
        data = pattern(4 * MB, 1)
        url = self.server.add("/media/big.flv", data)
        browse(url)
        widgets = self.accept_offer("4.00MB")
        rows = self.wait_rows(lambda r: status(r[0]) == "Finished! ", 60,
                              what="Finished! ").rows
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0]["ActionType"], "Download")
        path = self.downloaded(rows[0]["Name"])
        self.assertTrue(os.path.exists(path), (rows[0], os.listdir(self.app.downloads), widgets))
        self.assertEqual(read(path), data)
        self.assert_quiet()

    def test_http_download_converted_to_mp4(self):
        clip = read(os.path.join(MEDIA, "clip.flv"))
        url = self.server.add("/media/show.flv", clip)
        browse(url)
        self.choose_format("MPEG-4 Video (*.mp4)")
        self.accept_offer()
        seen = set()

        def finished(rows):
            seen.add(status(rows[0]).split("(")[0])
            return status(rows[0]) == "Finished! "

        rows = self.wait_rows(finished, 120, what="converted").rows
        self.assertIn("Converting ", seen)
        self.assertTrue(rows[0]["Name"].endswith(".mp4"), rows[0])
        path = self.downloaded(rows[0]["Name"])
        self.assertIn("mp4", probe_format(path) or "", path)
        self.assertIn(".flv", "".join(os.listdir(self.app.downloads)))
        self.assert_quiet()

    def test_rtmp_stream_offer_download_equals_clip(self):
        rtmp = RtmpServer(MEDIA)
        self.addCleanup(rtmp.close)
        play(rtmp.url(), "clip.flv")
        self.accept_offer("unknown")
        rows = self.wait_rows(lambda r: status(r[0]) == "Finished! ", 120,
                              what="RTMP Finished! ").rows
        path = self.downloaded(rows[0]["Name"])
        got = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                              "-of", "csv=p=0", path], capture_output=True, text=True)
        self.assertAlmostEqual(float(got.stdout.strip() or 0), 60.0, delta=1.0)
        # The same stream fetched by the tool itself is what the program must have stored.
        ref = os.path.join(self.app.tmp, "ref.flv")
        subprocess.run(["rtmpdump", "-q", "-r", rtmp.url(), "-y", "clip.flv", "-o", ref],
                       timeout=60)
        self.assertEqual(read(path), read(ref))
        self.assert_quiet()


    def test_conversion_of_a_file_on_disk(self):
        source = os.path.join(self.app.tmp, "home", "my clip.flv")
        shutil.copy(os.path.join(MEDIA, "clip.flv"), source)
        self.app.press(self.app.main_title(), "Convert")
        self.app.press("Creat New Convert", "Browse")
        known = (self.app.main_title(), "Creat New Convert", "")
        dialog = self.app.wait_state(lambda s: [t for t, _ in s.windows if t not in known], 30,
                                     what="the file dialog")
        DESKTOP.wait_active([t for t, _ in dialog.windows if t not in known][0])
        DESKTOP.type(source)
        DESKTOP.key("Return")
        self.app.wait_state(lambda s: not [t for t, _ in s.windows if t not in known], 30,
                            what="the file dialog to close")
        self.app.pick_in_list("Creat New Convert", "MPEG-4 Video")
        self.app.wait_state(
            lambda s: any(kind == "Combo" and text == "MPEG-4 Video (*.mp4)"
                          for w in s.window("Creat New Convert") for kind, text, _ in w[1]),
            10, what="the format chosen")
        self.app.press("Creat New Convert", "Convert")
        rows = self.wait_rows(lambda r: status(r[0]) in ("Finished! ", "Cancelled!"), 120,
                              what="the conversion's end").rows
        self.assertEqual(status(rows[0]), "Finished! ", (rows[0], dialog))
        self.assertEqual(rows[0]["ActionType"], "Convert")
        out = os.path.join(rows[0]["Path"], rows[0]["Name"])
        self.assertIn("mp4", probe_format(out) or "", out)
        self.assertEqual(read(source), read(os.path.join(MEDIA, "clip.flv")))
        self.assert_quiet()

    def test_exit_from_the_tray_with_a_running_job(self):
        make_clip(MEDIA, seconds=900, name="long.flv")
        browse(self.server.add("/media/exit.flv", read(os.path.join(MEDIA, "long.flv"))))
        self.choose_format("MPEG-4 Video (*.mp4)")
        self.accept_offer()
        encoder = wait_until(lambda: [p for p, c in self.app.job_children()
                                      if c == "avformat.dll"], 60, step=0.02,
                             what="the encoder")
        children = [p for p, _ in self.app.children()]
        self.app.open_tray_menu()
        DESKTOP.key("Up", "Return")  # the menu's last entry, "Exit"
        def yes_button():
            s = self.app.state()
            for _, widgets in (s.windows if s else []):
                for kind, text, pos in widgets:
                    if kind == "Button" and text.replace("&", "") == "Yes":
                        return pos
            return None

        DESKTOP.click(*self.app.settled(yes_button, 30, "the question's Yes"))
        self.app.proc.wait(30)

        def alive():
            return [p for p in children if os.path.exists("/proc/%d" % p)
                    and open("/proc/%d/stat" % p).read().split(") ")[1][0] != "Z"]

        # A child that outlives the program by more than the bound is one it left behind.
        try:
            wait_until(lambda: not alive(), 30, what="the program's children to end")
        except AssertionError:
            pass
        self.assertEqual(alive(), [], encoder)


# ------------------------------------------------------------------------------ faults


class Faults(E2E):
    """Each fault ends with the row in a clear state, no slot held, no child left."""

    def download_fails(self, data, fault, name):
        url = self.server.add("/media/%s.flv" % name, data, fault)
        browse(url)
        self.accept_offer()
        rows = self.wait_rows(lambda r: status(r[0]) in ("Cancelled!", "Finished! "), 60,
                              what="the row's end").rows
        self.assertEqual(status(rows[0]), "Cancelled!", rows[0])
        self.assert_quiet()
        return rows[0]

    def test_server_drops_the_connection_mid_body(self):
        self.download_fails(pattern(2 * MB, 5), "drop", "dropped")

    def test_not_found_after_a_successful_probe(self):
        self.download_fails(pattern(2 * MB, 6), "404-after-probe", "gone")
        self.assertIn(("/media/gone.flv", "download", 404, 9), self.server.log)

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
    def test_download_folder_file_system_full(self):
        full = os.path.join(self.app.tmp, "full")
        os.makedirs(full)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", full], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", full])
        self.app.stop()
        self.app = Program(DESKTOP, settings={"Download": {"Default location": full + "/"}})
        self.app.start()
        row = self.download_fails(pattern(3 * MB, 7), None, "toolarge")
        self.assertEqual(row["Path"], full + "/")

    def test_encoder_killed_mid_conversion(self):
        long_clip = make_clip(MEDIA, seconds=900, name="long.flv")
        data = read(long_clip)
        url = self.server.add("/media/long.flv", data)
        browse(url)
        self.choose_format("MPEG-4 Video (*.mp4)")
        self.accept_offer()
        encoder = wait_until(
            lambda: [pid for pid, comm in self.app.job_children() if comm == "avformat.dll"], 60,
            step=0.01, what="the encoder")
        os.kill(encoder[0], signal.SIGKILL)
        rows = self.wait_rows(lambda r: status(r[0]) in ("Cancelled!", "Finished! "), 60,
                              what="the row's end").rows
        self.assertEqual(status(rows[0]), "Cancelled!", rows[0])
        self.assert_quiet()
        # The download itself is kept.
        kept = [n for n in os.listdir(self.app.downloads) if n.endswith(".flv")]
        self.assertEqual(len(kept), 1, os.listdir(self.app.downloads))
        self.assertEqual(read(self.downloaded(kept[0])), data)

    def test_rtmp_server_gone_during_download(self):
        make_clip(MEDIA, seconds=900, name="long.flv")
        rtmp = RtmpServer(MEDIA)
        self.addCleanup(rtmp.close)
        play(rtmp.url(), "long.flv")
        # The server freezes before the tool starts and goes away once it runs: the tool's run
        # ends without its completion message (the loopback is too fast to cut a stream by
        # timing, and a tool started first may have the whole clip before the server stops).
        self.app.offer()
        os.kill(rtmp.proc.pid, signal.SIGSTOP)
        self.app.press("Creat New Download", "Download")
        wait_until(lambda: [p for p, c in self.app.job_children() if c == "rtmp.dll"], 30,
                   step=0.005, what="the RTMP tool")
        rtmp.proc.kill()
        rtmp.proc.wait()
        rows = self.wait_rows(lambda r: status(r[0]) in ("Cancelled!", "Finished! "), 60,
                              what="the row's end").rows
        self.assertEqual(status(rows[0]), "Cancelled!", rows[0])
        self.assert_quiet()


    def test_read_only_setting_file_at_apply(self):
        ini = os.path.join(self.app.bin, "setting.ini")
        before = read(ini)
        os.chmod(ini, 0o444)
        self.app.open_tray_menu()
        DESKTOP.key("Up", "Up", "Return")  # "Options…"
        self.app.press("Options", "Minimise to system tray")
        self.app.press("Options", "Apply")
        box = self.app.wait_state(lambda s: s.window("Error"), 30, what="the error box")
        texts = [t for k, t, _ in box.window("Error")[0][1] if k == "Label" and t]
        self.app.press("Error", "OK")
        self.assertTrue(texts, box.windows)
        self.assertEqual(read(ini), before)
        self.assertIsNone(self.app.proc.poll())
        self.app.wait_state(lambda s: not s.window("Error"), 30, what="the box to close")


def running(rows):
    return [r for r in rows if "Downloading" in status(r) or "Connectting" in status(r)
            or "Converting" in status(r)]


class Queue(E2E):
    def offer_and_accept(self, url):
        browse(url)
        self.app.offer()
        self.app.press("Creat New Download", "Download")
        self.app.wait_state(lambda s: not s.window("Creat New Download"), 30,
                            what="the offer window to close")

    def test_one_job_at_a_time_runs_the_waiting_rows_in_order(self):
        self.app.stop()
        self.app = Program(DESKTOP, settings={"Download": {"Max simultaneous jobs": "1"}})
        self.app.start()
        datas = [pattern(600 * 1024 + i * 4096, 20 + i) for i in range(3)]
        for i, data in enumerate(datas):
            self.offer_and_accept(self.server.add("/media/q%d.flv" % i, data, "slow", 0.5))
        first = self.app.state().rows
        self.assertEqual([status(r) for r in first[1:]], ["Pending...", "Pending..."], first)
        order = []
        peak = 0

        def done(rows):
            nonlocal peak
            peak = max(peak, len(running(rows)))
            for r in rows:
                if status(r) == "Finished! " and r["Key"] not in order:
                    order.append(r["Key"])
            return len(order) == 3

        self.wait_rows(done, 120, what="three finished rows")
        self.assertEqual(order, [r["Key"] for r in first])
        self.assertLessEqual(peak, 1)
        for row, data in zip(self.app.state().rows, datas):
            self.assertEqual(read(self.downloaded(row["Name"])), data)
        self.assert_quiet()

    def test_load_of_many_offers_with_three_jobs(self):
        count = int(os.environ.get("E2E_LOAD_OFFERS", "200"))
        # Freed memory must really be given back for the figure to mean anything: without a
        # quarantine the sanitizer's allocator reuses it.
        self.app.stop()
        self.app = Program(DESKTOP, env={"ASAN_OPTIONS": "detect_leaks=0:quarantine_size_mb=0"})
        self.app.start()
        top_levels = self.app.state().counters["TopLevels"]
        peak = 0
        rss_start = None
        datas = {}
        for i in range(count):
            # Sizes differ: the same size offered twice within 8 s is taken for a repeat.
            data = pattern(500 * 1024 + i * 2048, 1000 + i)
            datas["/media/load%03d.flv" % i] = data
            self.offer_and_accept(self.server.add("/media/load%03d.flv" % i, data, "slow"))
            s = self.app.state()
            peak = max(peak, len(running(s.rows)), s.counters["ProcessCount"])
            if i == 9:
                rss_start = self.app.rss_kb()

        def all_done(rows):
            nonlocal peak
            peak = max(peak, len(running(rows)))
            return len(rows) == count and all(status(r) == "Finished! " for r in rows)

        rows = self.wait_rows(all_done, 600, what="every row finished").rows
        self.assertLessEqual(peak, 3)
        self.assert_quiet()
        self.assertEqual(self.app.state().counters["TopLevels"], top_levels)
        for r in rows:
            path = r["URL"].split(":%d" % self.server.port, 1)[1]
            self.assertEqual(read(self.downloaded(r["Name"])), datas[path], r)
        rss_end = self.app.rss_kb()
        print("\nRSS after 10 offers %d KB, after %d: %d KB" % (rss_start, count, rss_end))
        self.assertLess(rss_end, rss_start * 1.5 + 64 * 1024)


class JobList(E2E):
    def test_job_menu_copy_url_and_delete_act_on_the_rows_shown(self):
        urls = []
        for i in range(3):
            # Sizes differ: the same size offered twice within 8 s is taken for a repeat.
            urls.append(self.server.add("/media/row%d.flv" % i, pattern(MB + i * 4096,
                                                                         40 + i)))
            browse(urls[-1])
            self.app.offer()
            self.app.press("Creat New Download", "Download")
            self.app.wait_state(lambda s: not s.window("Creat New Download"), 30,
                                what="the offer window to close")
        rows = self.wait_rows(lambda r: len(r) == 3 and all(status(x) == "Finished! " for x in r),
                              60, what="three finished rows").rows
        keys = [r["Key"] for r in rows]
        self.assertEqual([r["URL"] for r in rows], urls)

        # A right click on the middle row opens the job menu where the pointer is.
        x, y = self.app.item(keys[1])
        DESKTOP.click(x, y, button=3)
        actions = wait_until(self.app.menu_actions, 30, what="the job menu")
        self.assertEqual(list(actions), ["&Resume", "&Stop", "&Play", "Convert Selected Item",
                                         "&Copy URL to Clipboard    ", "&Delete", "&Location"])
        first_x, first_y = actions["&Resume"]
        self.assertTrue(x < first_x < x + 300 and y < first_y < y + 40, (x, y, actions))
        DESKTOP.click(*actions["&Copy URL to Clipboard    "])
        wait_until(lambda: DESKTOP.clipboard() == urls[1], 30, what="the address on the clipboard")
        wait_until(lambda: self.app.menu_actions() is None, 30, what="the menu to close")

        # Delete the top row, click the new top row, Delete: exactly those two go.
        DESKTOP.click(*self.app.item(keys[0]))
        self.app.press(self.app.main_title(), "Delete")
        self.wait_rows(lambda r: [x["Key"] for x in r] == keys[1:], 30, what="the top row gone")
        DESKTOP.click(*self.app.item(keys[1]))
        self.app.press(self.app.main_title(), "Delete")
        s = self.app.wait_state(lambda s: len(s.rows) < 2, 30, what="the second Delete")
        self.assertEqual([r["Key"] for r in s.rows], keys[2:])
        # No file goes with a row.
        for r in rows:
            self.assertTrue(os.path.exists(self.downloaded(r["Name"])), r)
        self.assert_quiet()


class StartFaults(unittest.TestCase):
    def test_corrupt_setting_file_at_start(self):
        server = MediaServer()
        self.addCleanup(server.close)
        app = Program(DESKTOP, ini_override="")
        with open(os.path.join(app.bin, "setting.ini"), "wb") as f:
            f.write(bytes(range(256)) * 8 + b"\n[General\nEnable video monitor engine=\xff\n=\n")
        self.addCleanup(app.cleanup)
        app.start(wait_monitor=False)
        # Whatever the program says about the file, answering it leaves a working program.
        for _ in range(5):
            s = app.state()
            boxes = [t for t, w in s.windows if t and t != app.main_title()]
            if not boxes:
                break
            app.press(boxes[0], "OK")
            app.wait_state(lambda s, title=boxes[0]: not s.window(title), 30,
                           what="%r to close" % boxes[0])
        wait_until(app.capture_open, 30, what="the capture helper's open capture")
        data = pattern(MB, 9)
        browse(server.add("/media/after.flv", data))
        app.offer()
        app.press("Creat New Download", "Download")
        s = app.wait_state(lambda s: s.rows and s.rows[0]["Status"] == "Finished! ", 60,
                           what="Finished! ")
        self.assertEqual(read(os.path.join(s.rows[0]["Path"], s.rows[0]["Name"])), data)


if __name__ == "__main__":
    unittest.main()
