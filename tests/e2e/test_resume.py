"""End-to-end: downloads that survive cut connections and silent servers, and resume after Stop
and after the program was ended and started again.

Run: VIDMORA_BIN_DIR=<build>/bin python3 -m unittest -v test_resume
"""

import itertools
import os
import shutil
import tempfile
import time
import unittest

from desktop import (Desktop, MediaServer, Program, browse, pattern, report_failure,
                     wait_until)

MB = 1024 * 1024
DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop()


def tearDownModule():
    DESKTOP.close()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def status(row):
    return row["Status"]


class Session(unittest.TestCase):
    def setUp(self):
        self.server = MediaServer()
        self.addCleanup(self.server.close)
        self.folder = tempfile.mkdtemp(prefix="vidmora-e2e-downloads-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.apps = []

    def start(self, **download_settings):
        settings = {"Download": dict({"Default location": self.folder + "/"},
                                     **download_settings)}
        app = Program(DESKTOP, settings=settings)
        self.addCleanup(app.cleanup)
        self.addCleanup(report_failure, self, app)
        app.start()
        self.apps.append(app)
        return app

    def offer_and_accept(self, app, url):
        browse(url)
        app.offer()
        app.press("Creat New Download", "Download")
        app.wait_state(lambda s: not s.window("Creat New Download"), 30,
                       what="the offer window to close")

    def wait_rows(self, app, predicate, timeout=60, what="rows"):
        return app.wait_state(lambda s: s.rows and predicate(s.rows), timeout, what=what)

    def downloads(self, path):
        return [x for x in self.server.starts if x[0] == path and x[1] == "download"]


class Resume(Session):
    def test_cuts_at_30_and_70_percent_end_in_the_whole_file_in_one_run(self):
        app = self.start()
        data = pattern(6 * MB, 61)
        self.offer_and_accept(app, self.server.add("/media/cut.flv", data, "cuts"))
        row = self.wait_rows(app, lambda r: status(r[0]) in ("Finished! ", "Cancelled!"), 60,
                             what="the row's end").rows[0]
        self.assertEqual(status(row), "Finished! ", row)
        self.assertEqual(read(os.path.join(self.folder, row["Name"])), data)
        # Each cut is followed by a request for the rest; nothing is fetched twice from the start.
        # (When a server closes a connection, the client library may send the request it was
        # answering again on a connection of its own, and drop the copy at once: a copy follows
        # its request before the cut is seen, and counts once.)
        starts = [first for _, _, first in self.downloads("/media/cut.flv")]
        self.assertEqual([first for first, _ in itertools.groupby(starts)],
                         [0, len(data) * 3 // 10, len(data) * 7 // 10], self.server.log)
        self.assertEqual(sorted(os.listdir(self.folder)), [row["Name"]])

    def test_stop_end_the_program_start_it_again_and_the_same_offer_resumes(self):
        app = self.start()
        data = pattern(4 * MB, 62)
        url = self.server.add("/media/long.flv", data, "slow", 0.1)  # about 2.5 s a MiB
        self.offer_and_accept(app, url)

        def half(rows):
            s = status(rows[0])
            return "%" in s and int(s[s.index("(") + 1:s.index("%")]) >= 40

        row = self.wait_rows(app, half, 60, what="40 %").rows[0]
        DESKTOP.click(*app.item(row["Key"]))
        app.press(app.main_title(), "Stop")
        self.wait_rows(app, lambda r: status(r[0]) == "Cancelled!", 30, what="Cancelled!")
        target = os.path.join(self.folder, row["Name"])
        partial = target + ".part"
        wait_until(lambda: os.path.exists(partial), 30, what="the partial file")
        self.assertFalse(os.path.exists(target))
        app.stop()
        kept = os.path.getsize(partial)
        self.assertGreater(kept, 0)
        self.assertEqual(read(partial), data[:kept])

        app = self.start()
        self.offer_and_accept(app, url)
        row = self.wait_rows(app, lambda r: status(r[0]) in ("Finished! ", "Cancelled!"), 60,
                             what="the row's end").rows[0]
        self.assertEqual(status(row), "Finished! ", row)
        self.assertEqual(row["Name"], os.path.basename(target))
        self.assertEqual(read(target), data)
        self.assertEqual(self.downloads("/media/long.flv")[-1], ("/media/long.flv", "download",
                                                                 kept))
        self.assertEqual(sorted(os.listdir(self.folder)), [row["Name"]])

    def test_a_silent_server_is_tried_again_then_cancelled_and_the_next_job_starts(self):
        app = self.start(**{"Max simultaneous jobs": "1"})
        silent = pattern(2 * MB, 63)
        later = pattern(1 * MB + 4096, 64)
        self.offer_and_accept(app, self.server.add("/media/silent.flv", silent, "stall"))
        self.offer_and_accept(app, self.server.add("/media/later.flv", later))
        rows = app.state().rows
        self.assertEqual(status(rows[1]), "Pending...", rows)
        # Five retries, each after 5 s of silence (the tests' setting; 30 s for users).
        rows = self.wait_rows(app, lambda r: status(r[0]) == "Cancelled!"
                              and status(r[1]) == "Finished! ", 120,
                              what="the silent job cancelled, the next one finished").rows
        self.assertEqual(read(os.path.join(self.folder, rows[1]["Name"])), later)
        self.assertFalse(os.path.exists(os.path.join(self.folder, rows[0]["Name"])))
        self.assertEqual(len(self.downloads("/media/silent.flv")), 6)

    def test_a_file_changed_after_a_cut_is_fetched_whole_again(self):
        app = self.start()
        data = pattern(3 * MB, 65)
        self.offer_and_accept(app, self.server.add("/media/changed.flv", data, "change"))
        row = self.wait_rows(app, lambda r: status(r[0]) in ("Finished! ", "Cancelled!"), 60,
                             what="the row's end").rows[0]
        self.assertEqual(status(row), "Finished! ", row)
        self.assertEqual(read(os.path.join(self.folder, row["Name"])), data)
        # The request for the rest named the old version, so the server sent the whole new one,
        # and nothing was spliced onto the old part. (A copy of a request that the client library
        # sends on its own when the server closes a connection is dropped at once, but the server
        # may have written all of it into the connection by then: what it sent is not counted.)
        self.assertEqual(set(first for _, _, first in self.downloads("/media/changed.flv")), {0},
                         self.server.log)
        answers = [(code, sent) for path, who, code, sent in self.server.log
                   if path == "/media/changed.flv" and who == "download"]
        self.assertNotIn(206, [code for code, _ in answers], self.server.log)
        self.assertIn((200, len(data)), answers, self.server.log)


class KeepFiles(Session):
    """A failed download leaves the file under its name exactly as it was. (The program offers an
    address once per run: a second offer of the same name comes from another address of the same
    name, or from the same address after a new start.)"""

    def finished_row(self, app, path, data):
        url = self.server.add(path, data)
        self.offer_and_accept(app, url)
        row = self.wait_rows(app, lambda r: status(r[-1]) == "Finished! ", 60,
                             what="Finished! ").rows[-1]
        return url, row

    def fail_from_now_on(self, path, data):
        """The address answers 404 to the program from now on (its probes included)."""
        self.server.files[path] = (data, "404-after-probe")
        self.server.program_requests[path] = 1

    def test_start_on_a_finished_row_whose_address_now_fails_keeps_the_file(self):
        app = self.start()
        data = pattern(MB, 66)
        _, row = self.finished_row(app, "/media/kept.flv", data)
        self.fail_from_now_on("/media/kept.flv", data)
        DESKTOP.click(*app.item(row["Key"]))
        app.press(app.main_title(), "Start")
        self.wait_rows(app, lambda r: status(r[0]) == "Cancelled!", 30, what="Cancelled!")
        self.assertEqual(read(os.path.join(self.folder, row["Name"])), data)
        self.assertEqual(os.listdir(self.folder), [row["Name"]])

    def test_a_failed_download_in_overwrite_mode_leaves_the_users_file(self):
        app = self.start(**{"If the file already exists": "1"})
        data = pattern(MB, 67)
        _, row = self.finished_row(app, "/a/video.flv", data)
        # Another address that gives the same name, whose download then fails.
        url = self.server.add("/b/video.flv", pattern(MB + 4096, 68), "404-after-probe")
        self.offer_and_accept(app, url)
        rows = self.wait_rows(app, lambda r: len(r) == 2 and status(r[-1]) == "Cancelled!", 60,
                              what="the second job to fail").rows
        self.assertEqual(rows[-1]["Name"], row["Name"], rows)
        self.assertEqual(read(os.path.join(self.folder, row["Name"])), data)

    def test_a_failed_download_leaves_no_file_that_renames_the_next_offer(self):
        app = self.start()
        data = pattern(MB, 69)
        url = self.server.add("/media/later.flv", data, "404-after-probe")
        self.offer_and_accept(app, url)
        first = self.wait_rows(app, lambda r: status(r[-1]) == "Cancelled!", 60,
                               what="Cancelled!").rows[-1]
        self.assertFalse(os.path.exists(os.path.join(self.folder, first["Name"])))
        # The address works again, and the program, started anew, is offered it once more.
        app.stop()
        self.server.files["/media/later.flv"] = (data, None)
        self.server.program_requests.pop("/media/later.flv", None)
        app = self.start()
        self.offer_and_accept(app, url)
        row = self.wait_rows(app, lambda r: status(r[-1]) == "Finished! ", 60,
                             what="Finished! ").rows[-1]
        self.assertEqual(row["Name"], first["Name"])
        self.assertEqual(read(os.path.join(self.folder, row["Name"])), data)


if __name__ == "__main__":
    unittest.main()
