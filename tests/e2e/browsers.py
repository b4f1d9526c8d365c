"""Real browsers against a local HTTPS site, with the program's extension and native host.

Everything runs in private network and mount namespaces entered by this process before it starts
any thread: the site listens on 127.0.0.1:443, /etc/hosts maps the site's names to it for the
program and Firefox, and a private copy of the system's certificate store that also trusts a test
certificate authority is bind-mounted over /etc/ssl/certs, where the program's TLS reads it.
Chromium maps names with --host-resolver-rules and ignores certificate errors; Firefox trusts the
test authority through an enterprise policy: the one the package ships, which installs the
extension.
"""

import ctypes
import http.server
import json
import os
import shutil
import socket
import socketserver
import ssl
import struct
import subprocess
import tempfile
import threading
import urllib.parse
import zlib

from desktop import QuietHandler, descendants, end_tree, wait_until
from streams import TYPES as STREAM_TYPES

SITE_HOSTS = ["www.korvala.test", "media.korvala.test", "cdn.elsewhere.test",
              "www.vidtube.test", "media.vidtube.test"]
FIREFOX_ID = "bridge@vidmora.example"
FIREFOX_ETC = "/etc/firefox"
FIREFOX_DISTRIBUTION = "/usr/share/firefox-esr/distribution"
# The policy file the package ships for administrators, and the .xpi it names.
SHIPPED_POLICIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "packaging", "policies.json")
INSTALLED_XPI = "/usr/lib/vidmora/extension/vidmora-firefox.xpi"
MARIONETTE_PORT = 2828

CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, capture_output=True, timeout=60, **kwargs)


def enter_namespaces():
    """Private network and mount namespaces for this process and all it starts. Call it before
    any thread runs: the kernel refuses a new mount namespace to a process with threads."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS | CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare: " + os.strerror(ctypes.get_errno()))
    run("mount", "--make-rprivate", "/")
    run("ip", "link", "set", "lo", "up")
    # The X server's socket is a file, seen by every run on the machine whatever its network
    # namespace; another server that takes the same display number would take it over.
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    run("mount", "-t", "tmpfs", "-o", "mode=1777,size=1m", "tmpfs", "/tmp/.X11-unix")


def bind(source, target):
    run("mount", "--bind", source, target)


def make_clip(path):
    """A real MP4 of about 1.5 MB (H.264, its index first so that a player can start at once):
    above the program's minimum size for a video."""
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
        "-t", "20", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "600k",
        "-pix_fmt", "yuv420p",
        "-movflags", "+faststart", path)
    with open(path, "rb") as f:
        return f.read()


class TestAuthority:
    """A certificate authority made for the run, and a server certificate for the site."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = os.path.join(folder, "ca.pem")
        self.cert = os.path.join(folder, "site.pem")
        self.key = os.path.join(folder, "site.key")
        ca_key = os.path.join(folder, "ca.key")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
            "-out", self.ca, "-days", "2", "-subj", "/CN=Vidmora Test Authority",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        request = os.path.join(folder, "site.csr")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key,
            "-out", request, "-subj", "/CN=www.korvala.test")
        extensions = os.path.join(folder, "site.ext")
        with open(extensions, "w") as f:
            f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                    "subjectAltName=" + ",".join("DNS:" + h for h in SITE_HOSTS) + "\n")
        run("openssl", "x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", ca_key,
            "-CAcreateserial", "-out", self.cert, "-days", "2", "-extfile", extensions)

    def trusted_store(self):
        """A copy of /etc/ssl/certs that also trusts the authority, in both the hashed-folder
        and the bundle form."""
        store = os.path.join(self.folder, "certs")
        shutil.copytree("/etc/ssl/certs", store, symlinks=True)
        shutil.copy(self.ca, os.path.join(store, "vidmora-test-ca.pem"))
        subject_hash = run("openssl", "x509", "-noout", "-hash", "-in", self.ca,
                           text=True).stdout.strip()
        n = 0
        while os.path.lexists(os.path.join(store, "%s.%d" % (subject_hash, n))):
            n += 1
        os.symlink("vidmora-test-ca.pem", os.path.join(store, "%s.%d" % (subject_hash, n)))
        bundle = os.path.join(store, "ca-certificates.crt")
        with open(self.ca) as f, open(bundle, "a") as out:
            out.write(f.read())
        return store


# ----------------------------------------------------------------------------- the site


class Site:
    """https://*.korvala.test, *.vidtube.test and cdn.elsewhere.test on 127.0.0.1:443.

    /watch.html plays https://media.korvala.test/stream/v123?token=abc; /watch/<name>.html plays
    https://media.<site>/stream/<name>; /hop/<name>.html plays media.korvala.test/hop/<name>,
    which redirects to https://cdn.elsewhere.test/stream/<name>; add_page and serve_folder add
    pages and folders of files (a stream's playlists and segments, say). Each page sets the cookie
    COOKIE for the whole of its site. Every stream is the same real MP4 with a free box of its own
length at its end (players skip it), so that no two streams have the same size: the program
takes a size offered a moment ago for the same file again. Each request is logged:
    who (the browser sends Sec-Fetch-Dest, the program does not), host, path, Referer, User-Agent,
    Cookie.
    """

    COOKIE = "sid=7f3a9c"

    def __init__(self, authority, clip):
        self.clip = clip
        self.log = []
        self.pages = {}  # path: the address its <video> plays
        self.folders = {}  # path prefix: (folder, {path: body served instead of a file})
        self.lock = threading.Lock()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(authority.cert, authority.key)
        context.set_alpn_protocols(["http/1.1"])
        site = self

        class Handler(QuietHandler):

            def do_HEAD(self):
                self.answer(head=True)

            def do_GET(self):
                self.answer(head=False)

            def answer(self, head):
                host = (self.headers.get("Host") or "").split(":")[0]
                parts = urllib.parse.urlsplit(self.path)
                entry = {
                    "who": "browser" if self.headers.get("Sec-Fetch-Dest") else "program",
                    "method": self.command,
                    "host": host,
                    "path": self.path,
                    "referer": self.headers.get("Referer"),
                    "agent": self.headers.get("User-Agent"),
                    "cookie": self.headers.get("Cookie"),
                    "range": self.headers.get("Range"),
                }
                with site.lock:
                    site.log.append(entry)
                site_name = host.split(".")[-2] if host.count(".") >= 2 else ""
                path = parts.path
                if path == "/watch.html":
                    self.page("https://media.korvala.test/stream/v123?token=abc", site_name)
                elif path.startswith("/watch/") and path.endswith(".html"):
                    name = path[len("/watch/"):-len(".html")]
                    self.page("https://media.%s.test/stream/%s" % (site_name, name), site_name)
                elif path.startswith("/hop/") and path.endswith(".html"):
                    name = path[len("/hop/"):-len(".html")]
                    self.page("https://media.korvala.test/hop/" + name, site_name)
                elif path.startswith("/hop/"):
                    self.send_response(302)
                    self.send_header("Location",
                                     "https://cdn.elsewhere.test/stream/" + path[len("/hop/"):])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif path.startswith("/stream/"):
                    self.media(site.clip_for(path[len("/stream/"):]), head)
                elif path in site.pages:
                    self.page(site.pages[path], site_name)
                elif site.file(path) is not None:
                    self.media(site.file(path), head, site.type_of(path))
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

            def page(self, video, site_name):
                body = ("<!DOCTYPE html><html><head><title>watch</title></head><body>"
                        "<video src=\"%s\" autoplay muted controls></video></body></html>"
                        % video).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Set-Cookie", "%s; Domain=%s.test; Path=/; Secure; SameSite=Lax"
                                 % (Site.COOKIE, site_name))
                self.end_headers()
                self.wfile.write(body)

            def media(self, data, head, content_type="video/mp4"):
                first, last = 0, len(data) - 1
                ranged = self.headers.get("Range", "")
                status = 200
                if ranged.startswith("bytes=") and "," not in ranged:
                    a, _, b = ranged[len("bytes="):].partition("-")
                    try:
                        if a:
                            first = int(a)
                            last = min(int(b), last) if b else last
                        elif b:
                            first = max(0, len(data) - int(b))
                        status = 206
                    except ValueError:
                        pass
                if first > last:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % len(data))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Cache-Control", "no-store")
                if status == 206:
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
                self.send_header("Content-Length", str(last - first + 1))
                self.end_headers()
                if head:
                    return
                try:
                    self.wfile.write(data[first : last + 1])
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                # The handshake happens here, in the connection's own thread, so that a client
                # that stalls in it holds up nobody else.
                try:
                    request = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                try:
                    super().finish_request(request, client_address)
                finally:
                    try:
                        request.close()
                    except OSError:
                        pass

            def shutdown_request(self, request):
                try:
                    request.close()
                except OSError:
                    pass

            def handle_error(self, request, client_address):
                pass  # players and probes hang up mid-answer

        self.httpd = Server(("127.0.0.1", 443), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def clip_for(self, name):
        padding = 8 + zlib.crc32(name.encode()) % 65536
        return self.clip + struct.pack(">I4s", padding, b"free") + bytes(padding - 8)

    def add_page(self, path, video):
        """Serves a page at path whose <video> plays the address video."""
        self.pages[path] = video

    def serve_folder(self, prefix, folder, overrides=None):
        """Serves the files under folder at prefix (/hls/ say), with the content types a CDN
        gives them; overrides answers some paths with a body of their own."""
        self.folders[prefix] = (folder, dict(overrides or {}))

    def type_of(self, path):
        return STREAM_TYPES.get(os.path.splitext(path)[1], "application/octet-stream")

    def file(self, path):
        for prefix, (folder, overrides) in self.folders.items():
            if not path.startswith(prefix):
                continue
            if path in overrides:
                body = overrides[path]
                return body.encode() if isinstance(body, str) else body
            root = os.path.realpath(folder)
            full = os.path.realpath(os.path.join(root, path[len(prefix):]))
            if full.startswith(root + os.sep) and os.path.isfile(full):
                with open(full, "rb") as f:
                    return f.read()
        return None

    def clear(self):
        with self.lock:
            self.log.clear()

    def requests(self, **match):
        with self.lock:
            return [e for e in self.log if all(e.get(k) == v for k, v in match.items())]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Environment:
    """The namespaces, the authority, the site, and the files mounted over the system's."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="vidmora-browsers-")
        self.authority = TestAuthority(self.folder)
        hosts = os.path.join(self.folder, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost %s\n::1 localhost\n" % " ".join(SITE_HOSTS))
        bind(hosts, "/etc/hosts")
        bind(self.authority.trusted_store(), "/etc/ssl/certs")
        self.clip = make_clip(os.path.join(self.folder, "clip.mp4"))
        self.site = Site(self.authority, self.clip)

    def close(self):
        self.site.close()
        for target in ("/etc/ssl/certs", "/etc/hosts"):
            subprocess.run(["umount", target], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)


# ----------------------------------------------------------------------------- browsers


class Browser:
    name = None
    binary = None

    @classmethod
    def installed(cls):
        return shutil.which(cls.binary) is not None

    def host_pid(self):
        """The native host the browser started for the extension, once it runs."""
        for pid, comm in descendants(self.proc.pid):
            if comm == "vidmora-bridge":
                return pid
        return None

    def wait_host(self, timeout=60):
        return wait_until(self.host_pid, timeout, step=0.1, what="%s's native host" % self.name)

    def close(self):
        end_tree(self.proc)
        self.log.close()


class Chromium(Browser):
    name = "Chromium"
    binary = "chromium"

    def __init__(self, app):
        """Started on about:blank with the program's home (so that it reads the host manifest
        the program wrote there) and the program's extension loaded."""
        self.env = dict(app.env)
        extension = os.path.join(app.bin, "extension", "chromium")
        self.flags = [
            "--no-sandbox" if os.geteuid() == 0 else "--enable-sandbox",
            "--no-first-run", "--no-default-browser-check", "--disable-sync",
            "--disable-background-networking", "--disable-component-update", "--disable-quic",
            "--disable-features=DisableLoadExtensionCommandLineSwitch,MediaRouter",
            "--password-store=basic", "--disable-gpu",
            "--autoplay-policy=no-user-gesture-required",
            "--ignore-certificate-errors",
            "--host-resolver-rules=" + ",".join("MAP %s 127.0.0.1" % h for h in SITE_HOSTS)
            + ",EXCLUDE localhost",
            "--load-extension=" + extension,
            "--disable-extensions-except=" + extension,
        ]
        self.log = open(os.path.join(app.tmp, "chromium.txt"), "w")
        self.proc = subprocess.Popen([self.binary, *self.flags, "about:blank"], env=self.env,
                                     stdout=self.log, stderr=self.log,
                                     start_new_session=True)

    def open(self, url):
        """Opens the page in a new tab of the running browser, as a second start does."""
        subprocess.run([self.binary, *self.flags, url], env=self.env, stdout=self.log,
                       stderr=self.log, timeout=60, check=True)


class Marionette:
    """Just enough of Firefox's remote protocol to open pages."""

    def __init__(self, port, timeout=60):
        self.sock = wait_until(lambda: self._connect(port), timeout, step=0.2,
                               what="Firefox's remote control")
        self.sock.settimeout(60)
        self.buffer = b""
        self.id = 0
        self._read()  # the greeting
        self.call("WebDriver:NewSession", {"capabilities": {"pageLoadStrategy": "none"}})

    @staticmethod
    def _connect(port):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            return None

    def _read(self):
        while b":" not in self.buffer:
            self.buffer += self._recv()
        length, _, rest = self.buffer.partition(b":")
        length = int(length)
        while len(rest) < length:
            rest += self._recv()
        self.buffer = rest[length:]
        return json.loads(rest[:length])

    def _recv(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("Firefox closed its remote control")
        return chunk

    def call(self, command, params):
        self.id += 1
        body = json.dumps([0, self.id, command, params]).encode()
        self.sock.sendall(b"%d:%s" % (len(body), body))
        while True:
            reply = self._read()
            if reply[0] == 1 and reply[1] == self.id:
                if reply[2]:
                    raise RuntimeError("%s: %s" % (command, reply[2]))
                return reply[3]

    def close(self):
        self.sock.close()


class Firefox(Browser):
    name = "Firefox"
    binary = "firefox-esr"

    def __init__(self, app, authority):
        """The extension comes as an administrator installs it: by the policy file the package
        ships. Only its .xpi is the build's; the test adds trust in its authority and quiet
        starts. firefox-esr reads /etc/firefox/policies/policies.json, else policies.json in its
        distribution folder; the file goes where it is read, in a private copy of that folder
        mounted over it in this process's own mount namespace, so the machine's files are never
        changed. The profile allows nothing more: the policy must let the unsigned extension in
        by itself. The host manifest is the one the program wrote under ~/.mozilla."""
        self.env = dict(app.env, MOZ_CRASHREPORTER_DISABLE="1")
        with open(SHIPPED_POLICIES) as f:
            shipped = json.load(f)
        policies = shipped["policies"]
        xpi = os.path.join(app.bin, "extension", "vidmora-firefox.xpi")
        addon = policies["ExtensionSettings"][FIREFOX_ID]
        assert addon["install_url"] == "file://" + INSTALLED_XPI, addon
        addon["install_url"] = "file://" + xpi
        policies.update({
            "Certificates": {"Install": [authority.ca]},
            "DisableAppUpdate": True,
            "DisableTelemetry": True,
            "DontCheckDefaultBrowser": True,
            "OverrideFirstRunPage": "",
            "OverridePostUpdatePage": "",
        })
        if os.path.isfile(os.path.join(FIREFOX_ETC, "policies", "policies.json")):
            folder, inside = FIREFOX_ETC, "policies"
        else:
            folder, inside = FIREFOX_DISTRIBUTION, ""
        copy = os.path.join(app.tmp, "firefox-policy-folder")
        if os.path.isdir(folder):
            shutil.copytree(folder, copy, symlinks=True)
        os.makedirs(os.path.join(copy, inside), exist_ok=True)
        with open(os.path.join(copy, inside, "policies.json"), "w") as f:
            json.dump(shipped, f)
        bind(copy, folder)
        self.unmount = folder
        profile = os.path.join(app.tmp, "firefox-profile")
        os.makedirs(profile)
        prefs = {
            "marionette.port": MARIONETTE_PORT,
            "browser.shell.checkDefaultBrowser": False,
            "browser.startup.homepage_override.mstone": "ignore",
            "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False,
            "media.autoplay.default": 0,
            "network.dns.disableIPv6": True,
            "network.trr.mode": 5,
            # Firefox's own lookups find nothing in a namespace whose only device is the loopback
            # one, even for names in /etc/hosts; it maps these names to the loopback itself.
            "network.dns.localDomains": ",".join(SITE_HOSTS),
            "extensions.autoDisableScopes": 0,
        }
        with open(os.path.join(profile, "user.js"), "w") as f:
            for key, value in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(key), json.dumps(value)))
        self.log = open(os.path.join(app.tmp, "firefox.txt"), "w")
        self.proc = subprocess.Popen([self.binary, "--marionette", "--no-remote", "--profile",
                                      profile, "about:blank"], env=self.env, stdout=self.log,
                                     stderr=self.log, start_new_session=True)
        self.remote = None

    def open(self, url):
        if self.remote is None:
            self.remote = Marionette(MARIONETTE_PORT)
        self.remote.call("WebDriver:Navigate", {"url": url})

    def close(self):
        if self.remote is not None:
            self.remote.close()
        super().close()
        subprocess.run(["umount", self.unmount], capture_output=True)

