"""A real desktop session and a running vidmora, driven only from outside.

Xvfb with openbox and a notification area (trayer); the program runs from a private copy of the
program folder with its own setting.ini, HOME, runtime folder and download folder. The test sees
what a user sees: window captions, the texts and buttons of visible windows and the job rows
(through the file named by VIDMORA_STATE_FILE), files on disk and processes in /proc. It acts
with real X input (xdotool) and real traffic (curl, rtmpdump).
"""

import hashlib
import http.client
import http.server
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

SITE_REFERER = "http://www.korvala.example/watch?v=1"
HELPER_NAMES = {"vidmora-capture"}
MAIN_TITLE = "Tessaro Korvala Downloader"


def wait_until(predicate, timeout, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(step)



class QuietHandler(http.server.BaseHTTPRequestHandler):
    """The test servers' request handler: HTTP/1.1 with keep-alive, and no log on the terminal."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

def pattern(size, seed=0):
    """Deterministic bytes in which no 64-byte run repeats."""
    data = bytearray()
    counter = 0
    while len(data) < size:
        data += hashlib.blake2b(
            seed.to_bytes(8, "little") + counter.to_bytes(8, "little"), digest_size=64
        ).digest()
        counter += 1
    return bytes(data[:size])


# ----------------------------------------------------------------------------- processes


def descendants(root_pid):
    """(pid, comm) of every live descendant of root_pid (zombies left out), nearest first."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold blanks and brackets: the fields after it follow the last ")".
        fields = stat[stat.rindex(")") + 2 :].split()
        if fields[0] != "Z":
            parents[int(entry)] = (int(fields[1]), stat[stat.index("(") + 1 : stat.rindex(")")])
    found, frontier = [], {root_pid}
    while frontier:
        nxt = {pid for pid, (ppid, _) in parents.items() if ppid in frontier}
        found += [(pid, parents[pid][1]) for pid in sorted(nxt)]
        frontier = nxt
    return found


def end_tree(proc, grace=15):
    """Ends a process a test started (terminate, then kill after grace seconds) and whatever it
    started. Its descendants are noted first: once it has ended they belong to nobody."""
    if proc is None:
        return
    others = [pid for pid, _ in descendants(proc.pid)]
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)
    kill(others)


def kill(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


# ----------------------------------------------------------------------------- HTTP fixture


def report_failure(test, app):
    """Prints the program's state and messages when `test` has failed (call it from a cleanup)."""
    result = getattr(test, "_outcome", None) and test._outcome.result
    errors = getattr(result, "errors", []) + getattr(result, "failures", [])
    if any(failed is test for failed, _ in errors):
        print("\nstate at failure:\n%s\nmessages:\n%s" % (
            open(app.state_path).read() if os.path.exists(app.state_path) else "-",
            app.messages()))


class MediaServer:
    """Loopback HTTP server for media files, with faults chosen per path.

    Requests that carry the site Referer are the browser's (curl); the others are the program's:
    its first request for a path is the size probe, later ones are downloads.
    fault: None, "drop" (the download's connection closes at half the body), "404-after-probe",
    "cuts" (the first download answer is cut at 30 % of the file, the next at 70 %), "stall" (a
    download answer sends nothing past half the file, and keeps the connection open, silent),
    "change" (the first download answer is cut at half the file, and the file then has another
    ETag).
    Files carry an ETag (unless added with etag=False) and downloads may ask for a range
    ("bytes=N-", with If-Range); `starts` logs (path, who, first byte) of every answer.
    """

    def __init__(self):
        self.files = {}  # path -> (bytes, fault)
        self.delays = {}
        self.log = []  # (path, who, status, bytes sent)
        self.starts = []  # (path, who, first byte of the answer)
        self.etags = {}
        self.cuts = {}  # path -> cuts already made
        self.program_requests = {}
        self.lock = threading.Lock()
        server = self

        class Handler(QuietHandler):

            def do_GET(self):
                path = self.path.split("?")[0]
                browser = "korvala" in (self.headers.get("Referer") or "")
                with server.lock:
                    entry = server.files.get(path)
                    n = 0
                    if not browser:
                        n = server.program_requests.get(path, 0) + 1
                        server.program_requests[path] = n
                who = "browser" if browser else ("probe" if n == 1 else "download")
                if entry is None or (entry[1] == "404-after-probe" and who == "download"):
                    body = b"not found"
                    self.send_response(404)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    server.log.append((path, who, 404, len(body)))
                    return
                data, fault = entry
                etag = server.etags.get(path)
                first = 0
                wanted = self.headers.get("Range") or ""
                if_range = self.headers.get("If-Range")
                if (who == "download" and etag and wanted.startswith("bytes=")
                        and wanted.endswith("-") and if_range in (None, etag)):
                    first = int(wanted[6:-1])
                if first >= len(data) > 0:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % len(data))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    server.log.append((path, who, 416, 0))
                    return
                self.send_response(206 if first else 200)
                self.send_header("Content-Type", "video/x-flv")
                self.send_header("Content-Length", str(len(data) - first))
                if first:
                    self.send_header("Content-Range",
                                     "bytes %d-%d/%d" % (first, len(data) - 1, len(data)))
                if etag:
                    self.send_header("ETag", etag)
                self.end_headers()
                with server.lock:
                    server.starts.append((path, who, first))
                sent = first
                limit = len(data) // 2 if (fault == "drop" and who == "download") else len(data)
                stall = False
                # A cut counts once its answer has reached the cut: the client library may send a
                # request again on a connection of its own when the server closes one, and drop
                # the copy at once; that copy must not use up a cut.
                cut_made = None
                with server.lock:
                    made = server.cuts.get(path, 0)
                if who == "download" and fault == "cuts":
                    at = (len(data) * 3 // 10, len(data) * 7 // 10)
                    if made < len(at) and at[made] > first:
                        limit = at[made]
                        cut_made = made + 1
                if who == "download" and fault == "change" and not made:
                    limit = len(data) // 2
                    cut_made = 1
                if who == "download" and fault == "stall":
                    limit = len(data) // 2
                    stall = True
                try:
                    while sent < limit:
                        chunk = data[sent : min(limit, sent + 65536)]
                        self.wfile.write(chunk)
                        sent += len(chunk)
                        if fault == "slow" and who == "download":
                            time.sleep(server.delays.get(path, 0.02))
                except (BrokenPipeError, ConnectionResetError):
                    pass
                if cut_made is not None and sent == limit:
                    with server.lock:
                        server.cuts[path] = max(server.cuts.get(path, 0), cut_made)
                        if fault == "change":
                            server.etags[path] = '"changed"'
                server.log.append((path, who, 206 if first else 200, sent - first))
                if stall:
                    # Silent, the connection open, until the client gives up.
                    try:
                        while self.connection.recv(4096):
                            pass
                    except OSError:
                        pass
                    return
                if limit < len(data):
                    self.close_connection = True
                    try:
                        self.connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a client that hangs up early is part of the game

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def add(self, path, data, fault=None, delay=0.02, etag=True):
        """fault "slow": the download sleeps `delay` seconds after each 64 KiB."""
        self.files[path] = (data, fault)
        self.delays[path] = delay
        self.etags[path] = '"%s"' % hashlib.blake2b(data, digest_size=8).hexdigest() if etag else None
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


_browser_connections = []


def browse(url):
    """The browser: fetch a media address from a page of the site.

    Like a browser, it keeps a few connections open after their answers (its connection pool).
    The capture helper delivers a connection only once it has found the connection's owner, which
    it asks the kernel for when the first payload arrives; a client that hangs up within a
    millisecond of the answer, as curl does, leaves nothing to ask about on a busy machine.
    """
    parts = urllib.parse.urlsplit(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    connection.request("GET", target, headers={"Referer": SITE_REFERER})
    response = connection.getresponse()
    response.read()
    _browser_connections.append(connection)
    while len(_browser_connections) > 8:
        _browser_connections.pop(0).close()


# ----------------------------------------------------------------------------- desktop


class Desktop:
    """Xvfb + openbox + trayer (panel=False: no notification area until start_panel)."""

    def __init__(self, panel=True):
        self.procs = []
        self.panel_log = None
        self.manager_log = None
        self.xvfb = None
        try:
            self.start(panel)
        except BaseException:
            # A desktop that did not come up leaves nothing of it running.
            self.close()
            raise

    def start(self, panel):
        r, w = os.pipe()
        # Only the abstract socket, which belongs to this network namespace: a socket file in
        # /tmp/.X11-unix is shared with every namespace, and a client of ours could reach another
        # run's server of the same display number through it.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-nolisten", "unix"],
            pass_fds=(w,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("QT_QPA_PLATFORM", None)
        # The panel docks with the window manager: it starts once the manager has the screen.
        self.start_manager()
        if panel:
            self.start_panel()

    def start_manager(self):
        # As the panel: a manager that ended at its start is started again, and what it said
        # goes into the report should it never take the screen.
        self.manager_log = tempfile.NamedTemporaryFile(prefix="vidmora-e2e-openbox-", suffix=".log")
        manager = None
        deadline = time.monotonic() + 60
        while not self.manager_ready():
            if manager is None or manager.poll() is not None:
                manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                           stdout=self.manager_log, stderr=self.manager_log)
                self.procs.append(manager)
            if time.monotonic() > deadline:
                self.manager_log.seek(0)
                raise AssertionError("timed out after 60 s waiting for the window manager: "
                                     + self.manager_log.read().decode(errors="replace")[-500:])
            time.sleep(0.05)

    def start_panel(self):
        # A busy machine may take a while to bring up the panel; the bound is only a safety net.
        # A panel that ended at its start (it does, now and then) is started again.
        self.panel_log = tempfile.NamedTemporaryFile(prefix="vidmora-e2e-trayer-", suffix=".log")
        panel = None
        deadline = time.monotonic() + 60
        while self.xdotool("search", "--class", "trayer") is None:
            if panel is None or panel.poll() is not None:
                panel = subprocess.Popen(
                    ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                     "--width", "120", "--height", "24", "--SetDockType", "true"],
                    env=self.env, stdout=self.panel_log, stderr=self.panel_log)
                self.procs.append(panel)
            if time.monotonic() > deadline:
                self.panel_log.seek(0)
                raise AssertionError("timed out after 60 s waiting for the notification area: "
                                     + self.panel_log.read().decode(errors="replace")[-500:])
            time.sleep(0.05)

    def manager_ready(self):
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                           capture_output=True, text=True, timeout=10)
        return "window id" in r.stdout

    def xdotool(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                           timeout=10)
        return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else None

    def click(self, x, y, button=1):
        # (--sync would wait forever when the pointer is already there.)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.05", "click",
                        str(button)], env=self.env, check=True, timeout=10)

    def wait_active(self, title, timeout=30):
        """Waits until the window manager has given the focus to the window of that title, so
        that keys typed next reach it."""
        wait_until(lambda: self.xdotool("getactivewindow", "getwindowname") == title, timeout,
                   what="%r to take the focus" % title)

    def clipboard(self):
        """The text on the desktop's clipboard, as another program reads it."""
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                           capture_output=True, timeout=10)
        return r.stdout.decode(errors="replace") if r.returncode == 0 else None

    def key(self, *keys):
        subprocess.run(["xdotool", "key", *keys], env=self.env, check=True, timeout=10)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "5", text], env=self.env, check=True,
                       timeout=30)

    def screenshot(self, path):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", self.display,
                        "-frames:v", "1", path], env=self.env, timeout=20)

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait(5)
        for log in (self.panel_log, self.manager_log):
            if log:
                log.close()


# ----------------------------------------------------------------------------- the program


DEFAULT_SETTINGS = {
    "General": {
        "Enable video monitor engine": "1",
        "Start on system statup": "0",
        "Minimise to system tray": "0",
        "Close to system tray": "0",
        "Check for update automatically": "3",
    },
    "Monitor": {
        "Enable Advertising Filter": "1",
        "FileSize": "8",
        "Monitor file types": ".flv;.f4v;.mp4;.mp3;",
    },
    "Download": {
        "Default location": "<HomeDrive>/Downloads/",
        "If the file already exists": "0",
        "Delete the original file after conversion": "0",
        "Max simultaneous jobs": "3",
        "Connections per download": "4",
    },
}


def ini_text(settings):
    lines = []
    for section, keys in settings.items():
        lines.append("[%s]" % section)
        lines += ["%s=%s" % kv for kv in keys.items()]
        lines.append("")
    return "\n".join(lines)


class State:
    """One reading of the state file."""

    def __init__(self, text):
        self.counters = {}
        self.windows = []  # (title, [(kind, text, pos)])
        self.rows = []  # dicts
        for line in text.splitlines():
            if line.startswith("Window\t"):
                self.windows.append((line.split("\t", 1)[1], []))
            elif line.startswith("\t") and self.windows:
                parts = line[1:].split("\t")
                pos = None
                if len(parts) > 2 and "," in parts[2]:
                    pos = tuple(int(v) for v in parts[2].split(","))
                self.windows[-1][1].append((parts[0], parts[1] if len(parts) > 1 else "", pos))
            elif line.startswith("Row\t"):
                c = line.split("\t")
                names = ["Key", "Name", "Size", "Completed", "Status", "Speed", "Path", "URL",
                         "OrignalName", "ConvertType", "ActionType", "SizeSave", "Note"]
                self.rows.append(dict(zip(names, c[1:])))
            elif "=" in line:
                k, v = line.split("=", 1)
                self.counters[k] = int(v)

    def window(self, title):
        return [w for w in self.windows if w[0] == title]


class Program:
    def __init__(self, desktop, settings=None, ini_override=None, env=None):
        self.desktop = desktop
        self.tmp = tempfile.mkdtemp(prefix="vidmora-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.bin = os.path.join(self.tmp, "bin")
        self.runtime = os.path.join(self.tmp, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        shutil.copytree(os.environ["VIDMORA_BIN_DIR"], self.bin, symlinks=True,
                        ignore=shutil.ignore_patterns("bench_*"))
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        merged = {s: dict(k) for s, k in DEFAULT_SETTINGS.items()}
        for section, keys in (settings or {}).items():
            merged[section].update(keys)
        with open(os.path.join(self.bin, "setting.ini"), "w") as f:
            f.write(ini_override if ini_override is not None else ini_text(merged))
        # On a memory file system, so that the disk traffic of downloads and encoders never
        # holds up the program's writes of its state (which would show as event-loop stalls).
        shm = "/dev/shm" if os.path.isdir("/dev/shm") else self.tmp
        self.state_path = os.path.join(shm, "vidmora-state-%s.txt" % os.path.basename(self.tmp))
        self.messages_path = os.path.join(self.tmp, "stderr.txt")
        self.env = dict(desktop.env, HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        VIDMORA_SITE="http://127.0.0.1:9",
                        VIDMORA_STATE_FILE=self.state_path,
                        VIDMORA_CAPTURE_DEVICE="lo",
                        # Failed transfers are tried again after 0.2, 0.4, ... s (not 1, 2, ...),
                        # and a server silent for 5 s (not 30) counts as gone.
                        VIDMORA_TEST_RETRY_MS="200", VIDMORA_TEST_STALL_MS="5000",
                        ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=0"))
        self.env.update(env or {})
        self.proc = None

    def start(self, wait_monitor=True):
        self.stderr = open(self.messages_path, "w")
        self.proc = subprocess.Popen([os.path.join(self.bin, "vidmora")], cwd=self.tmp,
                                     env=self.env, stdout=self.stderr, stderr=self.stderr)
        wait_until(lambda: self.state() is not None and self.state().windows, 30,
                   what="the main window")
        if wait_monitor:
            wait_until(self.capture_open, 30, what="the capture helper's open capture")

    def state(self):
        try:
            with open(self.state_path) as f:
                return State(f.read())
        except FileNotFoundError:
            return None

    def capture_open(self):
        """True once the capture helper has opened its capture and set its filter, so a segment
        sent from then on is seen: it has given up every capability by then, and has said "ready"
        and put its output on /dev/null. (A helper that only runs may still be opening it, and
        setting the filter drops what the kernel held until then.)"""
        for pid, comm in self.children():
            if comm != "vidmora-capture":
                continue
            try:
                with open("/proc/%d/status" % pid) as f:
                    caps = dict(line.split(":", 1) for line in f if line.startswith("Cap"))
            except OSError:
                continue
            try:
                said_ready = os.readlink("/proc/%d/fd/1" % pid) == "/dev/null"
            except OSError:
                continue
            if said_ready and all(int(caps.get(k, "1").strip(), 16) == 0
                                  for k in ("CapPrm", "CapEff")):
                return True
        return False

    def children(self):
        """(pid, comm) of every live descendant of the program."""
        return descendants(self.proc.pid) if self.proc else []

    def job_children(self):
        return [c for c in self.children() if c[1] not in HELPER_NAMES]

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def wait_state(self, predicate, timeout=30, what="state"):
        def check():
            s = self.state()
            return s if s is not None and predicate(s) else None

        return wait_until(check, timeout, what=what)

    def offer(self, timeout=30):
        """Waits for a visible "Creat New Download" window; returns its (title, widgets)."""
        return self.wait_state(lambda s: s.window("Creat New Download"), timeout,
                               what="the offer window").window("Creat New Download")[0]

    def press(self, window_title, button_text, timeout=30):
        def find():
            s = self.state()
            if not s:
                return None
            for title, widgets in s.windows:
                if title == window_title:
                    for kind, text, pos in widgets:
                        if kind == "Button" and text == button_text and pos:
                            return pos
            return None

        self.desktop.click(*self.settled(find, timeout, "button %r in %r" % (button_text,
                                                                            window_title)))

    def settled(self, find, timeout, what):
        """A position that has stayed put for 200 ms: the window manager may still move a
        window that has just been mapped."""
        last = [None, 0.0]

        def stable():
            pos = find()
            now = time.monotonic()
            if pos != last[0]:
                last[0], last[1] = pos, now
                return None
            return pos if pos and now - last[1] >= 0.2 else None

        return wait_until(stable, timeout, what=what)

    def item(self, key, timeout=30):
        """Where the job row with this key shows in the job list."""
        def find():
            s = self.state()
            for _, widgets in (s.windows if s else []):
                for kind, text, pos in widgets:
                    if kind == "Item" and text == key:
                        return pos
            return None

        return self.settled(find, timeout, "the row %s" % key)

    def menu_actions(self):
        """{text: position} of the entries of an open pop-up menu, or None."""
        s = self.state()
        for _, widgets in (s.windows if s else []):
            actions = {text: pos for kind, text, pos in widgets if kind == "Action"}
            if actions:
                return actions
        return None

    def combo(self, window_title, predicate, timeout=30):
        def find():
            s = self.state()
            for title, widgets in (s.windows if s else []):
                if title == window_title:
                    for kind, text, pos in widgets:
                        if kind == "Combo" and predicate(text):
                            return pos
            return None

        return self.settled(find, timeout, "list in %r" % window_title)

    def open_tray_menu(self):
        """Opens the notification icon's menu, waiting until it is open and takes the keys."""
        self.desktop.click(*self.tray_icon(), button=3)
        self.wait_state(lambda s: s.counters.get("Popups") == 1, 30, what="the tray menu")

    def pick_in_list(self, window_title, typed, which=lambda text: "(*." in text):
        """Opens a list of a window (by default its format list), types the start of an entry
        and takes it, each step once the program shows the list open or closed (keys typed
        before the list is open would reach the window itself)."""
        self.desktop.wait_active(window_title)
        self.desktop.click(*self.combo(window_title, which))
        self.wait_state(lambda s: s.counters.get("Popups") == 1, 30, what="the list open")
        self.desktop.type(typed)
        self.desktop.key("Return")
        self.wait_state(lambda s: s.counters.get("Popups") == 0, 30, what="the list closed")

    def main_title(self):
        return MAIN_TITLE

    def tray_icon(self):
        """The centre of the program's icon in the notification area."""
        def find():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.desktop.env,
                                  capture_output=True, text=True).stdout
            for line in tree.splitlines():
                if '("vidmora" "vidmora")' in line and "22x22" in line:
                    x, y = line.split()[-1].lstrip("+").split("+")
                    return int(x) + 11, int(y) + 11
            return None

        return wait_until(find, 60, what="the tray icon")

    def window_titles_other_than_main(self):
        s = self.state()
        return [t for t, _ in s.windows if t and t != MAIN_TITLE] if s else []

    def messages(self):
        self.stderr.flush()
        with open(self.messages_path, errors="replace") as f:
            return f.read()

    def stop(self):
        end_tree(self.proc, grace=20)
        if getattr(self, "stderr", None):
            self.stderr.close()

    def cleanup(self):
        self.stop()
        for suffix in ("", ".new", ".stalls"):
            try:
                os.unlink(self.state_path + suffix)
            except FileNotFoundError:
                pass
        subprocess.run(["chmod", "-R", "u+w", self.tmp])
        shutil.rmtree(self.tmp, ignore_errors=True)
