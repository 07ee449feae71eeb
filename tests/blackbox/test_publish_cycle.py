"""An operator's publish cycle, end to end: vorn-manifest's serials never go
back to one that keyed players (native, or the .exe under Wine) already hold,
after a restored backup or a low --serial; an unsigned list never keeps the
signature of the list it replaced; -version tells a keyed build and its key;
vorn-devserver publishes the chunk indexes vorn-manifest -o would write;
vorn-manifest --check finds every kind of broken upload on a loopback site;
and the Linux build trusts a private CA that SSL_CERT_FILE, SSL_CERT_DIR or
CURL_CA_BUNDLE names."""
import base64
import functools
import gzip
import hashlib
import http.server
import os
import random
import re
import shutil
import socketserver
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

import harness
import test_proxy
from harness import BUILD
from test_update import Site

KEYS = os.path.join(harness.REPO, "tests", "keys")
TEST_KEY = os.path.join(KEYS, "test-only-manifest-key.pem")
TEST_PUB = os.path.join(KEYS, "test-only-manifest-key.pub")
KEYED_LAUNCHER = os.path.join(BUILD, "testkey", harness.LAUNCHER_NAME)
MiB = 1 << 20


def vorn_manifest(*args, check=True):
    r = subprocess.run([harness.tool("vorn-manifest")] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       encoding="utf-8", timeout=120)
    if check:
        assert r.returncode == 0, r.stderr
    return r


def serial_of(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("serial\t"):
                return int(line.split("\t")[1])
    return None


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def fingerprint(pub_file):
    with open(pub_file) as f:
        return hashlib.sha256(base64.b64decode(f.read().strip())).hexdigest()[:16]


class SerialTest(harness.LauncherTest):
    """A keyed launcher follows every publish of the cycle: a rollback to a
    backup, a mistaken low --serial, and the normal publish after each."""

    def setUp(self):
        super().setUp()
        shutil.copy2(KEYED_LAUNCHER, self.folder.exe)
        self.site = harness.ClientFolder(launcher=False)
        self.addCleanup(self.site.cleanup)
        self.list = self.site.file("manifest.txt")

    def publish(self, *args):
        return vorn_manifest("-q", "--sign", TEST_KEY, "-o", self.list, *args, self.site.path, check=False)

    def update_to(self, data):
        """-update from the site as it is now brings Vorn.bin to `data`."""
        server = Site(self.site.path)
        self.addCleanup(server.stop)
        self.folder.write("launcher.ini", harness.ini_text(server.url, server=False))
        r = self.run_launcher("-update", timeout=120)
        server.stop()
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertEqual(self.folder.read("Vorn.bin"), data)

    def test_serials_never_go_back(self):
        now = int(time.time())
        # Release A with a time serial of the past, then B after it.
        self.site.write("Vorn.bin", b"release A\n")
        self.assertEqual(self.publish("--serial", str(now - 1000)).returncode, 0)
        backup = {n: self.site.read(n) for n in ("Vorn.bin", "manifest.txt", "manifest.txt.sig")}
        self.update_to(b"release A\n")
        self.site.write("Vorn.bin", b"release B, broken\n")
        self.assertEqual(self.publish("--serial", str(now - 999)).returncode, 0)
        self.update_to(b"release B, broken\n")

        # The backup of A is restored and published again: players hold B's serial.
        for name, data in backup.items():
            self.site.write(name, data)
        self.site.write("Vorn.bin", b"release A again\n")
        self.assertEqual(self.publish().returncode, 0)
        self.assertGreaterEqual(serial_of(self.list), now)
        held = serial_of(self.list)
        self.update_to(b"release A again\n")

        # A --serial below the list it replaces is refused, and nothing is written.
        before = self.site.read("manifest.txt")
        self.site.write("Vorn.bin", b"release C\n")
        r = self.publish("--serial", "5")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "vorn-manifest: --serial 5 does not follow serial %d of %s: launchers that used "
                         "that list refuse this one (give --force to write it all the same)\n"
                         % (serial_of(self.list), self.list))
        self.assertEqual(self.site.read("manifest.txt"), before)
        # The same serial with the same bytes is still the same list.
        self.site.write("Vorn.bin", b"release A again\n")
        self.assertEqual(self.publish("--serial", str(serial_of(self.list))).returncode, 0)
        self.assertEqual(self.site.read("manifest.txt"), before)

        # Forced, it is written; the next normal publish still gets above what players hold.
        self.site.write("Vorn.bin", b"release C\n")
        r = self.publish("--serial", "5", "--force")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(serial_of(self.list), 5)
        self.site.write("Vorn.bin", b"release D\n")
        # Over serial 5 the clock decides: it must have passed the serial players hold (the time of
        # the publish before), which it has unless both came within one second.
        while time.time() < held + 1:
            time.sleep(0.1)
        self.assertEqual(self.publish().returncode, 0)
        self.assertGreater(serial_of(self.list), held)
        self.assertGreaterEqual(serial_of(self.list), now)
        self.update_to(b"release D\n")


class StaleSignatureTest(unittest.TestCase):
    """vorn-manifest -o without --sign over a signed list."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorn-bb-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def folder(self, name, files):
        d = os.path.join(self.dir, name)
        for rel, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(d, rel)), exist_ok=True)
            with open(os.path.join(d, rel), "wb") as f:
                f.write(data)
        return d

    def test_an_unsigned_list_removes_the_old_signature(self):
        client = self.folder("client", {"Vorn.bin": b"game\n"})
        launcher = self.folder("launcher", {"revevuveduvo.exe": b"MZ program", "revevuveduvo": b"\x7fELF program"})
        for name, d, extra in (("client list", client, []), ("launcher list", launcher, ["--launcher"])):
            with self.subTest(name):
                out = os.path.join(d, "manifest.txt")
                vorn_manifest("-q", "--sign", TEST_KEY, "-o", out, d, *extra)
                self.assertTrue(os.path.exists(out + ".sig"))
                r = vorn_manifest("-q", "-o", out, d, *extra)
                self.assertFalse(os.path.exists(out + ".sig"))
                self.assertEqual(r.stderr.splitlines()[-1], "vorn-manifest: removed %s.sig: it signed the list this "
                                 "one replaces (sign with --sign KEYFILE)" % out)
                # Nothing to remove the next time: no line.
                r = vorn_manifest("-q", "-o", out, d, *extra)
                self.assertNotIn("removed", r.stderr)

    def test_a_signature_of_the_same_bytes_stays(self):
        # A list signed by other tools (openssl): written again unchanged, its signature still signs it.
        client = self.folder("client", {"Vorn.bin": b"game\n"})
        out = os.path.join(client, "manifest.txt")
        vorn_manifest("-q", "--serial", "7", "-o", out, client)
        sig = subprocess.run(["openssl", "dgst", "-sha256", "-sign", TEST_KEY, out], stdout=subprocess.PIPE,
                             check=True).stdout
        with open(out + ".sig", "w") as f:
            f.write(base64.b64encode(sig).decode() + "\n")
        r = vorn_manifest("-q", "--serial", "7", "-o", out, client)
        self.assertTrue(os.path.exists(out + ".sig"))
        self.assertNotIn("removed", r.stderr)
        with open(os.path.join(client, "Vorn.bin"), "ab") as f:
            f.write(b"patched\n")
        r = vorn_manifest("-q", "--serial", "8", "-o", out, client)
        self.assertFalse(os.path.exists(out + ".sig"))
        self.assertIn("vorn-manifest: removed %s.sig" % out, r.stderr)


class VersionTest(harness.LauncherTest):

    def test_version_names_the_key(self):
        r = self.run_launcher("-version")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "revevuveduvo 0.2.0 (running as 3569 / vorn3569)\n", ""))
        shutil.copy2(KEYED_LAUNCHER, self.folder.exe)
        r = self.run_launcher("-version")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout, "revevuveduvo 0.2.0 (running as 3569 / vorn3569)\n"
                         "manifest key %s (takes only manifests signed with it)\n" % fingerprint(TEST_PUB))


class KeygenTest(unittest.TestCase):

    def test_keygen_names_the_keyed_build(self):
        with tempfile.TemporaryDirectory() as d:
            r = vorn_manifest("--keygen", os.path.join(d, "keys"))
            pub = os.path.join(d, "keys", "manifest-key.pub")
            self.assertEqual(r.stdout, read_text(pub))
            self.assertTrue(r.stderr.endswith("vorn-manifest: public key written to %s; build the launcher with\n"
                                              "  scripts/build.sh windows --key %s\n" % (pub, pub)), r.stderr)


class DevserverIndexTest(harness.LauncherTest):
    """vorn-devserver on a bare client folder serves what vorn-manifest -o
    would publish, and the launcher updates a large file by its chunks."""

    def test_serves_the_indexes_vorn_manifest_writes(self):
        rng = random.Random(27)
        old = rng.randbytes(3 * MiB)
        new = old[:MiB] + b"an edit in the middle" + old[MiB + 21:]
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        site.write("client/Data/big.pak", new)
        site.write("client/small.dat", b"small\n")
        client = site.file("client")
        server = Site(client)
        self.addCleanup(server.stop)

        # What vorn-manifest -o writes from a copy of the folder.
        copy = site.file("copy", "client")
        shutil.copytree(client, copy)
        vorn_manifest("-q", "-o", os.path.join(site.file("copy"), "manifest.txt"), copy)
        chunks = site.file("copy", "chunks")
        self.assertEqual(len(os.listdir(chunks)), 2)
        with urllib.request.urlopen(server.url + "/downloads/client/manifest.txt", timeout=30) as r:
            with open(os.path.join(site.file("copy"), "manifest.txt"), "rb") as f:
                self.assertEqual(r.read(), f.read())
        for name in os.listdir(chunks):
            with urllib.request.urlopen(server.url + "/downloads/chunks/" + name, timeout=30) as r:
                with open(os.path.join(chunks, name), "rb") as f:
                    self.assertEqual(r.read(), f.read(), name)

        self.folder.write("Data/big.pak", old)
        self.folder.write("launcher.ini", harness.ini_text(server.url, server=False))
        r = self.run_launcher("-update", timeout=180)
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertEqual(self.folder.read("Data/big.pak"), new)
        m = re.fullmatch(r"checked 2, updated 2, skipped 0 \((\d+) bytes; (\d+) bytes transferred, 0 retries\)",
                         r.stdout.splitlines()[-1])
        self.assertIsNotNone(m, r.stdout)
        self.assertLess(int(m.group(2)), MiB // 2)


class _Site:
    """A static web server on loopback serving `root` with byte ranges (as
    nginx does), that sends the paths in `gzipped` compressed; with `tls` (an
    ssl.SSLContext) over https."""

    def __init__(self, root, tls=None):
        self.gzipped = set()
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.translate_path(self.path)
                if not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    data = f.read()
                headers = {}
                status = 200
                if self.path in site.gzipped:
                    data = gzip.compress(data)
                    headers["Content-Encoding"] = "gzip"
                m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
                if m:
                    start = int(m.group(1))
                    end = min(int(m.group(2)) if m.group(2) else len(data) - 1, len(data) - 1)
                    if start >= len(data):
                        self.send_response(416)
                        self.send_header("Content-Range", "bytes */%d" % len(data))
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                    headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, len(data))
                    data, status = data[start:end + 1], 206
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
        self.server.daemon_threads = True
        if tls is not None:
            self.server.socket = tls.wrap_socket(self.server.socket, server_side=True)
        self.url = "%s://127.0.0.1:%d" % ("https" if tls else "http", self.server.server_address[1])
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class CheckTest(unittest.TestCase):
    """vorn-manifest --check against a loopback site published the documented
    way, then broken one way at a time."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vorn-bb-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.client = os.path.join(self.root, "downloads", "client")
        rng = random.Random(8)
        self.files = {"Vorn.bin": rng.randbytes(5000), "Data/a.dat": b"map data\n" * 50,
                      "Data/big.pak": rng.randbytes(2 * MiB), "empty.txt": b""}
        for rel, data in self.files.items():
            self.write(rel, data)
        self.list = os.path.join(self.client, "manifest.txt")
        vorn_manifest("-q", "--sign", TEST_KEY, "-o", self.list, self.client)
        self.site = _Site(self.root)
        self.addCleanup(self.site.stop)

    def write(self, rel, data):
        p = os.path.join(self.client, *rel.split("/"))
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)

    def check(self, *args):
        r = vorn_manifest("--check", self.site.url, *args, check=False)
        return r.returncode, r.stdout, r.stderr

    def test_a_good_site_passes(self):
        for args in ([], ["--key", TEST_PUB], ["--key", TEST_PUB, "--hash", self.list]):
            with self.subTest(args):
                code, out, err = self.check(*args)
                self.assertEqual((code, out), (0, ""), err)
                self.assertEqual(err, "vorn-manifest: %s: 1 list(s), 4 file(s), 1 chunk index(es) checked%s; "
                                 "0 problem(s)\n" % (self.site.url, " with their digests" if "--hash" in args else ""))

    def test_each_problem_is_found(self):
        big_sha = re.search(r"big\.pak\t\d+\tsha256:([0-9a-f]{64})", read_text(self.list)).group(1)
        chunks = lambda: os.path.join(self.root, "downloads", "chunks")

        def remove(rel):
            os.remove(os.path.join(self.client, *rel.split("/")))

        def newer_local_list():
            local = os.path.join(self.root, "local")
            os.makedirs(local)
            shutil.copy(self.list, os.path.join(local, "manifest.txt"))
            vorn_manifest("-q", "--sign", TEST_KEY, "--serial", str(serial_of(self.list) + 10), "--no-chunks",
                          "-o", os.path.join(local, "manifest.txt"), self.client)
            return os.path.join(local, "manifest.txt")

        def unsigned_list():
            sig = read_text(self.list + ".sig")
            vorn_manifest("-q", "--no-chunks", "-o", self.list, self.client)
            with open(self.list + ".sig", "w") as f:
                f.write(sig)  # uploaded from an older folder

        def truncate_table():
            with open(os.path.join(chunks(), big_sha + ".chunks"), "r+b") as f:
                f.truncate(40)

        cases = [
            ("missing file", lambda: remove("Data/a.dat"), [],
             ["downloads/client/Data/a.dat: missing (the server answered 404)"]),
            ("wrong size", lambda: self.write("Vorn.bin", self.files["Vorn.bin"] + b"!"), [],
             ["downloads/client/Vorn.bin: wrong size: served with 5001 bytes, listed with 5000"]),
            ("empty file that should not be", lambda: self.write("Data/a.dat", b""), [],
             ["downloads/client/Data/a.dat: wrong size: served with 0 bytes, listed with 450"]),
            ("other bytes of the listed size", lambda: self.write("Vorn.bin", b"x" * 5000), ["--hash"],
             [re.compile(r"downloads/client/Vorn.bin: wrong bytes: XXH64 [0-9a-f]{16}, listed [0-9a-f]{16}")]),
            ("wrong encoding", lambda: self.site.gzipped.add("/downloads/client/Data/a.dat"), [],
             [re.compile(r"downloads/client/Data/a\.dat: wrong encoding: GET .*/downloads/client/Data/a\.dat: the server sent "
                        r"the body in Content-Encoding \"gzip\", not as stored; serve the update files without "
                        r"compression")]),
            ("missing signature", lambda: os.remove(self.list + ".sig"), [],
             ["downloads/client/manifest.txt.sig: missing: keyed launchers refuse the list without it"]),
            ("signature beside an unsigned list", unsigned_list, [],
             [re.compile(r"downloads/client/manifest.txt.sig: stale: it cannot sign downloads/client/manifest.txt, "
                        r"which carries no serial \(remove it, or sign the list\)")]),
            ("stale signature", lambda: vorn_manifest("-q", "--sign", TEST_KEY, "--serial", "1", "--force",
                                                      "--no-chunks", "-o", os.path.join(self.root, "old.txt"),
                                                      self.client) and
             shutil.copy(os.path.join(self.root, "old.txt.sig"), self.list + ".sig"), ["--key", TEST_PUB],
             [re.compile(r"downloads/client/manifest.txt.sig: stale or not made with this key: .*the signature does "
                         r"not match")]),
            ("serial lower than the local list", lambda: self.local.append(newer_local_list()), [],
             [re.compile(r"downloads/client/manifest.txt: serial \d+ is lower than serial \d+ of .*local/manifest.txt: the "
                        r"upload has not reached the site, or a cache in front of it serves an older list")]),
            ("missing chunk table", lambda: os.remove(os.path.join(chunks(), big_sha + ".chunks")), [],
             ["downloads/chunks/%s.chunks: missing (the server answered 404)" % big_sha]),
            ("chunk table cut short", truncate_table, [],
             [re.compile(r"downloads/chunks/%s.chunks: wrong size: served with 40 bytes, its index lists \d+" % big_sha)]),
        ]
        for name, breakage, args, want in cases:
            with self.subTest(name):
                self.setUp()
                self.local = []
                breakage()
                code, out, err = self.check(*(list(args) + self.local))
                self.assertEqual(code, 1, err)
                lines = out.splitlines()
                self.assertEqual(len(lines), len(want), out)
                for line, pattern in zip(lines, want):
                    if isinstance(pattern, str):
                        self.assertEqual(line, pattern)
                    else:
                        self.assertRegex(line, pattern)
                self.assertTrue(err.endswith("; %d problem(s)\n" % len(want)), err)

    def test_a_site_without_indexes_is_told_not_failed(self):
        shutil.rmtree(os.path.join(self.root, "downloads", "chunks"))
        code, out, err = self.check()
        self.assertEqual((code, out), (0, ""), err)
        self.assertIn("vorn-manifest: no chunk indexes published (players download large files whole)\n", err)


def make_ca(folder):
    """A test CA and a certificate for 127.0.0.1 it signed, made by openssl:
    (CA certificate, server certificate, server key)."""
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("site.key", "site.csr", "site.pem"))
    ext = os.path.join(folder, "site.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj", "/CN=Vorn test-only private CA",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                   **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", pem, "-days", "2", "-extfile", ext], **quiet)
    return ca_pem, pem, key


class PrivateCATest(harness.LauncherTest):
    """An update site behind a private CA, served over TLS by Python's ssl."""

    def setUp(self):
        super().setUp()
        self.ca_dir = tempfile.mkdtemp(prefix="vorn-ca-")
        self.addCleanup(shutil.rmtree, self.ca_dir, True)
        self.ca, cert, key = make_ca(self.ca_dir)
        hashed = os.path.join(self.ca_dir, "hashed")
        os.makedirs(hashed)
        shutil.copy(self.ca, hashed)
        subprocess.run(["openssl", "rehash", hashed], check=True)
        self.hashed = hashed
        self.root = os.path.join(self.ca_dir, "site")
        client = os.path.join(self.root, "downloads", "client")
        os.makedirs(client)
        with open(os.path.join(client, "Vorn.bin"), "wb") as f:
            f.write(b"the game behind a private CA\n")
        vorn_manifest("-q", "-o", os.path.join(client, "manifest.txt"), client)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        self.site = _Site(self.root, tls)
        self.addCleanup(self.site.stop)
        self.folder.write("launcher.ini", harness.ini_text(self.site.url, server=False))

    def env(self, **extra):
        base = {k: "" for k in ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")}
        base.update(extra)
        return base

    def test_the_environment_names_the_ca(self):
        r = self.run_launcher("-update", env=self.env(), timeout=120)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertNotEqual(self.folder.read("Vorn.bin"), b"the game behind a private CA\n")
        if harness.PLATFORM == "windows":
            # The .exe trusts the system's certificate store only; the variables mean nothing to it.
            r = self.run_launcher("-update", env=self.env(SSL_CERT_FILE=self.ca, CURL_CA_BUNDLE=self.ca), timeout=120)
            self.assertEqual(r.returncode, 1, r.stdout)
            # Wine's store is filled from the host's bundle: the CA added there stands for one added to
            # Windows' Trusted Root store.
            bundle = os.path.join(self.ca_dir, "bundle.pem")
            with open(bundle, "wb") as out:
                for part in ("/etc/ssl/certs/ca-certificates.crt", self.ca):
                    with open(part, "rb") as f:
                        out.write(f.read())
            # By name: Wine's WinHTTP matches no IP address of a certificate.
            self.folder.write("launcher.ini", harness.ini_text(self.site.url.replace("127.0.0.1", "localhost"),
                                                               server=False))
            cmd = test_proxy.trusting(bundle, harness.command(self.folder.exe, ["-update"]))
            if cmd is None:
                self.skipTest("no mount namespace for the test CA (unshare refused)")
            r = subprocess.run(cmd, cwd=self.folder.path, env=harness.wine_env(self.env()), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8", errors="replace",
                               timeout=120)
            self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
            self.assertEqual(self.folder.read("Vorn.bin"), b"the game behind a private CA\n")
            return
        for name, value in (("SSL_CERT_FILE", self.ca), ("CURL_CA_BUNDLE", self.ca), ("SSL_CERT_DIR", self.hashed)):
            with self.subTest(name):
                if os.path.exists(self.folder.file("Vorn.bin")):
                    os.remove(self.folder.file("Vorn.bin"))
                r = self.run_launcher("-update", env=self.env(**{name: value}), timeout=120)
                self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
                self.assertEqual(self.folder.read("Vorn.bin"), b"the game behind a private CA\n")
        # vorn-manifest --check reaches the site the same way.
        r = subprocess.run([harness.tool("vorn-manifest"), "--check", self.site.url], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, encoding="utf-8", env=dict(os.environ, **self.env(SSL_CERT_FILE=self.ca)))
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)


if __name__ == "__main__":
    unittest.main()
