#!/usr/bin/env python3
"""Detection latency through the browser bridge, with real browsers on a real (virtual) desktop.

For each visit: from the extension's own timestamp of the video request (the timeStamp of its
onSendHeaders event, as the native host receives it) to the "Creat New Download" window being
mapped on the X server (MapNotify seen by xev), both on the wall clock. The host is the real
vidmora-bridge behind a small relay that notes each message's timestamp on its way through.
Each visit opens a new page of the local HTTPS site with its own video; the offer is cancelled.

Usage (as root: private network and mount namespaces, as in tests/e2e/test_browsers.py):
  VIDMORA_BIN_DIR=<build>/bin python3 bench/e2e/bench_bridge.py [visits]
Prints a Markdown table.
"""

import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import browsers  # noqa: E402
from desktop import Desktop, Program, wait_until  # noqa: E402

OFFER = "Creat New Download"

# Passes the browser's messages on to the real host unchanged and appends, for each, the
# extension's timestamp, kind and address to a log beside it.
RELAY = r'''#!%(python)s
import json, os, struct, subprocess, sys
host = subprocess.Popen([%(real)r] + sys.argv[1:], stdin=subprocess.PIPE)
log = open(%(log)r, "a", buffering=1)
source = sys.stdin.buffer
while True:
    head = source.read(4)
    if len(head) < 4:
        break
    body = source.read(struct.unpack("=I", head)[0])
    host.stdin.write(head + body)
    host.stdin.flush()
    try:
        m = json.loads(body)
        log.write(json.dumps([m.get("timeStamp"), m.get("kind"), m.get("url")]) + "\n")
    except ValueError:
        pass
host.stdin.close()
host.wait()
'''


class MapWatch:
    """Wall-clock times of MapNotify events of top-level windows (override-redirect ones, such
    as tooltips and menus, left out)."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["xev", "-root", "-event", "substructure"], env=env,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.maps = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        seen = None
        for line in self.proc.stdout:
            if line.startswith("MapNotify"):
                seen = time.time()
            elif seen is not None:
                if "override NO" in line:
                    self.maps.append(seen)
                seen = None

    def close(self):
        self.proc.kill()
        self.proc.wait()


def install_relay(app):
    real = os.path.join(app.bin, "vidmora-bridge.real")
    relay = os.path.join(app.bin, "vidmora-bridge")
    os.rename(relay, real)
    log = os.path.join(app.tmp, "bridge-messages.txt")
    with open(relay, "w") as f:
        f.write(RELAY % {"python": sys.executable, "real": real, "log": log})
    os.chmod(relay, 0o755)
    return log


def request_stamp(log, fragment):
    try:
        with open(log) as f:
            for line in f:
                stamp, kind, url = json.loads(line)
                if kind == "request" and fragment in (url or "") and stamp:
                    return stamp / 1000.0
    except FileNotFoundError:
        pass
    return None


def measure(kind, desktop, env, visits):
    app = Program(desktop)
    log = install_relay(app)
    browser = None
    watch = None
    latencies = []
    try:
        app.start()
        watch = MapWatch(desktop.env)
        browser = (browsers.Firefox(app, env.authority) if kind == "firefox"
                   else browsers.Chromium(app))
        browser.wait_host()
        for i in range(visits):
            name = "%s%02d" % (kind[0], i)
            before = len(watch.maps)
            browser.open("https://www.korvala.test/watch/%s.html" % name)
            app.offer(timeout=30)
            mapped = wait_until(lambda: watch.maps[before:], 10, step=0.01,
                                what="the offer mapped")[0]
            stamp = wait_until(lambda: request_stamp(log, "/stream/" + name), 10,
                               what="the extension's timestamp")
            latencies.append((mapped - stamp) * 1000)
            app.press(OFFER, "Cancel")
            app.wait_state(lambda s: not s.window(OFFER), 10, what="offer closed")
    finally:
        if watch:
            watch.close()
        if browser:
            browser.close()
        app.cleanup()
    return latencies


def main():
    visits = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    browsers.enter_namespaces()
    env = browsers.Environment()
    desktop = Desktop()
    results = []
    try:
        for kind, cls in (("chromium", browsers.Chromium), ("firefox", browsers.Firefox)):
            if cls.installed():
                results.append((cls.name, measure(kind, desktop, env, visits)))
    finally:
        desktop.close()
        env.close()
    print("| Browser | Visits | Goal | Median | Min | Max |")
    print("|---|---|---|---|---|---|")
    for name, values in results:
        print("| %s | %d | ≤ 300 ms median | %.0f ms | %.0f ms | %.0f ms |" % (
            name, len(values), statistics.median(values), min(values), max(values)))


if __name__ == "__main__":
    main()
