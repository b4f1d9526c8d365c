#!/usr/bin/env python3
"""Whole-program benchmarks on a real (virtual) desktop, side by side in one run.

  1. Detection latency: from the browser's request leaving curl to the "Creat New Download"
     window being mapped on the X server (MapNotify seen by xev), with the program idle and
     while three downloads run.
  2. The longest event-loop stall (late ticks of the program's 50 ms state timer), idle and
     while three downloads and three conversions run.

Usage (as root, for packet capture):
  VIDMORA_BIN_DIR=<build>/bin python3 bench/e2e/bench_e2e.py [samples]
Prints a Markdown table.
"""

import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from desktop import Desktop, MediaServer, Program, SITE_REFERER, pattern, wait_until  # noqa
from media import make_clip  # noqa

KB = 1024


class MapWatch:
    """Times of MapNotify events of top-level windows, as the X server reports them."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["xev", "-root", "-event", "substructure"], env=env,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.maps = []
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()
        time.sleep(0.3)

    def read(self):
        for line in self.proc.stdout:
            if line.startswith("MapNotify"):
                self.maps.append(time.monotonic())

    def close(self):
        self.proc.kill()
        self.proc.wait()


def offer_latency(app, server, watch, index):
    url = server.add("/media/lat%04d.flv" % index, pattern(520 * KB + index * 4 * KB, index))
    before = len(watch.maps)
    start = time.monotonic()
    subprocess.run(["curl", "-s", "-o", "/dev/null", "-H", "Referer: " + SITE_REFERER, url],
                   check=True)
    wait_until(lambda: len(watch.maps) > before, 15, step=0.002, what="the offer mapped")
    latency = watch.maps[before] - start
    app.offer()
    app.press("Creat New Download", "Cancel")
    app.wait_state(lambda s: not s.window("Creat New Download"), 10, what="offer closed")
    time.sleep(0.3)
    return latency * 1000


def accept(app, server, path, data, fault=None, delay=0.02, convert=False, desktop=None):
    url = server.add(path, data, fault, delay)
    subprocess.run(["curl", "-s", "-o", "/dev/null", "-H", "Referer: " + SITE_REFERER, url],
                   check=True)
    app.offer()
    if convert:
        desktop.click(*app.combo("Creat New Download", lambda t: "(*." in t))
        time.sleep(0.3)
        desktop.type("MPEG-4 Video")
        desktop.key("Return")
        app.wait_state(lambda s: any(k == "Combo" and "MPEG-4" in t
                                     for w in s.window("Creat New Download")
                                     for k, t, _ in w[1]), 5, what="mp4 chosen")
    app.press("Creat New Download", "Download")
    app.wait_state(lambda s: not s.window("Creat New Download"), 10, what="offer closed")


def stalls_between(app, start_ms, end_ms):
    try:
        with open(app.state_path + ".stalls") as f:
            values = [tuple(int(v) for v in line.split()) for line in f if line.strip()]
    except FileNotFoundError:
        return 0
    inside = [late for at, late in values if start_ms <= at <= end_ms]
    return max(inside, default=0)


def main():
    samples = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    desktop = Desktop()
    server = MediaServer()
    media = os.path.join(os.environ.get("TMPDIR", "/tmp"), "vidmora-bench-media")
    os.makedirs(media, exist_ok=True)
    app = Program(desktop, settings={"Download": {"Max simultaneous jobs": "6"}})
    results = []
    try:
        app.start()
        watch = MapWatch(desktop.env)
        time.sleep(1)

        # 1. Detection latency, idle and with three downloads running.
        idle = [offer_latency(app, server, watch, i) for i in range(samples)]
        for i in range(3):
            accept(app, server, "/media/busy%d.flv" % i, pattern(6 * 1024 * KB + i * KB, 90 + i),
                   "slow", 0.25)
        busy = [offer_latency(app, server, watch, 100 + i) for i in range(samples)]
        results.append(("Detection latency, idle (median / max)", idle))
        results.append(("Detection latency, 3 downloads running (median / max)", busy))
        app.wait_state(lambda s: all(r["Status"] in ("Finished! ", "Cancelled!")
                                     for r in s.rows), 300, what="busy downloads done")

        # 2. Event-loop stalls, idle and with three downloads and three conversions.
        t0 = int(time.time() * 1000)
        time.sleep(8)
        idle_stall = stalls_between(app, t0, int(time.time() * 1000))
        clips = [make_clip(media, seconds=600 + i, name="bench%d.flv" % i) for i in range(3)]
        for i in range(3):
            accept(app, server, "/media/load%d.flv" % i, pattern(8 * 1024 * KB + i * KB, 70 + i),
                   "slow", 0.05)
        for i, clip in enumerate(clips):
            with open(clip, "rb") as f:
                accept(app, server, "/media/conv%d.flv" % i, f.read(), convert=True,
                       desktop=desktop)
        # Measured once all six run: opening the offer windows is not part of the figure.
        t0 = int(time.time() * 1000)
        peak = 0

        def done(s):
            nonlocal peak
            busy_rows = [r for r in s.rows if "Downloading" in r["Status"]
                         or "Converting" in r["Status"]]
            peak = max(peak, len(busy_rows))
            return all(r["Status"] in ("Finished! ", "Cancelled!") for r in s.rows[-6:])

        app.wait_state(done, 600, what="load done")
        load_stall = stalls_between(app, t0, int(time.time() * 1000))
        watch.close()
    finally:
        app.cleanup()
        server.close()
        desktop.close()

    print("| Figure | Goal | Result |")
    print("|---|---|---|")
    for name, values in results:
        print("| %s, %d samples | ≤ 300 ms median | %.0f ms / %.0f ms |" % (
            name, len(values), statistics.median(values), max(values)))
    print("| Longest event-loop stall, idle (8 s) | ≤ 100 ms | %d ms |" % idle_stall)
    print("| Longest event-loop stall, 3 downloads + 3 conversions (peak %d busy rows) "
          "| ≤ 100 ms | %d ms |" % (peak, load_stall))


if __name__ == "__main__":
    main()
