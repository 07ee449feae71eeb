"""-update of the real launcher (native, or the .exe under Wine) against a
hostile update site: vorn-testsite's bodies a byte off, redirect loops, a
million-line manifest, 100 MB of junk and an endless body, and an https site
whose certificate is self-signed. Every run ends with its exact outcome, keeps
the launcher's own files, leaves no ".part" file and no half file; natively the
launcher's peak memory stays under 64 MiB where the site sends 100 MB or more.
"""
import hashlib
import http.server
import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import PLATFORM

PREFIX = "revevuveduvo: "
MEMORY_LIMIT_KB = 64 * 1024
# The launcher's own files, which no update may touch.
OWN = ("launcher.ini", harness.LAUNCHER_NAME, "System/DefaultSet.tmp")


def test_file_bytes(name, size):
    """The site's deterministic file content (support::TestFileBytes)."""
    mask = (1 << 64) - 1
    x = 1469598103934665603
    for c in name.encode():
        x = ((x ^ c) * 1099511628211) & mask
    out = bytearray(size)
    for i in range(size):
        x ^= (x << 13) & mask
        x ^= x >> 7
        x ^= (x << 17) & mask
        out[i] = (x >> 24) & 0xFF
    return bytes(out)


def run_measured(folder, args, kill_after=None):
    """Runs the launcher; returns (exit code or signal, stdout, stderr, peak
    RSS in KiB of the launcher process itself, 0 under Wine)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        # Short waits between tries: the sites here fail the same way every time.
        p = folder.popen(args, env={"VORN_RETRY_BASE_MS": "20"}, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        if kill_after is not None:
            time.sleep(kill_after)
            p.send_signal(signal.SIGKILL)
        deadline = time.monotonic() + 300
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                p.kill()
                raise AssertionError("launcher did not end")
            time.sleep(0.02)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        rss = usage.ru_maxrss if PLATFORM == "linux" else 0
        text = lambda f: f.read().decode("utf-8", "replace").replace("\r\n", "\n")
        return p.returncode, text(out), text(err), rss


def digests(folder, names):
    """The SHA-256 of each of the named files ("/" relative paths) that exists."""
    out = {}
    for name in names:
        h = hashlib.sha256()
        try:
            with open(folder.file(*name.split("/")), "rb") as f:
                # In pieces: a test process grown large would show in the
                # peak memory measured for the next launcher it starts.
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
        except FileNotFoundError:
            continue
        out[name] = h.hexdigest()
    return out


def file_names(folder):
    """Every file below the folder, as "/" relative paths."""
    return [os.path.relpath(os.path.join(root, n), folder.path).replace(os.sep, "/")
            for root, _, names in os.walk(folder.path) for n in names]


class HostileUpdateTest(harness.LauncherTest):

    @classmethod
    def setUpClass(cls):
        cls.site = harness.TestSite()

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def setUp(self):
        super().setUp()
        # The launcher's own files, present in the folder before every run.
        self.folder.write("System/DefaultSet.tmp", b"handoff of an earlier start")

    def update(self, base, kill_after=None, parts=()):
        """Runs -update against `base`; `parts`: the ".part" files (with their
        labels) the run may leave to resume from."""
        url = self.site.url + base if base.startswith("/") else base
        self.folder.write("launcher.ini", harness.ini_text(url, server=False))
        own = digests(self.folder, OWN)
        code, out, err, rss = run_measured(self.folder, ["-update"], kill_after)
        after = digests(self.folder, own)
        for name, digest in own.items():
            self.assertEqual(after.get(name), digest, "%s changed" % name)
        if kill_after is None:
            self.assertEqual(harness.leftovers(self.folder.path), sorted(parts))
            for part in parts:
                os.remove(self.folder.file(part))
                os.remove(self.folder.file(part + ".info"))
        return code, out.splitlines(), err, rss

    def manifest(self, how, size=1000, name="f", digest=None):
        """A site base whose manifest lists one file served the way `how` says
        (`digest`: the file's XXH64, when the caller has it already)."""
        rel = "%s/%d/%s" % (how, size, name)
        if digest is None:
            digest = harness.xxh64_of(test_file_bytes(name, size))
        text = "%s\t%s\t%d\n" % (digest, rel, size)
        return "/m/" + text.encode().hex(), rel

    def test_downloads_a_byte_off(self):
        fresh = test_file_bytes("f", 1000)
        want_digest = harness.xxh64_of(fresh)
        flipped = bytearray(fresh)
        flipped[500] ^= 1
        cases = [
            # (how, exit code, stderr: exact, or a prefix ending in ": ", file content after,
            #  the bytes whose digest the error shows, a ".part" kept to resume from)
            ("short1", 1, "write short1/1000/f: GET {url}: ", b"old", b"", True),
            ("flip1", 1, "verification failed for flip1/1000/f (expected {want}, got {got})", b"old",
             bytes(flipped), False),
            ("long1", 1, "download long1/1000/f: the server sent more than the 1000 bytes listed", b"old", b"",
             False),
            ("extra1", 0, "", fresh, b"", False),
            ("loop", 1, "download loop/1000/f: GET {url}: ", b"old", b"", False),
        ]
        for how, want_code, want_err, after, got, part in cases:
            with self.subTest(how=how):
                base, rel = self.manifest(how, digest=want_digest)
                self.folder.write(rel, b"old")
                code, lines, err, _ = self.update(base, parts=[harness.partial(rel)] if part else [])
                self.assertEqual(code, want_code, err)
                want_err = want_err.format(url=self.site.url + base + "/downloads/client/" + rel,
                                           want=want_digest, got=harness.xxh64_of(got))
                if want_code == 0:
                    self.assertEqual(err, "")
                    self.assertEqual(lines[-1], "checked 1, updated 1, skipped 0 (1000 bytes)")
                elif want_err.endswith(": "):
                    self.assertTrue(err.startswith(PREFIX + want_err), err)
                    self.assertEqual(err.count("\n"), 1, err)
                else:
                    self.assertEqual(err, PREFIX + want_err + "\n")
                self.assertEqual(self.folder.read(rel), after)
                self.assertEqual(os.path.exists(self.folder.file("manifest.txt")), want_code == 0)
                if want_code == 0:
                    os.remove(self.folder.file("manifest.txt"))

    def test_manifests_that_misbehave(self):
        cases = [
            # (site base, exit code, last lines or stderr prefix, check memory)
            ("/million/00", 0, ["  Client is up to date", "checked 1000000, updated 0, skipped 1000000 (0 bytes)"],
             False),
            ("/junk/104857600", 0,
             ["  No client files published by this server", "checked 0, updated 0, skipped 0 (0 bytes)"], True),
            ("/junkline/104857600", 0,
             ["  No client files published by this server", "checked 0, updated 0, skipped 0 (0 bytes)"], True),
            ("/loop/00", 1, "cannot reach the update server at {url}: GET {url}/downloads/client/manifest.txt: ",
             False),
        ]
        for base, want_code, want, memory in cases:
            with self.subTest(base=base):
                start = time.monotonic()
                code, lines, err, rss = self.update(base)
                took = time.monotonic() - start
                self.assertEqual(code, want_code, err)
                if want_code == 0:
                    self.assertEqual(err, "")
                    self.assertEqual(lines[-2:], want)
                else:
                    err = harness.without_launcher_warning(err)
                    self.assertTrue(err.startswith(PREFIX + want.format(url=self.site.url + base)), err)
                if memory and rss:
                    self.assertLess(rss, MEMORY_LIMIT_KB, "peak RSS %d KiB" % rss)
                print("%s: %.1f s, peak RSS %d KiB" % (base, took, rss))
                self.assertEqual(sorted(file_names(self.folder)), sorted(OWN))

    @unittest.skipUnless(PLATFORM == "linux", "memory is measured on the native launcher")
    def test_endless_body_keeps_memory_bounded(self):
        # The run's own deadline is ten minutes; the test ends it after a few
        # seconds of streaming and looks at the peak memory of that time.
        # Listed far larger than what streams in the time: the listed size is no bound here.
        base, rel = self.manifest("endless", size=1 << 40, digest="0123456789abcdef")
        self.folder.write(rel, b"old")
        code, _, _, rss = self.update(base, kill_after=4)
        self.assertEqual(code, -signal.SIGKILL)
        streamed = os.path.getsize(self.folder.file(harness.partial(rel)))
        print("endless body: %d MB streamed in 4 s, peak RSS %d KiB" % (streamed >> 20, rss))
        self.assertGreater(streamed, 10 << 20)
        self.assertLess(rss, MEMORY_LIMIT_KB, "peak RSS %d KiB" % rss)
        self.assertEqual(self.folder.read(rel), b"old")


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        body = b"%016x\tf\t1\n" % 0
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class SelfSignedSiteTest(harness.LauncherTest):
    """An https site with a certificate nobody vouches for is refused: the
    launcher never turns certificate checks off."""

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="vorn-tls-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        key, cert = os.path.join(self.tmp, "key.pem"), os.path.join(self.tmp, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.server.requests = []
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)

    def test_refused(self):
        url = "https://127.0.0.1:%d" % self.server.server_address[1]
        self.folder.write("launcher.ini", harness.ini_text(url, server=False))
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 1, r.stdout)
        want = PREFIX + "cannot reach the update server at %s: GET %s/downloads/client/manifest.txt: " % (url, url)
        self.assertTrue(harness.without_launcher_warning(r.stderr).startswith(want), r.stderr)
        self.assertIn("certificate", r.stderr)
        self.assertEqual(self.server.requests, [], "a request went over the untrusted connection")
        self.assertFalse(os.path.exists(self.folder.file("f")))


if __name__ == "__main__":
    unittest.main()
