"""The Debian package as a user meets it: installed with apt-get, started from the PATH by an
ordinary user under Xvfb, used, and removed again.

The package is made from the build folder's own binaries (cpack in VIDMORA_BUILD_DIR), or taken
from VIDMORA_DEB when that names a .deb. The test installs it system-wide, so it needs root; it is
always removed again, also when a check fails.

Run (as root): VIDMORA_BUILD_DIR=<build> python3 -m unittest -v test_package
"""

import ctypes
import glob
import http.server
import json
import os
import pwd
import shutil
import ssl
import subprocess
import tempfile
import threading
import unittest

from desktop import (SITE_REFERER, Desktop, MediaServer, Program, QuietHandler, descendants,
                     end_tree, pattern, wait_until)

MB = 1024 * 1024
PACKAGE = "vidmora"
INSTALLED = "/usr/lib/vidmora"
HOST_MANIFEST = "org.vidmora.bridge.json"
EXTENSION_ORIGIN = "chrome-extension://aiaanigigfpjkpicbickelolbbkdanin/"
COMPANIONS = ["vidmora", "Core.dll", "vidmora-capture", "avformat.dll", "rtmp.dll",
              "vidmora-bridge", "skin", "extension"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def package_status():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True,
                       text=True)
    return r.stdout if r.returncode == 0 else ""


def package_installed():
    return package_status().endswith(" installed")


def capabilities(path):
    r = subprocess.run(["getcap", path], capture_output=True, text=True)
    return r.stdout.strip()


class InstalledProgram(Program):
    """The installed program, started by an ordinary user from the PATH, as a menu would."""

    def __init__(self, desktop, user, tmp):
        self.desktop = desktop
        self.user = user
        self.tmp = tmp
        self.home = user.pw_dir
        self.bin = os.path.join(self.home, ".local", "share", "vidmora")
        self.downloads = os.path.join(self.home, "Downloads")
        runtime = os.path.join(tmp, "run")
        os.makedirs(runtime, mode=0o700)
        os.chown(runtime, user.pw_uid, user.pw_gid)
        state = os.path.join(tmp, "state")
        os.makedirs(state, mode=0o700)
        os.chown(state, user.pw_uid, user.pw_gid)
        self.state_path = os.path.join(state, "state.txt")
        self.messages_path = os.path.join(tmp, "stderr.txt")
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "USER": user.pw_name,
            "LOGNAME": user.pw_name,
            "SHELL": "/bin/sh",
            "LANG": "C.UTF-8",
            "DISPLAY": desktop.display,
            "XDG_RUNTIME_DIR": runtime,
            "VIDMORA_SITE": "http://127.0.0.1:9",
            "VIDMORA_STATE_FILE": self.state_path,
            "VIDMORA_CAPTURE_DEVICE": "lo",
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0"),
        }
        self.proc = None

    def as_user(self):
        return dict(user=self.user.pw_uid, group=self.user.pw_gid, extra_groups=[],
                    env=self.env, cwd=self.home)

    def start(self, wait_monitor=True):
        self.stderr = open(self.messages_path, "w")
        self.proc = subprocess.Popen(["vidmora"], stdout=self.stderr, stderr=self.stderr,
                                     **self.as_user())
        wait_until(lambda: self.state() is not None and self.state().windows, 60,
                   what="the main window")
        if wait_monitor:
            wait_until(self.capture_open, 30, what="the capture helper's open capture")


def make_certificate(folder):
    """A certificate for the site and for the loopback address, its own authority."""
    os.makedirs(folder)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=www.korvala.test", "-keyout", folder + "/key.pem",
                    "-out", folder + "/cert.pem", "-addext",
                    "subjectAltName=DNS:www.korvala.test,IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    return folder + "/cert.pem", folder + "/key.pem"


def trust_privately(cert, folder):
    """Adds cert to the system's trusted certificates as this process and its children see
    them, and nobody else: a private mount namespace, in which a copy of /etc/ssl/certs with the
    certificate added is mounted over the original. (The program, like any program that uses the
    system's store, offers only what it can fetch over verified HTTPS.)"""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        raise OSError(ctypes.get_errno(), "cannot make a private mount namespace")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    certs = os.path.join(folder, "certs")
    shutil.copytree("/etc/ssl/certs", certs, symlinks=True)
    shutil.copy(cert, os.path.join(certs, "vidmora-test.pem"))
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", cert],
                            capture_output=True, text=True, check=True).stdout.strip()
    n = 0
    while os.path.lexists(os.path.join(certs, "%s.%d" % (digest, n))):
        n += 1
    os.symlink("vidmora-test.pem", os.path.join(certs, "%s.%d" % (digest, n)))
    with open(os.path.join(certs, "ca-certificates.crt"), "ab") as bundle:
        bundle.write(read(cert))
    subprocess.run(["mount", "--bind", certs, "/etc/ssl/certs"], check=True)


class TlsServer:
    """HTTPS on loopback: the site's page, and the media file it plays from another origin."""

    def __init__(self, cert, key, media):
        self.media = media
        self.requests = []
        server = self

        class Handler(QuietHandler):

            def do_GET(self):
                path = self.path.split("?")[0]
                server.requests.append((self.headers.get("Host"), path,
                                        self.headers.get("Referer")))
                if path == "/watch.html":
                    body = ('<!doctype html><title>watch</title><video autoplay muted '
                            'src="https://127.0.0.1:%d/media/clip.mp4"></video>'
                            % server.port).encode()
                    kind = "text/html"
                elif path == "/media/clip.mp4":
                    body, kind = server.media, "video/mp4"
                else:
                    body, kind = b"", "text/plain"
                self.send_response(200 if body else 404)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Package(unittest.TestCase):
    def setUp(self):
        if os.getuid() != 0:
            self.skipTest("installing the package needs root")
        for tool in ("apt-get", "dpkg", "cpack", "useradd", "getcap", "curl", "chromium"):
            if not shutil.which(tool):
                self.skipTest("%s is missing" % tool)
        self.tmp = tempfile.mkdtemp(prefix="vidmora-package-")
        os.chmod(self.tmp, 0o755)  # the user's home lies below it
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.browsers = []
        self.cert, self.key = make_certificate(os.path.join(self.tmp, "tls"))
        trust_privately(self.cert, self.tmp)
        self.addCleanup(subprocess.run, ["umount", "/etc/ssl/certs"])
        self.deb = os.environ.get("VIDMORA_DEB") or self.make_deb()
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def make_deb(self):
        build = os.environ.get("VIDMORA_BUILD_DIR")
        if not build or not os.path.exists(os.path.join(build, "CPackConfig.cmake")):
            self.skipTest("no build folder to make the package from (VIDMORA_BUILD_DIR)")
        out = os.path.join(self.tmp, "deb")
        r = subprocess.run(["cpack", "-G", "DEB", "--config",
                            os.path.join(build, "CPackConfig.cmake"), "-B", out],
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        debs = glob.glob(os.path.join(out, "vidmora_*.deb"))
        self.assertEqual(len(debs), 1, r.stdout)
        os.chmod(out, 0o755)
        return debs[0]

    # --- installing and removing -----------------------------------------------------------

    def install(self):
        self.purge()  # left behind by an interrupted run
        contents = subprocess.run(["dpkg-deb", "--contents", self.deb], capture_output=True,
                                  text=True, check=True).stdout
        paths = ["/" + line.split()[5].lstrip("./").rstrip("/") for line in contents.splitlines()
                 if line.split()[5].rstrip("/") not in (".", "")]
        self.existed_before = {p for p in paths if os.path.lexists(p)}
        # dpkg takes away the empty folders of a removed package that no other package owns, also
        # ones that were there before (an empty /etc/opt): the machine is left as it was found.
        self.addCleanup(self.restore_folders, {p for p in self.existed_before if os.path.isdir(p)})
        self.addCleanup(self.purge)
        r = subprocess.run(APT + ["install", "--no-install-recommends", self.deb], env=APT_ENV,
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(package_installed())
        listed = subprocess.run(["dpkg", "-L", PACKAGE], capture_output=True, text=True,
                                check=True).stdout.split("\n")
        self.files = [p for p in listed if p.startswith("/") and p != "/."]
        self.dirs = {p for p in self.files if os.path.isdir(p) and not os.path.islink(p)}

    def restore_folders(self, folders):
        for folder in sorted(folders):
            os.makedirs(folder, mode=0o755, exist_ok=True)

    def purge(self):
        """Nothing of the package stays on the machine, not even dpkg's record of it."""
        if package_status() and not package_status().endswith(" not-installed"):
            subprocess.run(APT + ["purge", PACKAGE], env=APT_ENV, capture_output=True,
                           timeout=600)

    def remove_and_check(self):
        r = subprocess.run(APT + ["remove", PACKAGE], env=APT_ENV, capture_output=True,
                           text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertFalse(package_installed())
        left = [p for p in self.files if os.path.lexists(p) and p not in self.dirs]
        self.assertEqual(left, [], "files of the package left after its removal")
        for folder in sorted(self.dirs - self.existed_before):
            if os.path.lexists(folder):
                owner = subprocess.run(["dpkg-query", "-S", folder], capture_output=True)
                self.assertEqual(owner.returncode, 0, "folder left behind: " + folder)
        self.assertFalse(os.path.lexists(INSTALLED))
        self.assertEqual(capabilities(INSTALLED + "/vidmora-capture"), "")

    # --- the ordinary user -----------------------------------------------------------------

    def make_user(self):
        name = "vmpkg%d" % os.getpid()
        home = os.path.join(self.tmp, "home")
        subprocess.run(["useradd", "--create-home", "--home-dir", home, "--shell", "/bin/sh",
                        "--user-group", name], check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["userdel", name], capture_output=True)
        return pwd.getpwnam(name)

    def as_user(self, cmd, app, **kw):
        return subprocess.run(cmd, **app.as_user(), capture_output=True, timeout=120, **kw)

    def fetch(self, url, app=None):
        """A browser's fetch of a media file from a page of the site, by the user (or by root
        when app is None). The rate limit keeps the connection open while the capture looks its
        owner up, as a browser's kept-alive connection would."""
        cmd = ["curl", "-sS", "-o", "/dev/null", "--limit-rate", "4M", "-H",
               "Referer: " + SITE_REFERER, url]
        r = self.as_user(cmd, app) if app else subprocess.run(cmd, capture_output=True,
                                                              timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)

    # --- the story -------------------------------------------------------------------------

    def test_install_use_and_remove(self):
        self.install()
        self.assertIn("cap_net_raw", capabilities(INSTALLED + "/vidmora-capture"))
        for manifest in ("/etc/chromium/native-messaging-hosts/",
                         "/etc/opt/chrome/native-messaging-hosts/",
                         "/usr/lib/mozilla/native-messaging-hosts/"):
            self.assertIn(INSTALLED + "/vidmora-bridge", read(manifest + HOST_MANIFEST).decode())
        # The administrators' Firefox policy installs the installed extension and lets it in.
        policies = json.loads(read("/usr/share/doc/vidmora/policies.json"))["policies"]
        url = policies["ExtensionSettings"]["bridge@vidmora.example"]["install_url"]
        self.assertTrue(os.path.isfile(url[len("file://"):]), url)
        self.assertEqual(policies["Preferences"]["xpinstall.signatures.required"],
                         {"Value": False, "Status": "locked"})

        user = self.make_user()
        app = InstalledProgram(self.desktop, user, self.tmp)
        app.start()
        self.addCleanup(self.stop, app)
        self.check_program_folder(app)
        self.check_offer_and_download(app)
        self.check_chromium(app)
        self.check_second_start_refreshes_links(app)

        self.stop(app)
        folder_before = sorted(os.listdir(app.bin))
        self.remove_and_check()
        # The user's folder stays, as it was.
        self.assertEqual(sorted(os.listdir(app.bin)), folder_before)

    def stop(self, app):
        app.stop()
        for proc in self.browsers:
            end_tree(proc)

    def check_program_folder(self, app):
        folder = app.bin
        self.assertEqual(os.stat(folder).st_uid, app.user.pw_uid)
        for name in COMPANIONS:
            self.assertEqual(os.readlink(os.path.join(folder, name)), INSTALLED + "/" + name)
        settings = os.path.join(folder, "setting.ini")
        self.assertFalse(os.path.islink(settings))
        self.assertEqual(os.stat(settings).st_uid, app.user.pw_uid)
        # A copy of the shipped settings, to which the program adds what it keeps (the last run).
        shipped = read(INSTALLED + "/setting.ini").decode().splitlines()
        own = read(settings).decode().splitlines()
        self.assertEqual([line for line in own if line in shipped], shipped)
        # The program runs from that folder, and its capture helper is the installed one.
        self.assertEqual(os.readlink("/proc/%d/cwd" % app.proc.pid), folder)
        helpers = [pid for pid, comm in app.children() if comm == "vidmora-capture"]
        self.assertEqual(os.readlink("/proc/%d/exe" % helpers[0]),
                         INSTALLED + "/vidmora-capture")
        self.assertEqual(os.stat("/proc/%d" % helpers[0]).st_uid, app.user.pw_uid)

    def check_offer_and_download(self, app):
        server = MediaServer()
        self.addCleanup(server.close)
        mine = pattern(4 * MB, 71)
        # Root's fetch comes first: the user's helper must never deliver it.
        self.fetch(server.add("/media/rootfile.flv", pattern(4 * MB, 70)))
        url = server.add("/media/userfile.flv", mine)
        self.fetch(url, app)
        app.offer(timeout=30)
        app.press("Creat New Download", "Download")
        rows = app.wait_state(lambda s: s.rows and s.rows[0]["Status"] == "Finished! ", 60,
                              what="Finished! ").rows
        self.assertEqual(rows[0]["URL"], url)
        path = os.path.join(app.downloads, rows[0]["Name"])
        self.assertEqual(read(path), mine)
        self.assertEqual(os.stat(path).st_uid, app.user.pw_uid)
        self.assertNotIn("/media/rootfile.flv", server.program_requests)
        self.assertEqual(len(app.state().rows), 1)

    def check_chromium(self, app):
        """Debian's chromium, started by the user, loads the extension from
        /usr/share/chromium/extensions and finds the host in /etc/chromium: the user's own
        manifest, which the program writes at start, is taken away first."""
        user_manifest = os.path.join(app.home, ".config", "chromium", "NativeMessagingHosts",
                                     HOST_MANIFEST)
        if os.path.exists(user_manifest):
            os.unlink(user_manifest)
        media = pattern(3 * MB, 72)
        site = TlsServer(self.cert, self.key, media)
        self.addCleanup(site.close)
        page = "https://www.korvala.test:%d/watch.html" % site.port
        flags = ["--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-quic",
                 "--ignore-certificate-errors",
                 "--host-resolver-rules=MAP www.korvala.test 127.0.0.1"]
        log = open(os.path.join(self.tmp, "chromium.txt"), "w")
        self.addCleanup(log.close)
        browser = subprocess.Popen(["chromium", *flags, "about:blank"], stdout=log, stderr=log,
                                   **app.as_user())
        self.browsers = [browser]
        self.addCleanup(end_tree, browser)

        def bridge():
            for pid, _ in descendants(browser.pid):
                try:
                    if os.readlink("/proc/%d/exe" % pid) != INSTALLED + "/vidmora-bridge":
                        continue
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
                except OSError:
                    continue
            return None

        cmdline = wait_until(bridge, 60, what="chromium to start vidmora-bridge")
        self.assertIn(EXTENSION_ORIGIN, cmdline)
        self.assertFalse(os.path.exists(user_manifest))
        # The page opens once the extension runs, as the user would open it: a second chromium
        # hands the address to the running one.
        before = len(app.state().rows)
        r = self.as_user(["chromium", *flags, page], app)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        try:
            app.offer(timeout=60)
        except AssertionError:
            log.flush()
            with open(log.name, errors="replace") as f:
                raise AssertionError("no offer; the site was asked for %r\nchromium said:\n%s"
                                     % (site.requests, f.read()[-3000:]))
        app.press("Creat New Download", "Download")
        rows = app.wait_state(
            lambda s: len(s.rows) > before and s.rows[-1]["Status"] == "Finished! ", 60,
            what="the page's video Finished! ").rows
        self.assertEqual(rows[-1]["URL"], "https://127.0.0.1:%d/media/clip.mp4" % site.port)
        self.assertEqual(read(os.path.join(app.downloads, rows[-1]["Name"])), media)
        end_tree(browser)

    def check_second_start_refreshes_links(self, app):
        """Another version installed: the next start lays the links again and keeps the
        user's settings. (The second instance then ends at once, as a second instance does.)"""
        folder = app.bin
        with open(os.path.join(folder, ".installed-version"), "w") as f:
            f.write("0.9\n")
        os.unlink(os.path.join(folder, "skin"))
        os.symlink("/nonexistent/skin", os.path.join(folder, "skin"))
        settings = os.path.join(folder, "setting.ini")
        with open(settings, "a") as f:
            f.write("; the user's own line\n")
        mine = read(settings)
        r = self.as_user(["vidmora"], app)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.readlink(os.path.join(folder, "skin")), INSTALLED + "/skin")
        self.assertNotEqual(read(os.path.join(folder, ".installed-version")), b"0.9\n")
        self.assertEqual(read(settings), mine)


if __name__ == "__main__":
    unittest.main()
