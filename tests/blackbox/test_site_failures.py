"""What an operator's site gets wrong, as the launcher meets it (native, and the .exe
under Wine): a site that moved or broke while a cached manifest carries the
run, redirects whose answer carries a page (a small site and Debian's nginx),
a signature that meets a busy server or a publish half done, a cache that
serves yesterday's file, localhost as a loopback site for the launcher's own
update, and the texts that tell an operator what to put right."""
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
import urllib.parse
from http.server import ThreadingHTTPServer

import harness
from harness import BUILD, PLATFORM, PREFIX, STALE

KEYED_LAUNCHER = os.path.join(BUILD, "testkey", harness.LAUNCHER_NAME)
TEST_KEY = os.path.join(harness.REPO, "tests", "keys", "test-only-manifest-key.pem")
REFUSED = "the update server refused the manifest"
FAST = {"VORN_RETRY_BASE_MS": "20"}
MANIFEST = "/downloads/client/manifest.txt"
MiB = 1 << 20


def randbytes(n, seed):
    import random
    return random.Random(seed).randbytes(n)


class Site:
    """A static site on loopback serving `root` (byte ranges too) that keeps
    every request as (target, headers with lower-case names). `hook(path,
    query, headers)` may answer a request itself with (status, headers, body)."""

    def __init__(self, root, hook=None):
        self.root, self.hook, self.log, self.lock = root, hook, [], threading.Lock()
        site = self

        class Handler(harness.HTTPHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                path = urllib.parse.unquote(url.path)
                headers = {k.lower(): v for k, v in self.headers.items()}
                with site.lock:
                    site.log.append((self.path, headers))
                answer = site.hook(path, url.query, headers) if site.hook else None
                status, extra, body = answer if answer is not None else site.static(path, headers.get("range"))
                self.send_response(status)
                for k, v in extra.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def static(self, path, rng=None):
        p = os.path.normpath(os.path.join(self.root, path.lstrip("/")))
        if not p.startswith(self.root + os.sep) or not os.path.isfile(p):
            return 404, {"Content-Type": "text/html"}, b"<html><body>404 Not Found</body></html>\n"
        with open(p, "rb") as f:
            data = f.read()
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", rng or "")
        if not m:
            return 200, {}, data
        first = int(m.group(1))
        last = min(int(m.group(2)) if m.group(2) else len(data) - 1, len(data) - 1)
        return 206, {"Content-Range": "bytes %d-%d/%d" % (first, last, len(data))}, data[first:last + 1]

    def requests(self, path=None):
        with self.lock:
            return [(t, h) for t, h in self.log if path is None or urllib.parse.urlsplit(t).path == path]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class SiteFailuresTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.root = tempfile.mkdtemp(prefix="vorn-bb-site-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)  # nginx's workers read it as another user
        self.client = os.path.join(self.root, "downloads", "client")
        self.put("Vorn.bin", randbytes(200000, 1))
        self.put("Data/a.dat", b"map data\n")

    def put(self, rel, data):
        p = os.path.join(self.client, *rel.split("/"))
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)

    def published(self, rel):
        with open(os.path.join(self.client, *rel.split("/")), "rb") as f:
            return f.read()

    def publish(self, sign=False):
        args = [harness.tool("vorn-manifest"), "-q"] + (["--sign", TEST_KEY] if sign else [])
        subprocess.run(args + ["-o", os.path.join(self.client, "manifest.txt"), self.client], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def serve(self, hook=None):
        s = Site(self.root, hook)
        self.addCleanup(s.stop)
        return s

    def keyed(self):
        self.assertTrue(os.path.exists(KEYED_LAUNCHER), "build the revevuveduvo_testkey target: " + KEYED_LAUNCHER)
        shutil.copy2(KEYED_LAUNCHER, self.folder.exe)

    def update(self, url, args=("-update",), server=False):
        self.folder.write("launcher.ini", harness.ini_text(url, server=server))
        r = self.run_launcher(*args, timeout=180, env=FAST)
        return r, r.stdout.splitlines()

    def assert_current(self):
        for rel in ("Vorn.bin", "Data/a.dat"):
            self.assertEqual(self.folder.read(rel), self.published(rel), rel)

    def test_reason_beside_the_cached_manifest(self):
        self.publish()
        broken = {"how": None}

        def hook(path, query, headers):
            how = broken["how"]
            if how == "moved":
                return 404, {"Content-Type": "text/html"}, b"<html><body>404 Not Found</body></html>\n"
            if how == "gzip" and path == MANIFEST:
                return 200, {"Content-Encoding": "gzip"}, gzip.compress(self.published("manifest.txt"))
            return None

        s = self.serve(hook)
        r, _ = self.update(s.url)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_current()
        gzip_text = ('GET %s%s: the server sent the body in Content-Encoding "gzip", not as stored; serve the update '
                     'files without compression' % (s.url, MANIFEST))
        cases = [
            ("the site moved", "moved", False, "update server returned 404"),
            ("the site compresses", "gzip", False, gzip_text),
            ("the site moved and a file differs", "moved", True, "update server returned 404"),
        ]
        for name, how, changed, reason in cases:
            with self.subTest(name):
                broken["how"] = how
                if changed:
                    self.folder.write("Data/a.dat", b"changed\n")
                r, lines = self.update(s.url)
                self.assertEqual(r.returncode, 0, r.stderr)
                final = "  1 file(s) differ, and " + REFUSED if changed else \
                    "  Verified against the manifest on disk (%s)" % REFUSED
                self.assertEqual(lines[-2], final, lines)
                self.assertEqual(r.stderr, PREFIX + "update server: " + reason + "\n")
        # The sign-in's update says it too, then the hand-off is written as before.
        r, lines = self.update(s.url, args=("-serial", "7", "-write-only"), server=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, PREFIX + "update server: update server returned 404\n")
        self.assertIn("write-only: not starting the client", lines)
        # A site that does not answer at all is unreachable, and the reason says why.
        broken["how"] = None
        s.stop()
        r, lines = self.update(s.url)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(lines[-2], "  1 file(s) differ, and the update server is unreachable", lines)
        err = harness.without_launcher_warning(r.stderr)
        self.assertTrue(err.startswith(PREFIX + "update server: GET %s%s: " % (s.url, MANIFEST)), r.stderr)
        self.assertEqual(err.count("\n"), 1, r.stderr)

    def check_redirected(self, r, lines):
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assert_current()
        self.assertTrue(lines[-1].startswith("checked 2, updated 2, skipped 0"), lines)

    def test_redirects_that_carry_a_page(self):
        # A large file the player has an older version of: its chunk index
        # and byte ranges go through the redirect as well.
        old = randbytes(2 * MiB, 2)
        self.put("Vorn.bin", old[:MiB] + randbytes(50000, 3) + old[MiB + 20000:])
        self.folder.write("Vorn.bin", old)
        self.publish(sign=True)
        launcher_dir = os.path.join(self.root, "downloads", "launcher")
        os.makedirs(launcher_dir)
        shutil.copy2(KEYED_LAUNCHER, os.path.join(launcher_dir, harness.LAUNCHER_NAME))
        subprocess.run([harness.tool("vorn-manifest"), "-q", "--launcher", "--sign", TEST_KEY, "-o",
                        os.path.join(launcher_dir, "manifest.txt"), launcher_dir], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        page = (b"<html>\r\n<head><title>301 Moved Permanently</title></head>\r\n<body>\r\n"
                b"<center><h1>301 Moved Permanently</h1></center>\r\n</body>\r\n</html>\r\n")

        def hook(path, query, headers):
            if path.startswith("/old/"):
                # Relative, as many servers send it.
                target = "/new/" + path[len("/old/"):] + ("?" + query if query else "")
                return 301, {"Location": target, "Content-Type": "text/html"}, page
            if path.startswith("/new/"):
                return s.static(path[len("/new"):], headers.get("range"))
            return 404, {}, b"not here\n"

        s = self.serve(hook)
        self.keyed()
        r, lines = self.update(s.url + "/old")
        self.check_redirected(r, lines)
        asked = [urllib.parse.urlsplit(t).path for t, _ in s.requests()]
        for path in ("/downloads/launcher/manifest.txt", "/downloads/launcher/manifest.txt.sig", MANIFEST,
                     MANIFEST + ".sig", "/downloads/client/Data/a.dat"):
            self.assertIn("/old" + path, asked)
            self.assertIn("/new" + path, asked)
        self.assertTrue([p for p in asked if p.startswith("/new/downloads/chunks/")], asked)
        ranges = [h.get("range") for t, h in s.requests("/new/downloads/client/Vorn.bin")]
        self.assertTrue(ranges and all(ranges), ranges)

    def test_nginx_rewrite_permanent(self):
        self.publish()
        port = harness.start_nginx(self, self.root, "location /old/ { rewrite ^/old/(.*)$ /$1 permanent; }")
        r, lines = self.update("http://127.0.0.1:%d/old" % port)
        self.check_redirected(r, lines)
        with open(os.path.join(self.root, "access.log")) as f:
            log = f.read()
        for path in (MANIFEST, "/downloads/client/Vorn.bin", "/downloads/client/Data/a.dat"):
            moved = re.findall(r'"GET /old%s HTTP/1.1" 301 (\d+)' % re.escape(path), log)
            self.assertTrue(moved and int(moved[0]) > 0, log)  # the 301 carried its page
            self.assertRegex(log, r'"GET %s HTTP/1.1" 200 ' % re.escape(path))

    def test_signature_meets_a_busy_server_or_a_half_done_publish(self):
        self.keyed()
        self.publish(sign=True)
        first_manifest, first_sig = self.published("manifest.txt"), self.published("manifest.txt.sig")
        self.put("Data/a.dat", b"map data, second release\n")
        self.publish(sign=True)
        plan = {}

        def hook(path, query, headers):
            served = plan.setdefault(path, [])
            if served:
                return served.pop(0)
            return None

        s = self.serve(hook)
        busy = (503, {"Retry-After": "1"}, b"busy\n")
        # The manifest of the new release with the old one's signature: a
        # publish caught between its two uploads, once, or for good.
        cases = [
            ("a busy server answers the signature", {MANIFEST + ".sig": [busy]}, None, 1, 2),
            ("the new list with the old signature, once", {MANIFEST + ".sig": [(200, {}, first_sig)]}, None, 2, 2),
            ("the old list with the new signature, once", {MANIFEST: [(200, {}, first_manifest)]}, None, 2, 2),
            ("the new list with the old signature, for good", {MANIFEST + ".sig": [(200, {}, first_sig)] * 2},
             "the signature does not match", 2, 2),
        ]
        for name, answers, refusal, manifests, signatures in cases:
            with self.subTest(name):
                for rel in ("manifest.txt", "manifest.txt.sig", "manifest.txt.serial"):
                    if os.path.exists(self.folder.file(rel)):
                        os.remove(self.folder.file(rel))
                self.folder.write("Data/a.dat", b"old\n")
                plan.clear()
                plan.update({k: list(v) for k, v in answers.items()})
                s.log.clear()
                r, lines = self.update(s.url)
                self.assertEqual(len(s.requests(MANIFEST)), manifests, lines)
                self.assertEqual(len(s.requests(MANIFEST + ".sig")), signatures, lines)
                if refusal:
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertEqual(r.stderr, PREFIX + "the update site's manifest is not signed by this server's "
                                     "key: " + refusal + "\n")
                    self.assertEqual(self.folder.read("Data/a.dat"), b"old\n")
                else:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, "")
                    self.assert_current()
                if answers is cases[0][1]:
                    self.assertIn("  Retrying the signature of the manifest in 1 s: the server answered 503", lines)

    def test_a_cache_that_serves_an_older_file(self):
        new = randbytes(5000, 4)
        olds = {"same size": randbytes(5000, 5), "longer": randbytes(6000, 6), "shorter": randbytes(3000, 7)}
        for name in olds:
            self.put("Data/%s.dat" % name.replace(" ", "-"), new)
        self.publish()
        listed = {}
        for line in self.published("manifest.txt").decode().splitlines():
            fields = line.split("\t")
            if len(fields) == 4:
                listed["/downloads/client/" + fields[1]] = fields[3][len("sha256:"):]
        stubborn = {"on": False}

        def hook(path, query, headers):
            name = os.path.basename(path)[:-len(".dat")].replace("-", " ")
            if name not in olds:
                return None
            # What a cache keys on: the URL; no-cache makes it ask the site.
            fresh = headers.get("cache-control") == "no-cache" and query == "sha256=" + listed[path]
            return None if fresh and not stubborn["on"] else (200, {}, olds[name])

        s = self.serve(hook)
        r, lines = self.update(s.url)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        for name in olds:
            path = "/downloads/client/Data/%s.dat" % name.replace(" ", "-")
            with self.subTest(name):
                self.assertEqual(self.folder.read(path[len("/downloads/client/"):]), new)
                asked = s.requests(path)
                self.assertEqual(len(asked), 2, asked)
                self.assertEqual(asked[0][0], path)
                self.assertNotIn("cache-control", asked[0][1])
                self.assertEqual(asked[1][0], path + "?sha256=" + listed[path])
                self.assertEqual(asked[1][1].get("cache-control"), "no-cache")
        # A site that serves the other bytes even so: the run says so.
        self.put("Data/same-size.dat", randbytes(5000, 8))
        self.publish()
        stubborn["on"] = True
        r, lines = self.update(s.url)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertTrue(r.stderr.startswith(PREFIX + "verification failed for Data/same-size.dat (expected "), r.stderr)
        self.assertTrue(r.stderr.endswith(STALE + "\n"), r.stderr)
        self.assertEqual(self.folder.read("Data/same-size.dat"), new)

    def test_localhost_is_loopback_for_the_launchers_update(self):
        self.publish()
        s = self.serve()
        r, lines = self.update("http://localhost:%d" % s.port)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_current()
        asked = [t for t, _ in s.requests()]
        self.assertEqual(asked[0], "/downloads/launcher/manifest.txt", asked)

    def test_texts_an_operator_can_act_on(self):
        self.publish()
        s = self.serve()
        below = s.url + "/downloads/client"
        r, lines = self.update(below)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual(r.stderr, PREFIX + "cannot reach the update server at %s: update server returned 404 for "
                         "%s%s: URL under [Update] must be the site's root address\n" % (below, below, MANIFEST))
        # With a cached manifest the same reason stands beside its line.
        r, _ = self.update(s.url)
        self.assertEqual(r.returncode, 0, r.stderr)
        r, lines = self.update(below)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(lines[-2], "  Verified against the manifest on disk (%s)" % REFUSED, lines)
        self.assertEqual(r.stderr, PREFIX + "update server: update server returned 404 for %s%s: URL under [Update] "
                         "must be the site's root address\n" % (below, MANIFEST))
        for url in ("play.example.org", "http://bad host"):
            with self.subTest(url):
                r, lines = self.update(url)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stderr, PREFIX + 'URL under [Update] is not a web address: "%s"\n' % url)

    @unittest.skipIf(PLATFORM == "windows", "the tools are native")
    def test_tools_print_their_usage_when_asked(self):
        for name in ("vorn-manifest", "vorn-devserver", "vorn-testsite"):
            for flag in ("-h", "--help"):
                with self.subTest(name + " " + flag):
                    r = subprocess.run([harness.tool(name), flag], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       encoding="utf-8", timeout=30)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, "")
                    self.assertTrue(r.stdout.startswith("usage: " + name), r.stdout)
                    self.assertTrue(r.stdout.endswith("\n") and not r.stdout.endswith("\n\n"), repr(r.stdout[-40:]))


if __name__ == "__main__":
    unittest.main()
