"""End-to-end: downloads through a proxy the user set, the distribution's tinyproxy.

Run: VIDMORA_BIN_DIR=<build>/bin python3 -m unittest -v test_proxy
"""

import os
import socket
import subprocess
import tempfile
import unittest

import test_e2e
from desktop import browse, pattern, wait_until
from test_e2e import E2E, MB, read, status


def setUpModule():
    test_e2e.setUpModule()


def tearDownModule():
    test_e2e.tearDownModule()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Tinyproxy:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="vidmora-e2e-proxy-")
        self.port = free_port()
        self.log_path = os.path.join(self.folder, "tinyproxy.log")
        config = os.path.join(self.folder, "tinyproxy.conf")
        with open(config, "w") as f:
            f.write('Port %d\nListen 127.0.0.1\nTimeout 60\nLogFile "%s"\nLogLevel Info\n'
                    "MaxClients 20\n" % (self.port, self.log_path))
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", config],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self.listening, 20, what="tinyproxy listening")

    def listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Proxy(E2E):
    def setUp(self):
        self.proxy = Tinyproxy()
        self.addCleanup(self.proxy.stop)
        self.settings = {"Download": {"Proxy": "manual",
                                      "Proxy address": "http://127.0.0.1:%d" % self.proxy.port}}
        super().setUp()

    def test_download_goes_through_the_proxy_and_a_dead_proxy_ends_the_job_naming_it(self):
        data = pattern(3 * MB, 21)
        url = self.server.add("/media/proxied.flv", data)
        browse(url)
        self.accept_offer("3.00MB")
        rows = self.wait_rows(lambda r: status(r[0]) in ("Finished! ", "Cancelled!"), 60,
                              what="the row's end").rows
        self.assertEqual(status(rows[0]), "Finished! ", rows[0])
        self.assertEqual(read(self.downloaded(rows[0]["Name"])), data)
        # The probe and the transfer both went through the proxy; the browser's request did not.
        self.assertEqual(self.proxy.log().count("GET %s HTTP/1.1" % url), 2, self.proxy.log())
        self.assert_quiet()

        # The proxy goes away; Start on the row tries again and ends on it, naming it.
        self.proxy.stop()
        key = rows[0]["Key"]
        test_e2e.DESKTOP.click(*self.app.item(key))
        self.app.press(self.app.main_title(), "Start")
        rows = self.wait_rows(lambda r: status(r[0]) == "Cancelled!", 60,
                              what="Cancelled!").rows
        self.assertIn("127.0.0.1:%d" % self.proxy.port, rows[0]["Note"], rows[0])
        self.assert_quiet()


if __name__ == "__main__":
    unittest.main()
