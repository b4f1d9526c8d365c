"""Streamed-video fixtures: HLS and DASH made with ffmpeg, and a loopback server for them.

The clip is encoded once (60 s, three sizes, a low frame rate and ffmpeg's fastest preset) and
kept in the build folder under a name made from the generator's parameters, so later runs only
copy nothing and start at once. HLS and DASH are packaged from it without encoding again.
"""

import hashlib
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

from desktop import QuietHandler

SECONDS = 60
RATE = 10
SIZES = [(320, 180, "200k"), (640, 360, "500k"), (1280, 720, "1200k")]
BANDWIDTHS = [300000, 600000, 1300000]
GENERATOR = {"version": 1, "seconds": SECONDS, "rate": RATE, "sizes": SIZES, "gop": 2 * RATE,
             "preset": "ultrafast", "audio": "aac 64k", "segment": 2}


def _run(args, cwd, timeout=300):
    subprocess.run(["nice", "ffmpeg", "-v", "error", "-y"] + args, cwd=cwd, check=True,
                   timeout=timeout)


def _generate(folder):
    splits = "".join("[s%d]" % i for i in range(len(SIZES)))
    graph = "[0:v]split=%d%s" % (len(SIZES), splits)
    for i, (w, h, _) in enumerate(SIZES):
        graph += ";[s%d]scale=%d:%d[v%d]" % (i, w, h, i)
    args = ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=%d:duration=%d" % (RATE, SECONDS),
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=%d" % SECONDS,
            "-filter_complex", graph]
    for i in range(len(SIZES)):
        args += ["-map", "[v%d]" % i]
    args += ["-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-g", str(2 * RATE),
             "-keyint_min", str(2 * RATE), "-sc_threshold", "0"]
    for i, (_, _, rate) in enumerate(SIZES):
        args += ["-b:v:%d" % i, rate]
    args += ["-c:a", "aac", "-b:a", "64k", "source.mkv"]
    _run(args, folder)

    # HLS: one variant per size, each with the audio.
    maps = []
    for i in range(len(SIZES)):
        maps += ["-map", "0:v:%d" % i, "-map", "0:a"]
    _run(["-i", "source.mkv"] + maps +
         ["-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
          "-hls_segment_filename", "hls/v%v/seg_%03d.ts", "-var_stream_map",
          " ".join("v:%d,a:%d" % (i, i) for i in range(len(SIZES))), "hls/v%v/index.m3u8"],
         folder)
    os.makedirs(os.path.join(folder, "dash"), exist_ok=True)
    dash_maps = []
    for i in range(len(SIZES)):
        dash_maps += ["-map", "0:v:%d" % i]
    _run(["-i", "source.mkv"] + dash_maps +
         ["-map", "0:a", "-c", "copy", "-f", "dash", "-seg_duration", "2",
          "-adaptation_sets", "id=0,streams=v id=1,streams=a", "dash/manifest.mpd"], folder)
    os.unlink(os.path.join(folder, "source.mkv"))


def fixtures(cache_root=None):
    """The folder with hls/ and dash/, made once per set of generator parameters."""
    cache_root = cache_root or os.environ.get("E2E_ARTIFACTS") or tempfile.gettempdir()
    key = hashlib.sha256(json.dumps(GENERATOR, sort_keys=True).encode()).hexdigest()[:16]
    folder = os.path.join(cache_root, "stream-fixtures-" + key)
    if os.path.exists(os.path.join(folder, "done")):
        return folder
    work = tempfile.mkdtemp(prefix="stream-fixtures-", dir=cache_root)
    try:
        _generate(work)
        with open(os.path.join(work, "done"), "w") as f:
            f.write(json.dumps(GENERATOR))
        shutil.rmtree(folder, ignore_errors=True)
        os.rename(work, folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return folder


def master_playlist(port, absolute_index=2, base=None):
    """The master of the HLS fixture; one variant is named by an absolute address (under base,
    the loopback server of this module unless given)."""
    base = base or "http://127.0.0.1:%d/hls" % port
    lines = ["#EXTM3U", "#EXT-X-VERSION:3"]
    for i, (w, h, _) in enumerate(SIZES):
        lines.append('#EXT-X-STREAM-INF:BANDWIDTH=%d,RESOLUTION=%dx%d,CODECS="avc1.42c01f,'
                     'mp4a.40.2"' % (BANDWIDTHS[i], w, h))
        lines.append("%s/v%d/index.m3u8" % (base, i) if i == absolute_index
                     else "v%d/index.m3u8" % i)
    return "\n".join(lines) + "\n"


HOSTILE = ("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
           "#EXTINF:2.0,\nfile:///etc/passwd\n#EXTINF:2.0,\nfile:///etc/passwd#.ts\n"
           "#EXT-X-ENDLIST\n")

TYPES = {".m3u8": "application/vnd.apple.mpegurl", ".mpd": "application/dash+xml",
         ".ts": "video/mp2t", ".m4s": "video/iso.segment", ".html": "text/html"}


class StreamServer:
    """Serves the fixtures folder (and a live folder) over loopback HTTP with the types a CDN
    gives them, plus the master and hostile playlists and any page added with add_page.
    Records (path, Referer, User-Agent) of every request."""

    def __init__(self, folder, live_folder=None):
        self.folder = folder
        self.live_folder = live_folder
        self.pages = {}
        self.requests = []
        server = self

        class Handler(QuietHandler):

            def do_GET(self):
                path = self.path.split("?")[0]
                server.requests.append((path, self.headers.get("Referer"),
                                        self.headers.get("User-Agent")))
                body = server.body(path)
                if body is None:
                    body = b"not found"
                    self.send_response(404)
                    self.send_header("Content-Type", "text/plain")
                else:
                    self.send_response(200)
                    self.send_header("Content-Type",
                                     TYPES.get(os.path.splitext(path)[1],
                                               "application/octet-stream"))
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def body(self, path):
        if path in self.pages:
            return self.pages[path]
        if path == "/hls/master.m3u8":
            return master_playlist(self.port).encode()
        if path == "/evil/list.m3u8":
            return HOSTILE.encode()
        root, rel = self.folder, path
        if path.startswith("/live/") and self.live_folder:
            root, rel = self.live_folder, path[len("/live"):]
        full = os.path.realpath(os.path.join(root, rel.lstrip("/")))
        if not full.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def add_page(self, path, html):
        """Serves an extra page (a player page for a real browser, say)."""
        self.pages[path] = html.encode() if isinstance(html, str) else html
        return self.url(path)

    def paths(self):
        return [r[0] for r in self.requests]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class LiveStream:
    """A live HLS stream that grows in real time (ffmpeg -re), 1-second segments, 5 listed."""

    def __init__(self, folder):
        self.folder = folder
        self.proc = subprocess.Popen(
            ["nice", "ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i",
             "testsrc2=size=320x180:rate=%d" % RATE, "-f", "lavfi", "-i",
             "sine=frequency=330:sample_rate=44100", "-c:v", "libx264", "-preset", "ultrafast",
             "-g", str(RATE), "-sc_threshold", "0", "-c:a", "aac", "-b:a", "48k", "-f", "hls",
             "-hls_time", "1", "-hls_list_size", "5",
             "-hls_flags", "delete_segments+temp_file+omit_endlist",
             "-hls_segment_filename", os.path.join(folder, "seg_%05d.ts"),
             os.path.join(folder, "index.m3u8")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            try:
                with open(os.path.join(folder, "index.m3u8")) as f:
                    if f.read().count("#EXTINF") >= 3:
                        break
            except FileNotFoundError:
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the live stream did not start")
            time.sleep(0.1)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
