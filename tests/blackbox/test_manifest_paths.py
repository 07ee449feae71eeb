"""-update of the real launcher (native, or the .exe under Wine) against a
loopback site whose manifest names files in ways that must not reach them:
control characters that the system would cut a path at (a NUL makes
"launcher.ini\\0x" open launcher.ini), read from the site and from the cached
copy; and one file listed under several spellings, which is fetched once.
"""
import http.server
import os
import threading
import unittest

import harness
from harness import PLATFORM

EVIL = b"EVIL!"  # what the site sends for any file; 5 bytes


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        if self.path.startswith("/downloads/launcher/"):
            self.send_error(404)  # no launcher of its own published here
            return
        if self.path.endswith("/downloads/client/manifest.txt"):
            body = self.server.manifest
        else:
            body = self.server.files.get(self.path.rsplit("/", 1)[-1].lower(), EVIL)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class ManifestPathsTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.server.requests = []
        self.server.files = {}
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.ini = harness.ini_text(self.url, server=False)
        self.folder.write("launcher.ini", self.ini)
        self.folder.write("System/DefaultSet.tmp", b"handoff")
        self.folder.write("CON", b"con")  # a real file on Linux; a device name on Windows

    def update(self):
        r = self.run_launcher("-update", timeout=120)
        return r.returncode, r.stdout.replace("\r\n", "\n").splitlines(), r.stderr

    def test_control_characters_in_paths_reach_nothing(self):
        evil = harness.xxh64_of(EVIL)
        ok = b"fine data"
        self.server.files["ok.dat"] = ok
        lines = [b"%s\t%s\t5\n" % (evil.encode(), p) for p in (
            b"launcher.ini\0x", b"launcher.ini.\0x", b"CON\0x", b"System/DefaultSet.tmp\0x", b"Data/x\x01y.dat",
            b"Data/esc\x1b[2J.dat", b"Data/del\x7f.dat", b"revevuveduvo.exe\0x")]
        lines.append(b"%s\tok.dat\t%d\n" % (harness.xxh64_of(ok).encode(), len(ok)))
        manifest = b"".join(lines)
        self.server.manifest = manifest
        untouched = {rel: self.folder.read(rel) for rel in ("launcher.ini", "System/DefaultSet.tmp", "CON",
                                                            harness.LAUNCHER_NAME)}

        # From the site: only ok.dat is an entry.
        code, out, err = self.update()
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out[-1], "checked 1, updated 1, skipped 0 (%d bytes)" % len(ok))
        self.assertEqual(self.folder.read("ok.dat"), ok)
        self.assertEqual([r for r in self.server.requests if not r.endswith("manifest.txt")],
                         ["/downloads/client/ok.dat"])
        for rel, data in untouched.items():
            self.assertEqual(self.folder.read(rel), data, rel)
        self.assertNotIn(b"\0", self.folder.read("manifest.txt"))

        # From the cached copy, the site gone: the same lines are no entries either.
        self.folder.write("manifest.txt", manifest)
        self.server.shutdown()
        self.server.server_close()
        code, out, err = self.update()
        self.assertEqual(code, 0)
        self.assertTrue(err.startswith("revevuveduvo: launcher update: GET ") and err.count("\n") == 1, err)
        self.assertEqual(out[-2:], ["  Verified against the manifest on disk (server unreachable)",
                                    "checked 1, updated 0, skipped 0 (0 bytes)"])
        for rel, data in untouched.items():
            self.assertEqual(self.folder.read(rel), data, rel)

    def test_one_file_listed_in_several_spellings_is_fetched_once(self):
        data = b"map data " * 1000
        self.server.files["a.dat"] = data
        digest = harness.xxh64_of(data).encode()
        spellings = [b"Data/a.dat", b"Data//a.dat", b"Data/./a.dat", b"./Data/a.dat"]
        if PLATFORM == "windows":
            spellings += [b"DATA/A.dat", b"data/a.DAT"]
        self.server.manifest = b"".join(b"%s\t%s\t%d\n" % (digest, p, len(data)) for p in spellings)
        code, out, err = self.update()
        self.assertEqual((code, err), (0, ""), out)
        n = len(spellings)
        self.assertEqual(out[-1], "checked %d, updated %d, skipped 0 (%d bytes)" % (n, n, n * len(data)))
        fetched = [r for r in self.server.requests if not r.endswith("manifest.txt")]
        self.assertEqual(len(fetched), 1, fetched)
        self.assertEqual(self.folder.read("Data/a.dat"), data)
        self.assertEqual(harness.leftovers(self.folder.path), [])
        if PLATFORM == "linux":
            # Names differ in case only on a system that tells them apart: two files.
            self.server.requests.clear()
            self.server.manifest += b"%s\tDATA/A.dat\t%d\n" % (digest, len(data))
            code, out, err = self.update()
            self.assertEqual((code, err), (0, ""), out)
            self.assertEqual([r for r in self.server.requests if not r.endswith("manifest.txt")],
                             ["/downloads/client/DATA/A.dat"])
            self.assertEqual(self.folder.read("DATA/A.dat"), data)


if __name__ == "__main__":
    unittest.main()
