"""-update of the real launcher (native, or the .exe under Wine) against a
hostile update site: vorn-testsite's bodies a byte off, redirect loops,
manifests over the bounds (a million lines, an endless one, 100 MB of junk, a
line over 64 KiB), which are refused whole while a cached copy carries the
run, an endless body, a listed file too large to hash before the deadline,
and an https site whose certificate is self-signed. Every run ends with its exact outcome, keeps
the launcher's own files, leaves no ".part" file and no half file; natively the
launcher's peak memory stays under 64 MiB where the site sends 100 MB or more.
"""
import hashlib
import http.server
import itertools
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
from harness import PLATFORM, STALE

PREFIX = "revevuveduvo: "
MEMORY_LIMIT_KB = 64 * 1024
# The launcher's own files, which no update may touch, and its lock file.
# The launcher's own files, and the client program that makes the folder a
# client folder (no site here lists it): no run may change them.
OWN = ("launcher.ini", harness.LAUNCHER_NAME, "System/DefaultSet.tmp", "revevuveduvo.lock", "Vorn.bin")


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
    """Every file below the folder but the launcher's log, as "/" relative paths."""
    return [os.path.relpath(os.path.join(root, n), folder.path).replace(os.sep, "/")
            for root, _, names in os.walk(folder.path) for n in names if n not in harness.LOG_NAMES]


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
            ("flip1", 1, "verification failed for flip1/1000/f (expected {want}, got {got})" + STALE, b"old",
             bytes(flipped), False),
            ("long1", 1, "download long1/1000/f: the server sent more than the 1000 bytes listed" + STALE, b"old", b"",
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
        # A manifest over a bound (lines of 64 KiB, 16 MiB, 200000 files) is
        # refused whole, as one cut short is: the run ends as for a site that
        # cannot be reached, and memory stays bounded however much is sent.
        refused = "cannot reach the update server at {url}: "
        up_to_date = ["  No client files published by this server", "checked 0, updated 0, skipped 0 (0 bytes)"]
        cases = [
            # (site base, exit code, last lines, or the exact error (a prefix when it ends in ": "), check memory)
            ("/million/00", 1, refused + "the manifest lists more than 200000 files", True),
            ("/mendless/00", 1, refused + "the manifest lists more than 200000 files", True),
            ("/junk/104857600", 1, refused + "the manifest is over the 16777216 bytes a manifest may have", True),
            ("/junkline/104857600", 1, refused + "the manifest has a line over 65536 bytes", True),
            ("/junk/16777216", 0, up_to_date, True),
            ("/loop/00", 1, refused + "GET {url}/downloads/client/manifest.txt: ", False),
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
                    want = PREFIX + want.format(url=self.site.url + base)
                    if want.endswith(": "):
                        self.assertTrue(err.startswith(want), err)
                    else:
                        self.assertEqual(err, want + "\n")
                if memory and rss:
                    self.assertLess(rss, MEMORY_LIMIT_KB, "peak RSS %d KiB" % rss)
                print("%s: %.1f s, peak RSS %d KiB" % (base, took, rss))
                self.assertEqual(sorted(file_names(self.folder)), sorted(OWN))

    def test_compressed_answers(self):
        """A site that compresses although the launcher asks for the bytes as
        stored (Accept-Encoding: identity): a gzipped manifest is a failed
        fetch, never an empty list, so the ".part" of a broken download stays
        to be resumed; a gzipped file is never stored as its compressed bytes."""
        size = 200000
        data = test_file_bytes("z", size)
        line = "%s\tf+pct100/%d/z\t%d\n" % (harness.xxh64_of(data), size, size)
        self.folder.write("launcher.ini", harness.ini_text(self.site.url + "/m/" + line.encode().hex(), server=False))
        code, _, err, _ = run_measured(self.folder, ["-update"])
        self.assertEqual(code, 1, err)
        kept = {name: self.folder.read(name) for name in file_names(self.folder) if name not in OWN}
        self.assertTrue(any(name.endswith(".part") for name in kept), kept.keys())

        url = self.site.url + "/gz/" + line.encode().hex()
        self.folder.write("launcher.ini", harness.ini_text(url, server=False))
        code, lines, err, _ = run_measured(self.folder, ["-update"])
        self.assertEqual(code, 1, lines)
        self.assertEqual(err, PREFIX + "cannot reach the update server at %s: GET %s/downloads/client/manifest.txt: "
                         "the server sent the body in Content-Encoding \"gzip\", not as stored; serve the update "
                         "files without compression\n" % (url, url))
        self.assertEqual({name: self.folder.read(name) for name in file_names(self.folder) if name not in OWN}, kept)
        for name in kept:
            os.remove(self.folder.file(*name.split("/")))

        base, rel = self.manifest("gzip", size=30000, name="g")
        self.folder.write(rel, b"old")
        code, lines, err, _ = self.update(base)
        self.assertEqual(code, 1, lines)
        self.assertEqual(err, PREFIX + "download %s: GET %s%s/downloads/client/%s: the server sent the body in "
                         "Content-Encoding \"gzip\", not as stored; serve the update files without compression\n"
                         % (rel, self.site.url, base, rel))
        self.assertEqual(self.folder.read(rel), b"old")

    def test_broken_manifest_leaves_the_cached_one(self):
        # A manifest refused for a bound is not used in part: the cached copy
        # carries the run, and nothing of the refused one is cached.
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _SiteHandler)
        server.requests = []
        server.files = {"a.dat": b"new a", "b.dat": b"new b"}
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        url = "http://127.0.0.1:%d" % server.server_address[1]
        self.folder.write("launcher.ini", harness.ini_text(url, server=False))
        line = lambda name, data: "%s\t%s\t%d\n" % (harness.xxh64_of(data), name, len(data))
        good_a, good_b = line("a.dat", b"new a"), line("b.dat", b"new b")
        cached = (line("a.dat", b"old a") + line("b.dat", b"old b")).encode()
        def many():
            # 200000 more files, all of them launcher files the run would skip.
            for block in range(200):
                yield "".join("0000000000000000\td/%d/launcher.ini\t1\n" % (block * 1000 + i)
                              for i in range(1000)).encode()

        cases = [
            ("a line over 64 KiB", lambda: [("0123456789abcdef\tc.dat\t1" + " " * 70000 + "\n").encode()],
             "the manifest has a line over 65536 bytes"),
            ("more than 200000 files", many, "the manifest lists more than 200000 files"),
        ]
        for what, middle, error in cases:
            with self.subTest(what):
                server.manifest = lambda: itertools.chain([good_a.encode()], middle(), [good_b.encode()])
                self.folder.write("a.dat", b"old a")
                self.folder.write("b.dat", b"old b")
                self.folder.write("manifest.txt", cached)
                server.requests.clear()
                r = self.run_launcher("-update", timeout=120, env={"VORN_RETRY_BASE_MS": "20"})
                # The site answered, with a list beyond a bound: not unreachable, and the reason is told.
                self.assertEqual((r.returncode, r.stderr), (0, PREFIX + "update server: " + error + "\n"), r.stdout)
                self.assertEqual(r.stdout.splitlines()[-2:], [
                    "  Verified against the manifest on disk (the update server refused the manifest)",
                    "checked 2, updated 0, skipped 0 (0 bytes)"])
                self.assertEqual(self.folder.read("manifest.txt"), cached)
                self.assertEqual((self.folder.read("a.dat"), self.folder.read("b.dat")), (b"old a", b"old b"))
                self.assertEqual([p for p in server.requests if p.startswith("/downloads/client/")],
                                 ["/downloads/client/manifest.txt"])
                # Without a cache: the error, exit code 1, and still nothing cached.
                os.remove(self.folder.file("manifest.txt"))
                r = self.run_launcher("-update", timeout=120, env={"VORN_RETRY_BASE_MS": "20"})
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stderr, PREFIX + "cannot reach the update server at %s: %s\n" % (url, error))
                self.assertFalse(os.path.exists(self.folder.file("manifest.txt")))
                self.assertEqual((self.folder.read("a.dat"), self.folder.read("b.dat")), (b"old a", b"old b"))

    def test_the_check_ends_with_the_run(self):
        # A listed file far larger than a run has time to hash (sparse here,
        # 4000 GB): hashing stops at the run's deadline (shortened for the
        # test), with the same text as a run that ran out of time downloading.
        size = 4000 * 10 ** 9
        self.folder.write("Data/huge.pak", b"")
        with open(self.folder.file("Data", "huge.pak"), "r+b") as f:
            f.truncate(size)
        text = "0123456789abcdef\tData/huge.pak\t%d\n" % size
        base = "/m/" + text.encode().hex()
        self.folder.write("launcher.ini", harness.ini_text(self.site.url + base, server=False))
        start = time.monotonic()
        p = self.folder.popen(["-update"], env={"VORN_UPDATE_DEADLINE_MS": "3000"}, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, encoding="utf-8", errors="replace")
        try:
            out, err = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail("still hashing 60 s after a run with a deadline of 3 s started")
        took = time.monotonic() - start
        self.assertEqual(p.returncode, 1, out)
        self.assertEqual(err, PREFIX + "context deadline exceeded\n")
        self.assertEqual(out.replace("\r\n", "\n").splitlines()[-1], "  Checking for updates...")
        self.assertLess(took, 15)
        print("4000 GB listed file: the run ended after %.1f s" % took)

    @unittest.skipUnless(PLATFORM == "linux", "memory is measured on the native launcher")
    def test_endless_body_keeps_memory_bounded(self):
        # The run's own deadline is ten minutes; the test ends it after a few
        # seconds of streaming and looks at the peak memory of that time.
        # Listed far larger than what streams in the time: the listed size is no bound here.
        # It must still fit on the disk, or the run stops before it downloads anything.
        size = min(1 << 40, shutil.disk_usage(self.folder.path).free // 2)
        base, rel = self.manifest("endless", size=size, digest="0123456789abcdef")
        self.folder.write(rel, b"old")
        code, _, _, rss = self.update(base, kill_after=4)
        self.assertEqual(code, -signal.SIGKILL)
        streamed = os.path.getsize(self.folder.file(harness.partial(rel)))
        print("endless body: %d MB streamed in 4 s, peak RSS %d KiB" % (streamed >> 20, rss))
        self.assertGreater(streamed, 10 << 20)
        self.assertLess(rss, MEMORY_LIMIT_KB, "peak RSS %d KiB" % rss)
        self.assertEqual(self.folder.read(rel), b"old")


class _SiteHandler(harness.HTTPHandler):
    """Its server's `manifest` (a function giving the body in pieces, sent
    without a length: made as it goes, it never grows the test process, whose
    size the memory figures of the next runs would show) and `files`; 404 for
    the launcher's own list."""

    def do_GET(self):
        self.server.requests.append(self.path)
        if self.path == "/downloads/client/manifest.txt":
            self.send_response(200)
            self.end_headers()
            for piece in self.server.manifest():
                self.wfile.write(piece)
            return
        if self.path.startswith("/downloads/client/") and self.path[18:] in self.server.files:
            body = self.server.files[self.path[18:]]
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class _Handler(harness.HTTPHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        body = b"%016x\tf\t1\n" % 0
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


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
        # With a cached manifest the run goes on from it; the site answered
        # (its certificate was refused), so it is not called unreachable.
        self.folder.write("f", b"f")
        self.folder.write("manifest.txt", ("%s\tf\t1\n" % harness.xxh64_of(b"f")).encode())
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[-2], "  Verified against the manifest on disk (the update server "
                         "refused the manifest)")
        reason = harness.without_launcher_warning(r.stderr)
        self.assertTrue(reason.startswith(PREFIX + "update server: GET %s/downloads/client/manifest.txt: " % url),
                        r.stderr)
        self.assertIn("certificate", reason)


if __name__ == "__main__":
    unittest.main()
