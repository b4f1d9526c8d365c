#!/usr/bin/env python3
"""Memory of the whole program, measured from outside, over downloads in a row (ten of 1 GiB by
default), each over one connection or several.

The real program under Xvfb (see tests/e2e), one offer after another accepted from a loopback
server; each file is checked and removed once its row is finished. After each stage the
program's VmHWM and VmRSS (/proc/<pid>/status) are read, and its resident memory is split by
kind of mapping (/proc/<pid>/smaps): the main heap, the allocator's thread arenas, other
anonymous memory (large blocks the allocator maps by themselves, shared-memory images of the X
server), and the program's and libraries' files.

While a file comes, the program's resident memory is sampled every half second, and the split
at the highest sample is shown too.

The server answers ranges (with an ETag), so the program's "Connections per download" decides
how many connections a file comes over. The body is generated, never stored: a file of several
GiB costs the server no memory and the disk only the program's copy.

Usage (as root, for packet capture):
  VIDMORA_BIN_DIR=<build>/bin python3 bench/e2e/bench_memory.py [downloads] [MiB] [connections]
Prints a Markdown table. Goals: VmHWM at most 100 MiB over ten 1 GiB downloads on one
connection; at most 80 MiB over a 4 GiB download on 4 and on 16 connections.
"""

import http.server
import os
import random
import re
import socketserver
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from desktop import Desktop, Program, browse  # noqa

MIB = 1024 * 1024
BLOCK = random.Random(7).randbytes(MIB)


class BigServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Serves /media/<name>-<bytes>.flv as that many bytes of BLOCK repeated, whole or by range.
    The browser's request (with the site's Referer) only has to be seen: it gets an empty
    answer."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                m = re.match(r"^/media/[a-z0-9]+-(\d+)\.flv$", self.path)
                if not m:
                    self.send_error(404)
                    return
                size = int(m.group(1))
                browser = "korvala" in (self.headers.get("Referer") or "")
                first, last = 0, size - 1
                wanted = re.match(r"^bytes=(\d+)-(\d*)$", self.headers.get("Range") or "")
                if wanted and not browser:
                    first = int(wanted.group(1))
                    if wanted.group(2):
                        last = min(int(wanted.group(2)), size - 1)
                    if first > last:
                        self.send_error(416)
                        return
                    self.send_response(206)
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
                else:
                    self.send_response(200)
                self.send_header("Content-Type", "video/x-flv")
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("ETag", '"%d"' % size)
                self.send_header("Content-Length", "0" if browser else str(last + 1 - first))
                self.end_headers()
                if browser:
                    return
                # BLOCK twice, so that a block may start anywhere within it.
                view = memoryview(BLOCK + BLOCK)
                at = first
                try:
                    while at <= last:
                        start = at % MIB
                        n = min(MIB, last + 1 - at)
                        self.wfile.write(view[start:start + n])
                        at += n
                except (BrokenPipeError, ConnectionResetError):
                    pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name, size):
        return "http://127.0.0.1:%d/media/%s-%d.flv" % (self.server_address[1], name, size)


def status(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmHWM:", "VmRSS:")):
                out[line.split(":")[0]] = int(line.split()[1]) / 1024.0
    return out


def breakdown(pid):
    """Resident MiB by kind of mapping."""
    kinds = {"heap": 0, "arenas": 0, "anon": 0, "files": 0}
    current = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$", line)
            if head:
                start, end = int(head.group(1), 16), int(head.group(2), 16)
                name = head.group(4).strip()
                if name == "[heap]":
                    current = "heap"
                elif name.startswith("/") and not name.startswith("/dev/shm") \
                        and not name.startswith("/SYSV"):
                    current = "files"
                elif not name and start % (64 * MIB) == 0 and end - start <= 64 * MIB:
                    # glibc's thread arenas are 64 MiB-aligned heaps of at most 64 MiB.
                    current = "arenas"
                else:
                    current = "anon"
                continue
            if line.startswith("Rss:") and current:
                kinds[current] += int(line.split()[1]) / 1024.0
    return kinds


class Sampler:
    """Reads the program's resident memory every half second while a file comes, and keeps the
    split by mapping at the highest reading."""

    def __init__(self, pid):
        self.pid = pid
        self.highest = (0.0, None)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.wait(0.5):
            try:
                rss = status(self.pid)["VmRSS"]
                if rss > self.highest[0]:
                    self.highest = (rss, breakdown(self.pid))
            except (OSError, KeyError):
                return

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self.highest


def file_correct(path, size):
    if os.path.getsize(path) != size:
        return False
    with open(path, "rb") as f:
        left = size
        while left:
            n = min(MIB, left)
            if f.read(n) != BLOCK[:n]:
                return False
            left -= n
    return True


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    connections = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    desktop = Desktop()
    server = BigServer()
    app = Program(desktop, settings={"Download": {
        "Connections per download": str(connections)}})
    rows = []

    def measure(stage, sampled=None):
        s = status(app.proc.pid)
        b = breakdown(app.proc.pid)
        if sampled:
            s["VmRSS"], b = sampled
        rows.append((stage, s["VmHWM"], s["VmRSS"], b))
        print("%-28s VmHWM %6.1f  VmRSS %6.1f  heap %5.1f arenas %5.1f anon %5.1f files %5.1f"
              % (stage, s["VmHWM"], s["VmRSS"], b["heap"], b["arenas"], b["anon"],
                 b["files"]), file=sys.stderr, flush=True)

    rates = []
    missed = 0
    try:
        app.start()
        time.sleep(2)
        measure("idle")
        for i in range(count):
            # Sizes differ in their size text ("1024.13MB"): the same size offered again within
            # seconds is taken for a repeat.
            size = mib * MIB + i * 128 * 1024
            url = server.url("big%02d" % i, size)
            # Should the capture miss the request, it is asked again, as a user would reload
            # the page; the table says how often.
            for attempt in range(4):
                browse(url)
                try:
                    app.offer(timeout=10)
                    break
                except AssertionError:
                    if attempt == 3:
                        raise
                    missed += 1
            if i == 0:
                measure("offer window shown")
            app.press("Creat New Download", "Download")
            sampler = Sampler(app.proc.pid)
            started = time.monotonic()
            done = app.wait_state(
                lambda s: any(r["URL"] == url and r["Status"] in ("Finished! ", "Cancelled!")
                              for r in s.rows), 600, what="download %d" % (i + 1))
            seconds = time.monotonic() - started
            highest = sampler.finish()
            if highest[1]:
                measure("download %d, highest sample" % (i + 1), highest)
            row = [r for r in done.rows if r["URL"] == url][0]
            path = os.path.join(row["Path"], row["Name"])
            ok = row["Status"] == "Finished! " and file_correct(path, size)
            if not ok:
                print("row: %r" % row, file=sys.stderr)
            rates.append(size / MIB / seconds)
            measure("after download %d%s" % (i + 1, "" if ok else " (WRONG FILE)"))
            if os.path.exists(path):
                os.remove(path)
        time.sleep(5)
        measure("5 s after the last")
    finally:
        app.cleanup()
        server.shutdown()
        desktop.close()

    print("| Stage | VmHWM | VmRSS | heap | thread arenas | other anonymous | files |")
    print("|---|---|---|---|---|---|---|")
    for stage, hwm, rss, b in rows:
        print("| %s | %.1f MiB | %.1f MiB | %.1f | %.1f | %.1f | %.1f |" % (
            stage, hwm, rss, b["heap"], b["arenas"], b["anon"], b["files"]))
    if missed:
        print("\nRequests sent again because no offer came within 10 s: %d" % missed)
    if rates:
        print("\nDownloads: %.0f to %.0f MiB/s (from pressing Download to the row finished)"
              % (min(rates), max(rates)))


if __name__ == "__main__":
    main()
