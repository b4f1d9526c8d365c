"""Media fixtures: a real FLV clip made with ffmpeg and a local RTMP server (nginx)."""

import os
import socket
import subprocess
import tempfile
import time

RTMP_PORT = 1935


def make_clip(folder, seconds=60, name="clip.flv"):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        subprocess.run(
            ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", str(seconds),
             "-c:v", "flv1", "-b:v", "50k", "-c:a", "libmp3lame", "-b:a", "32k", "-ar", "22050",
             path],
            check=True, timeout=120)
    return path


def port_accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class RtmpServer:
    """The distribution's nginx with its RTMP module: application "vod" plays clip_folder."""

    def __init__(self, clip_folder):
        module = next(p for p in ("/usr/lib/nginx/modules/ngx_rtmp_module.so",
                                  "/usr/share/nginx/modules/ngx_rtmp_module.so")
                      if os.path.exists(p))
        if port_accepts(RTMP_PORT):
            raise RuntimeError("port %d is in use" % RTMP_PORT)
        self.prefix = tempfile.mkdtemp(prefix="vidmora-e2e-nginx-")
        os.makedirs(os.path.join(self.prefix, "logs"))
        conf = os.path.join(self.prefix, "nginx.conf")
        with open(conf, "w") as f:
            f.write(
                "load_module %s;\ndaemon off;\nmaster_process off;\npid %s/nginx.pid;\n"
                "error_log %s/logs/error.log info;\nevents { worker_connections 64; }\n"
                "rtmp { server { listen 127.0.0.1:%d; application vod { play %s; } application live { live on; } } }\n"
                % (module, self.prefix, self.prefix, RTMP_PORT, clip_folder))
        self.proc = subprocess.Popen(["nginx", "-p", self.prefix, "-c", conf, "-e",
                                      os.path.join(self.prefix, "logs/error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not port_accepts(RTMP_PORT):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("nginx did not start")
            time.sleep(0.05)

    def publish(self, clip, name="stream"):
        """Publishes a clip in real time as live/<name>; returns the publishing process."""
        proc = subprocess.Popen(["ffmpeg", "-v", "error", "-re", "-stream_loop", "-1", "-i", clip,
                                 "-c", "copy", "-f", "flv",
                                 "rtmp://127.0.0.1:%d/live/%s" % (RTMP_PORT, name)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The stream is there once a player can read its header from nginx.
        url = "rtmp://127.0.0.1:%d/live/%s" % (RTMP_PORT, name)
        deadline = time.monotonic() + 60
        while subprocess.run(["ffprobe", "-v", "quiet", "-rw_timeout", "5000000", url],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             timeout=60).returncode != 0:
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the live stream %s did not start" % name)
            time.sleep(0.1)
        return proc

    def live_url(self):
        return "rtmp://127.0.0.1:%d/live" % RTMP_PORT

    def url(self):
        return "rtmp://127.0.0.1:%d/vod" % RTMP_PORT

    def close(self):
        if self.proc.poll() is not None:
            return
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def play(rtmp_url, stream, seconds=None):
    """The player: plays a stream to nowhere, the way a page's player would; a live stream is
    watched for the given seconds."""
    args = ["rtmpdump", "-q", "-r", rtmp_url, "-y", stream, "-p",
            "http://www.korvala.example/watch?v=1", "-o", "/dev/null"]
    if seconds is None:
        subprocess.run(args, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return
    player = subprocess.Popen(args, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    player.kill()
    player.wait()


def probe_format(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=format_name",
                        "-of", "default=nw=1:nk=1", path], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None
