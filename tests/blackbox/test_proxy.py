"""-update of the real launcher (native, or the .exe under Wine) through the
forward proxy of the player's settings: the environment's http_proxy and
https_proxy natively, the user's Internet settings (the registry value that
WinHttpGetIEProxyConfigForCurrentUser reads) under Wine. The update site has
a name only the proxy knows, so a run that went around the proxy fails; an
http and an https site (a CONNECT tunnel, a certificate of a CA made here)
are updated through it and its log shows the requests; a proxy that cannot
be reached or refuses is named in one error line; a loopback site is never
asked for through the proxy.
"""
import http.server
import os
import shutil
import ssl
import struct
import subprocess
import tempfile
import threading
import unittest

import harness
from harness import PLATFORM, PREFIX
from test_hostile_update import test_file_bytes

NAME = "updates.vorn.invalid"  # resolved by the proxy alone
# The proxy settings live in the prefix: a prefix of this test's own, so no
# other test meets them.
WINE_PREFIX = os.path.join(harness.BUILD, "wineprefix-proxy")
SETTINGS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY")


def connection_settings(proxy):
    """The user's proxy settings as Windows keeps them in
    DefaultConnectionSettings: version 0x46, a counter, the flags (1 direct,
    2 a proxy set by hand), then the proxy, the bypass list and the script
    address, each after its length."""
    out = struct.pack("<III", 0x46, 1, 3)
    for text in (proxy, "", ""):
        out += struct.pack("<I", len(text)) + text.encode("ascii")
    return out + bytes(32)


def make_tls(folder):
    """A CA made for this run, a certificate it signed for NAME, and the
    system's trusted certificates with the CA added; returns (cert, key, bundle)."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "1",
            "-subj", "/CN=Vorn proxy test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "site.key", "-out", "site.csr", "-subj", "/CN=" + NAME)
    with open(os.path.join(folder, "ext"), "w") as f:
        f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % NAME)
    openssl("x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "site.pem", "-days", "1", "-extfile", "ext")
    bundle = os.path.join(folder, "bundle.pem")
    with open(bundle, "wb") as out:
        for part in ("/etc/ssl/certs/ca-certificates.crt", os.path.join(folder, "ca.pem")):
            with open(part, "rb") as f:
                out.write(f.read())
    return os.path.join(folder, "site.pem"), os.path.join(folder, "site.key"), bundle


def trusting(bundle, cmd):
    """`cmd` in a mount namespace of its own whose system trust store (read by
    libcurl, and by Wine's crypt32) also holds the test CA; the machine's own
    store is never touched. None where namespaces are not allowed."""
    script = 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"'
    for unshare in (["unshare", "-m"], ["unshare", "-r", "-m"]):
        if subprocess.run(unshare + ["--", "sh", "-c", script, bundle, "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return unshare + ["--", "sh", "-c", script, bundle] + cmd
    return None


class _TLSSite(harness.HTTPHandler):
    """Serves `files` ({"/downloads/client/...": bytes}) over https. Requests
    in absolute form ("GET https://name/path") count like any other, as
    servers must take them: Wine's WinHTTP sends that form through a tunnel."""
    files = {}
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        path = self.path
        if "://" in path:
            path = "/" + path.split("://", 1)[1].partition("/")[2]
        body = self.files.get(path)
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        self.wfile.write(body or b"")


class ProxyTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vorn-proxy-")
        cls.site = harness.TestSite()
        cls.site_port = int(cls.site.url.rsplit(":", 1)[1])
        cert, key, cls.bundle = make_tls(cls.tmp)
        cls.https_data = test_file_bytes("tls", 70000)
        _TLSSite.files = {
            "/downloads/client/manifest.txt": ("%s\ttls.dat\t%d\n" % (harness.xxh64_of(cls.https_data),
                                                                   len(cls.https_data))).encode(),
            "/downloads/client/tls.dat": cls.https_data,
        }
        cls.tls = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _TLSSite)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        cls.tls.socket = ctx.wrap_socket(cls.tls.socket, server_side=True)
        cls.https_port = cls.tls.server_address[1]
        threading.Thread(target=cls.tls.serve_forever, daemon=True).start()
        if PLATFORM == "windows":
            cls.wine = harness.wine_env({"WINEPREFIX": WINE_PREFIX})
            quiet = dict(env=cls.wine, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not os.path.exists(os.path.join(WINE_PREFIX, "system.reg")):
                os.makedirs(WINE_PREFIX, exist_ok=True)
                subprocess.run(["wineboot", "-i"], timeout=300, **quiet)
            # A server for the prefix started outside any namespace of a test run.
            subprocess.run(["wineserver", "-p", "120"], **quiet)
            subprocess.run(["wine", "cmd", "/c", "exit"], timeout=120, **quiet)

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()
        cls.tls.shutdown()
        cls.tls.server_close()
        if PLATFORM == "windows":
            subprocess.run(["wineserver", "-k"], env=cls.wine, check=False)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def set_proxy(self, proxy):
        """The player's proxy ("host:port", or None for none); returns the
        environment for the launcher."""
        env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        env["VORN_RETRY_BASE_MS"] = "20"
        if PLATFORM != "windows":
            if proxy:
                env["http_proxy"] = env["https_proxy"] = "http://" + proxy
            return env
        quiet = dict(env=self.wine, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     timeout=120)
        if proxy:
            subprocess.run(["wine", "reg", "add", SETTINGS_KEY, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                            "/d", connection_settings(proxy).hex(), "/f"], check=True, **quiet)
        else:
            subprocess.run(["wine", "reg", "delete", SETTINGS_KEY, "/v", "DefaultConnectionSettings", "/f"], **quiet)
        return harness.wine_env(dict(env, WINEPREFIX=WINE_PREFIX))

    def update(self, url, proxy, trust=False):
        """-update of a fresh client folder from `url` with the player's
        proxy `proxy`; returns (exit code, stdout lines, stderr, folder)."""
        folder = harness.ClientFolder()
        self.addCleanup(folder.cleanup)
        folder.write("launcher.ini", harness.ini_text(url, server=False))
        env = self.set_proxy(proxy)
        cmd = harness.command(folder.exe, ["-update"])
        if trust:
            cmd = trusting(self.bundle, cmd)
            if cmd is None:
                self.skipTest("no mount namespace for the test CA (unshare refused)")
        r = subprocess.run(cmd, cwd=folder.path, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, encoding="utf-8", errors="replace", timeout=120)
        return r.returncode, r.stdout.replace("\r\n", "\n").splitlines(), r.stderr.replace("\r\n", "\n"), folder

    def site_url(self, host, files):
        """The test site's address under `host`, publishing `files` ([(rel, data)])."""
        manifest = "".join("%s\t%s\t%d\n" % (harness.xxh64_of(data), rel, len(data)) for rel, data in files)
        return "http://%s:%d/m/%s" % (host, self.site_port, manifest.encode().hex())

    def test_updates_through_the_proxy(self):
        data = test_file_bytes("p", 50000)
        url = self.site_url(NAME, [("ok/50000/p", data)])
        proxy = harness.ForwardProxy({NAME: self.site_port})
        self.addCleanup(proxy.stop)

        with self.subTest("without the proxy the site's name is unknown"):
            code, lines, err, _ = self.update(url, None)
            self.assertEqual(code, 1, lines)
            self.assertTrue(err.startswith(PREFIX + "cannot reach the update server at %s: GET %s/" % (url, url)), err)
            self.assertEqual(proxy.requests(), [])

        with self.subTest("http"):
            code, lines, err, folder = self.update(url, proxy.address)
            self.assertEqual((code, err), (0, ""), lines)
            self.assertEqual(lines[-1], "checked 1, updated 1, skipped 0 (50000 bytes)")
            self.assertEqual(folder.read("ok/50000/p"), data)
            self.assertEqual(proxy.requests(), ["GET %s/downloads/client/manifest.txt" % url,
                                                "GET %s/downloads/client/ok/50000/p" % url])

        with self.subTest("https through a tunnel"):
            del proxy.log[:]
            proxy.hosts[NAME] = self.https_port
            url = "https://%s:%d" % (NAME, self.https_port)
            code, lines, err, folder = self.update(url, proxy.address, trust=True)
            self.assertEqual((code, err), (0, ""), lines)
            self.assertEqual(lines[-1], "checked 1, updated 1, skipped 0 (70000 bytes)")
            self.assertEqual(folder.read("tls.dat"), self.https_data)
            tunnels = proxy.requests()
            self.assertTrue(tunnels, "no CONNECT")
            self.assertEqual(set(tunnels), {"CONNECT %s:%d" % (NAME, self.https_port)})

    def test_a_proxy_that_fails_is_named(self):
        url = self.site_url(NAME, [("ok/10/x", test_file_bytes("x", 10))])
        dead = "127.0.0.1:%d" % harness.free_port()
        code, lines, err, _ = self.update(url, dead)
        self.assertEqual(code, 1, lines)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith(PREFIX + "cannot reach the update server at %s: " % url), err)
        self.assertIn("cannot connect to the proxy %s" % ("http://" + dead if PLATFORM != "windows" else dead), err)

        refusing = harness.ForwardProxy({NAME: self.https_port}, refuse=True)
        self.addCleanup(refusing.stop)
        url = "https://%s:%d" % (NAME, self.https_port)
        code, lines, err, _ = self.update(url, refusing.address)
        self.assertEqual(code, 1, lines)
        err = harness.without_launcher_warning(err)
        self.assertEqual(err.count("\n"), 1, err)
        if PLATFORM == "windows":
            # Wine's WinHTTP takes the refusal for a failed TLS handshake.
            self.assertIn("through the proxy %s: " % refusing.address, err)
        else:
            self.assertIn("the proxy http://%s refused to connect to %s:%d (it answered 403)" % (
                refusing.address, NAME, self.https_port), err)

    def test_loopback_is_never_sent_to_the_proxy(self):
        refusing = harness.ForwardProxy({}, refuse=True)
        self.addCleanup(refusing.stop)
        data = test_file_bytes("l", 3000)
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                code, lines, err, folder = self.update(self.site_url(host, [("ok/3000/l", data)]), refusing.address)
                self.assertEqual((code, err), (0, ""), lines)
                self.assertEqual(folder.read("ok/3000/l"), data)
        self.assertEqual(refusing.requests(), [])


if __name__ == "__main__":
    unittest.main()
