"""-update of the real launcher (native, or the .exe under Wine) against a
loopback site whose manifest names files in ways that must not reach them:
control characters that the system would cut a path at (a NUL makes
"launcher.ini\\0x" open launcher.ini), read from the site and from the cached
copy; the launcher's program of either build and the files of its own update,
in any letter case; Windows short names (DEFA~OUP.TMP) of the launcher's own
files, and the running program under a name of the player's choosing; and one
file listed under several spellings, which is fetched once.
"""
import http.server
import os
import re
import shutil
import subprocess
import threading
import unittest

import harness
from harness import PLATFORM

EVIL = b"EVIL!"  # what the site sends for any file; 5 bytes
# The launcher's own files in the client folder.
OWN = ("launcher.ini", "System/DefaultSet.tmp", harness.LAUNCHER_NAME)


def short_names(folder):
    """{long name: 8.3 short name} of the files in `folder`, as Wine lists them."""
    win = "Z:" + folder.replace("/", "\\")
    r = subprocess.run(["wine", "cmd", "/c", "dir", "/x", win], env=harness.wine_env(), stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, encoding="utf-8", errors="replace", timeout=120)
    out = {}
    for line in r.stdout.splitlines():
        # "12/15/2026   6:07 PM             3  DEFA~OUP.TMP DefaultSet.tmp"
        # A short name of fewer than 12 characters is padded: "REVE~WXW.1   revevuveduvo.log.1".
        m = re.match(r"^\S+\s+\S+\s+\S+\s+\S+\s+(\S+~\S+)\s+(.+?)\s*$", line)
        if m:
            out[m.group(2)] = m.group(1)
    return out


class _Handler(harness.HTTPHandler):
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

    def update(self, exe=None):
        if exe is None:
            r = self.run_launcher("-update", timeout=120)
        else:
            env = harness.wine_env() if PLATFORM == "windows" else None
            r = subprocess.run(harness.command(exe, ["-update"]), cwd=self.folder.path, env=env, timeout=120,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8", errors="replace",
                               stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.replace("\r\n", "\n").splitlines(), r.stderr

    def fetched(self):
        return [r for r in self.server.requests if r.startswith("/downloads/client/") and not r.endswith("manifest.txt")]

    def serve_evil(self, paths, ok_paths=()):
        """A manifest that lists `paths` with the digest of EVIL (what the site
        sends for them) and `ok_paths` with content of their own."""
        evil = harness.xxh64_of(EVIL)
        lines = ["%s\t%s\t%d\n" % (evil, p, len(EVIL)) for p in paths]
        want = {}
        for p in ok_paths:
            data = ("content of %s" % p).encode()
            self.server.files[p.rsplit("/", 1)[-1].lower()] = data
            lines.append("%s\t%s\t%d\n" % (harness.xxh64_of(data), p, len(data)))
            want[p] = data
        self.server.manifest = "".join(lines).encode()
        return want

    def assert_starts(self, exe):
        """The program at `exe` is still a launcher that starts."""
        env = harness.wine_env() if PLATFORM == "windows" else None
        r = subprocess.run(harness.command(exe, ["-version"]), cwd=self.folder.path, env=env, timeout=60,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8", errors="replace")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("revevuveduvo "), r.stdout)

    def test_launcher_programs_and_their_companions_are_never_replaced(self):
        # The program of either build, and what the launcher's own update
        # keeps beside it, in any letter case and any folder: a site could
        # otherwise replace the native launcher (a 0644 file that never starts
        # again) past every rule of the launcher's own update.
        paths = ["revevuveduvo", "Revevuveduvo", "revevuveduvo.exe", "REVEVUVEDUVO.EXE", "revevuveduvo.new",
                 "revevuveduvo.old", "revevuveduvo.part", "revevuveduvo.new.part", "revevuveduvo.new.part.info",
                 "revevuveduvo.exe.new", "revevuveduvo.exe.OLD", "revevuveduvo.exe.part", "Data/revevuveduvo"]
        want = self.serve_evil(paths, ["ok.dat", "revevuveduvo.txt"])
        before = self.folder.read(harness.LAUNCHER_NAME)
        code, out, err = self.update()
        self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(out[-1], "checked %d, updated 2, skipped %d (%d bytes)" %
                         (len(paths) + 2, len(paths), sum(map(len, want.values()))))
        self.assertEqual(sorted(self.fetched()), ["/downloads/client/ok.dat", "/downloads/client/revevuveduvo.txt"])
        self.assertEqual(self.folder.read(harness.LAUNCHER_NAME), before)
        for p in paths:
            if p.lower() != harness.LAUNCHER_NAME:
                self.assertFalse(os.path.exists(self.folder.file(*p.split("/"))), p)
        self.assert_starts(self.folder.exe)

    def test_the_running_program_under_another_name_is_never_replaced(self):
        # A player may keep the launcher under a name of their own (a browser's
        # "revevuveduvo (1).exe"): a listed path that reaches the running
        # program is skipped however it is spelled.
        name = "Vorn Launcher.exe" if PLATFORM == "windows" else "vorn-launcher"
        exe = self.folder.file(name)
        shutil.move(self.folder.exe, exe)
        want = self.serve_evil([name], ["ok.dat"])
        before = self.folder.read(name)
        code, out, err = self.update(exe)
        self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(out[-1], "checked 2, updated 1, skipped 1 (%d bytes)" % len(want["ok.dat"]))
        self.assertEqual(self.fetched(), ["/downloads/client/ok.dat"])
        self.assertEqual(self.folder.read(name), before)
        self.assert_starts(exe)

    def test_short_names_reach_no_launcher_file(self):
        # Windows (and Wine) give a long name an 8.3 short name that opens the
        # same file: "System/DEFA~OUP.TMP" is the hand-off file. What a path
        # reaches decides, so a long name that merely holds "~" still updates.
        ok = ["Data/my~file.dat", "Data/a~b~c.longname.dat", "Data/DATA~1.PAK"]
        if PLATFORM == "windows":
            names = short_names(self.folder.path)
            names.update(short_names(self.folder.file("System")))
            rounds = [[names[harness.LAUNCHER_NAME]], ["System/" + names["DefaultSet.tmp"]]]
        else:
            # No short names here: these are files of their own and update.
            rounds = [[]]
            ok += ["System/DEFA~OUP.TMP", "REVE~DKV.EXE"]
        for short in rounds:
            with self.subTest(short=short):
                self.server.requests.clear()
                want = self.serve_evil(short, ok)
                for rel in ok:
                    if os.path.exists(self.folder.file(*rel.split("/"))):
                        os.remove(self.folder.file(*rel.split("/")))
                untouched = {rel: self.folder.read(rel) for rel in OWN}
                code, out, err = self.update()
                self.assertEqual((code, err), (0, ""), out)
                self.assertEqual(out[-1], "checked %d, updated %d, skipped %d (%d bytes)" %
                                 (len(short) + len(ok), len(ok), len(short), sum(map(len, want.values()))))
                for rel, data in untouched.items():
                    self.assertEqual(self.folder.read(rel), data, rel)
                for rel, data in want.items():
                    self.assertEqual(self.folder.read(rel), data, rel)
                self.assertEqual(sorted(self.fetched()), sorted("/downloads/client/" + p for p in ok))
                self.assert_starts(self.folder.exe)

    @unittest.skipUnless(PLATFORM == "windows", "only Windows gives files a second, short name")
    def test_short_names_of_the_companion_and_the_logs(self):
        # The console companion beside the launcher and the log with its
        # earlier file are the launcher's own under their short names too
        # (REVE~CBJ.COM, REVE~XNI.LOG, REVE~WXW.1 under Wine): never replaced,
        # counted as skipped, and never removed when a list that named one
        # that way drops it.
        with open(harness.windows_tool("revevuveduvo.com"), "rb") as f:
            companion = f.read()
        self.folder.write("revevuveduvo.com", companion)
        self.folder.write("revevuveduvo.log", b"2026-01-02 03:04:05.000 [1] an earlier run\n")
        self.folder.write("revevuveduvo.log.1", b"2026-01-01 03:04:05.000 [1] the log before\n")
        names = short_names(self.folder.path)
        short = {long: names.get(long) for long in ("revevuveduvo.com", "revevuveduvo.log", "revevuveduvo.log.1")}
        self.assertNotIn(None, short.values(), names)
        log = self.folder.read("revevuveduvo.log")
        fixed = {rel: self.folder.read(rel) for rel in ("revevuveduvo.com", "revevuveduvo.log.1")}

        def assert_untouched():
            for rel, data in fixed.items():
                self.assertEqual(self.folder.read(rel), data, rel)
            # The live log only grows by this run's lines.
            now = self.folder.read("revevuveduvo.log")
            self.assertTrue(now.startswith(log), now[:200])
            self.assertNotIn(EVIL, now)

        with self.subTest("replaced"):
            want = self.serve_evil(short.values(), ["ok.dat"])
            code, out, err = self.update()
            self.assertEqual((code, err), (0, ""), out)
            self.assertEqual(out[-1], "checked 4, updated 1, skipped 3 (%d bytes)" % len(want["ok.dat"]))
            self.assertEqual(self.fetched(), ["/downloads/client/ok.dat"])
            assert_untouched()

        with self.subTest("removed"):
            # A list that names the companion by its short name with its own
            # bytes, and a file of the client's; the next list drops both:
            # only the client's file goes. The files as they were, whatever
            # became of them above.
            for rel, data in dict(fixed, **{"revevuveduvo.log": log}).items():
                self.folder.write(rel, data)
            old, ok = b"a pack no longer published", b"content of ok.dat"
            self.folder.write("ok.dat", ok)
            self.server.files.update({"old.dat": old, "ok.dat": ok, short["revevuveduvo.com"].lower(): companion})
            listed = [(harness.xxh64_of(companion), short["revevuveduvo.com"], len(companion)),
                      (harness.xxh64_of(old), "Data/old.dat", len(old)), (harness.xxh64_of(ok), "ok.dat", len(ok))]
            self.server.manifest = "".join("%s\t%s\t%d\n" % line for line in listed).encode()
            code, out, err = self.update()
            self.assertEqual((code, err), (0, ""), out)
            self.assertEqual(self.folder.read("Data/old.dat"), old)
            self.server.manifest = ("%s\t%s\t%d\n" % listed[2]).encode()
            code, out, err = self.update()
            self.assertEqual((code, err), (0, ""), out)
            self.assertEqual(out[-3:], ["  Removed Data/old.dat: no longer published", "  Client is up to date",
                                        "checked 1, updated 0, skipped 0, removed 1 (0 bytes)"])
            assert_untouched()
        self.assert_starts(self.folder.exe)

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
        # The launcher's warning, then why the cached manifest carries the run.
        self.assertTrue(err.startswith("revevuveduvo: launcher update: GET ") and err.count("\n") == 2, err)
        self.assertTrue(err.splitlines()[1].startswith("revevuveduvo: update server: GET "), err)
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
            # Names differ in case only on a system that tells them apart: two
            # files, the second copied from the first, whose bytes it lists.
            self.server.requests.clear()
            self.server.manifest += b"%s\tDATA/A.dat\t%d\n" % (digest, len(data))
            code, out, err = self.update()
            self.assertEqual((code, err), (0, ""), out)
            self.assertEqual([r for r in self.server.requests if not r.endswith("manifest.txt")], [])
            self.assertEqual([l for l in out if l.startswith("  Copied ")],
                             ["  Copied ./Data/a.dat to DATA/A.dat: the same bytes were on disk"])
            self.assertEqual(self.folder.read("DATA/A.dat"), data)
            self.assertEqual(self.folder.read("Data/a.dat"), data)


if __name__ == "__main__":
    unittest.main()
