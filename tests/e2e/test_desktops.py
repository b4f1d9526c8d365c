"""The program on desktops other than the usual one: a window manager without a notification area
(where a panel may come later), and a Wayland compositor.

Run: VIDMORA_BIN_DIR=<build>/bin python3 -m unittest -v test_desktops[.Class[.test]]
"""

import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from desktop import MAIN_TITLE, Desktop, MediaServer, Program, pattern, wait_until

MB = 1024 * 1024


def send_frame(path, text):
    """Hands one text to a packet endpoint of the program, as the capture helper does."""
    data = text.encode()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall(struct.pack(">I", len(data)) + data)


def offer_through_the_packet_socket(app, url):
    """A media answer as the content type entry receives it: the address, then its type."""
    endpoint = os.path.join(app.runtime, "vidmora", str(app.proc.pid), "txtContentTypeReceiver")
    wait_until(lambda: os.path.exists(endpoint), 30, what="the content type endpoint")
    send_frame(endpoint, url + "\r\nvideo/x-flv")


def vidmora_processes(app):
    """Pids of the processes that run this copy of the program."""
    exe = os.path.join(app.bin, "vidmora")
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == exe:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def start_again(app):
    """A second start of the program, as the user would from a launcher; its exit code."""
    second = subprocess.run([os.path.join(app.bin, "vidmora")], cwd=app.tmp, env=app.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    return second.returncode, second.stderr.decode(errors="replace")


class NoNotificationArea(unittest.TestCase):
    """openbox without a panel, with both tray choices on."""

    def setUp(self):
        self.desktop = Desktop(panel=False)
        self.addCleanup(self.desktop.close)
        self.server = MediaServer()
        self.addCleanup(self.server.close)
        self.app = Program(self.desktop, settings={
            "General": {"Close to system tray": "1", "Minimise to system tray": "1"},
            "Download": {"Connections per download": "1"}})
        self.addCleanup(self.app.cleanup)
        self.addCleanup(self.report)
        self.app.start(wait_monitor=False)

    def report(self):
        result = self._outcome.result
        if any(test is self for test, _ in result.errors + result.failures):
            print("\nstate at failure:\n%s\nmessages:\n%s" % (
                open(self.app.state_path).read() if os.path.exists(self.app.state_path) else "-",
                self.app.messages()))

    def main_window_shown(self):
        """Whether the main window is mapped (not hidden, not minimised)."""
        return self.desktop.xdotool("search", "--onlyvisible", "--name",
                                    "^%s$" % MAIN_TITLE) is not None

    def caption_button(self, x):
        """Where the main window's own caption button at x (window coordinates) is on screen,
        found from the Guide button, which sits at 1, 21 and is 78 × 69."""
        def find():
            s = self.app.state()
            for title, widgets in (s.windows if s else []):
                if title == MAIN_TITLE:
                    for kind, text, pos in widgets:
                        if kind == "Button" and text == "Guide":
                            return pos
            return None

        guide = self.app.settled(find, 30, "the main window")
        return guide[0] - 39 + x, guide[1] - 55 + 10

    def test_nothing_hides_a_second_start_brings_it_back_a_panel_lets_it_hide(self):
        # A running download, so that the close box's exit handling asks its question.
        url = self.server.add("/media/long.flv", pattern(16 * MB, 3), "slow", 0.5)
        offer_through_the_packet_socket(self.app, url)
        self.app.offer()
        self.app.press("Creat New Download", "Download")
        self.app.wait_state(lambda s: not s.window("Creat New Download"), 30,
                            what="the offer window to close")
        self.app.wait_state(lambda s: s.rows and "%" in s.rows[0]["Status"], 60,
                            what="the download running")

        # The options dialog shows the two tray choices disabled, with the reason.
        self.app.press(MAIN_TITLE, "Options")
        options = self.app.wait_state(lambda s: s.window("Options"), 30, what="the options")
        labels = [t for k, t, _ in options.window("Options")[0][1] if k == "Label"]
        self.assertIn("This desktop shows no notification area, so the window stays open.", labels)
        self.app.press("Options", "Cancel")
        self.app.wait_state(lambda s: not s.window("Options"), 30, what="the options closed")

        # Close box: the exit question; No keeps the program and its window.
        self.desktop.click(*self.caption_button(778 + 11))
        question = self.app.wait_state(
            lambda s: any(k == "Label" and "Some jobs are running?" in t
                          for _, w in s.windows for k, t, _ in w), 30, what="the exit question")
        no = next(pos for _, w in question.windows for k, t, pos in w
                  if k == "Button" and t.replace("&", "") == "No")
        self.desktop.click(*no)
        self.app.wait_state(lambda s: len(s.windows) == 1 and s.window(MAIN_TITLE), 30,
                            what="only the main window")
        self.assertIsNone(self.app.proc.poll())
        self.assertTrue(self.main_window_shown())

        # Minimise box: minimised to the task bar, not hidden.
        self.desktop.click(*self.caption_button(756 + 11))
        wait_until(lambda: not self.main_window_shown(), 30, what="the window minimised")
        self.assertTrue(self.app.state().window(MAIN_TITLE))

        # A second start: the running window comes to the front, the second process ends.
        code, messages = start_again(self.app)
        self.assertEqual(code, 0, messages)
        wait_until(self.main_window_shown, 30, what="the window back")
        self.desktop.wait_active(MAIN_TITLE)
        self.assertEqual(vidmora_processes(self.app), [self.app.proc.pid])

        # A panel comes: the icon appears in it, and the close box hides the window there.
        self.desktop.start_panel()
        icon = self.app.tray_icon()
        self.desktop.click(*self.caption_button(778 + 11))
        self.app.wait_state(lambda s: not s.window(MAIN_TITLE), 30, what="the window hidden")
        self.assertIsNone(self.app.proc.poll())

        # From there, a second start brings it back too.
        code, messages = start_again(self.app)
        self.assertEqual(code, 0, messages)
        self.app.wait_state(lambda s: s.window(MAIN_TITLE), 30, what="the window back")
        wait_until(self.main_window_shown, 30, what="the window mapped")
        self.assertEqual(vidmora_processes(self.app), [self.app.proc.pid])
        self.assertTrue(icon)


class Weston:
    """A headless Wayland compositor in a private runtime folder, with its debug protocol for
    looking at the scene."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="vidmora-weston-")
        os.chmod(self.runtime, 0o700)
        self.log = os.path.join(self.runtime, "weston.log")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        self.env["XDG_RUNTIME_DIR"] = self.runtime
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=wayland-vidmora",
             "--width=1280", "--height=1024", "--idle-time=0", "--debug", "--log=" + self.log],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.socket = os.path.join(self.runtime, "wayland-vidmora")
        wait_until(lambda: os.path.exists(self.socket) or self.proc.poll() is not None, 30,
                   what="the compositor's socket")
        if self.proc.poll() is not None:
            raise AssertionError("weston ended: " + open(self.log).read()[-1000:])
        # What a client of this compositor needs; the program keeps its own runtime folder.
        self.client_env = dict(self.env, WAYLAND_DISPLAY=self.socket, QT_QPA_PLATFORM="wayland")

    def scene(self):
        """The compositor's scene graph: one line for each view it shows."""
        r = subprocess.run(["weston-debug", "scene-graph"], env=dict(
            self.env, WAYLAND_DISPLAY="wayland-vidmora"), capture_output=True, text=True,
            timeout=20)
        return r.stdout

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)
        shutil.rmtree(self.runtime, ignore_errors=True)


class Wayland(unittest.TestCase):
    def setUp(self):
        self.weston = Weston()
        self.addCleanup(self.weston.close)
        self.server = MediaServer()
        self.addCleanup(self.server.close)

        class Session:
            env = self.weston.client_env

        self.app = Program(Session())
        self.addCleanup(self.app.cleanup)

    def test_main_window_and_offer_window_map(self):
        self.app.start(wait_monitor=False)
        wait_until(lambda: "top-level window '%s'" % MAIN_TITLE in self.weston.scene(), 30,
                   what="the main window in the compositor's scene")
        url = self.server.add("/media/clip.flv", pattern(2 * MB, 4))
        offer_through_the_packet_socket(self.app, url)
        self.app.offer()
        wait_until(lambda: "top-level window 'Creat New Download'" in self.weston.scene(), 30,
                   what="the offer window in the compositor's scene")
        self.assertIsNone(self.app.proc.poll())
        self.assertNotIn("xcb", self.app.messages())


if __name__ == "__main__":
    unittest.main()
