"""-update of the real launcher (native, or the .exe under Wine) against a
flaky vorn-testsite: bodies that break off, busy answers with Retry-After,
servers that ignore or botch Range requests, connections closed after every
answer, bodies longer than listed. Each run ends with every listed file either
its old content or its verified new content, a ".part" file only where a
later run can resume from it (also after a try from zero), the exact texts and exit code, and (natively)
bounded memory. A 300 MB file broken at 60 % is finished by the next run,
which fetches only the missing 40 % (the site counts the bytes it sent).
"""
import hashlib
import os
import tempfile
import time

import harness
from test_hostile_update import MEMORY_LIMIT_KB, PREFIX, run_measured, test_file_bytes

SIZE = 200000
PLAIN = 50000  # a well-behaved file beside the flaky one
# Runs of the reset case: Wine's WinHTTP passes a reset on raw in about one run of eight.
RESET_RUNS = 30


class FlakyUpdateTest(harness.SiteTest):

    def update(self, manifest, site=None):
        base = "/m/" + manifest.encode().hex()
        self.folder.write("launcher.ini", harness.ini_text((site or self.site).url + base, server=False))
        logged, server = self.folder.log_size(), harness.wineserver_pid()
        code, out, err, rss = run_measured(self.folder, ["-update"])
        self.report = harness.run_report(code, out, err, self.folder.log_since(logged),
                                         (server, harness.wineserver_pid()))
        if rss:
            self.assertLess(rss, MEMORY_LIMIT_KB, "peak RSS %d KiB" % rss)
        return code, out.splitlines(), err

    def test_flaky_sites(self):
        plain_name = self.unique("plain")
        plain_data = test_file_bytes(plain_name, PLAIN)
        plain_line = "%s\tok/%d/%s\t%d\n" % (harness.xxh64_of(plain_data), PLAIN, plain_name, PLAIN)
        cases = [
            # (how, exit code, stderr (exact, or a prefix ending in ": "), bytes transferred of the flaky
            #  file in file sizes, retries, first retry line, a ".part" kept for later)
            ("f+cut1", 0, "", 1.0, 1, "the transfer broke off", False),
            ("f+cut1+close", 0, "", 1.0, 1, "", False),
            ("f+busy1", 0, "", 1.0, 1, "in 1 s: the server answered 503", False),
            ("f+cut1+norange", 0, "", 1.5, 1, "", False),
            ("f+cut1+r416", 0, "", 1.5, 1, "", False),
            ("f+cut1+badrange", 0, "", 1.5, 1, "", False),
            ("f+pct100", 1, "write {rel}: ", None, 3, "", True),
            ("f+busy9", 1, "download {rel}: server returned 503", None, 3, "", False),
            # A try from zero (after a refused resume, or after bytes that failed
            # their digest) that breaks is resumed in turn.
            ("f+cut3+refuse2", 0, "", 1.5, 2, "the transfer broke off", False),
            ("f+wrong1+cut1+after1", 0, "", 2.0, 2, "the file did not match its digest", False),
        ]
        for how, want_code, want_err, transferred, retries, retry_text, part in cases:
            with self.subTest(how=how):
                name = self.unique("f")
                rel = "%s/%d/%s" % (how, SIZE, name)
                data = test_file_bytes(name, SIZE)
                self.folder.write(rel, b"old")
                plain = self.folder.file("ok", str(PLAIN), plain_name)
                if os.path.exists(plain):
                    os.remove(plain)
                start = time.monotonic()
                code, lines, err = self.update(
                    "%s\t%s\t%d\n" % (harness.xxh64_of(data), rel, SIZE) + plain_line)
                took = time.monotonic() - start
                self.assertEqual(code, want_code, self.report)
                want_err = want_err.format(rel=rel)
                retry_lines = [l for l in lines if l.startswith("  Retrying ")]
                self.assertEqual(len(retry_lines), retries, lines)
                self.assertTrue(retry_lines[0].startswith("  Retrying %s in " % rel), retry_lines)
                self.assertIn(retry_text, retry_lines[0])
                if want_code == 0:
                    self.assertEqual(err, "")
                    moved = int(transferred * SIZE) + PLAIN
                    self.assertEqual(lines[-1], "checked 2, updated 2, skipped 0 (%d bytes; %d bytes transferred, "
                                                "%d retries)" % (SIZE + PLAIN, moved, retries))
                    self.assertEqual(self.folder.read(rel), data)
                elif want_err.endswith(": "):
                    self.assertTrue(err.startswith(PREFIX + want_err), err)
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertEqual(self.folder.read(rel), b"old")
                else:
                    self.assertEqual(err, PREFIX + want_err + "\n")
                    self.assertEqual(self.folder.read(rel), b"old")
                if "busy" in how:
                    self.assertGreaterEqual(took, retries * 0.9, "Retry-After: 1 was not waited for")
                leftovers = harness.leftovers(self.folder.path)
                self.assertEqual(leftovers, [harness.partial(rel)] if part else [])
                if part:
                    kept = self.folder.read(harness.partial(rel))
                    self.assertTrue(kept and data.startswith(kept), "%d bytes kept" % len(kept))
                    os.remove(self.folder.file(harness.partial(rel)))
                    os.remove(self.folder.file(harness.partial(rel) + ".info"))
                os.remove(self.folder.file(*rel.split("/")))

    def test_resets_during_resume(self):
        """Connections that end with a reset (RST) rather than a close: each
        file is broken off once whole and once resumed, then served. Some
        WinHTTPs hand such a reset on as the socket's own error ("Connection
        reset by peer"), which must be retried like any broken transfer; the
        case is repeated because it shows only in some runs."""
        site = harness.TestSite("--reset")
        self.addCleanup(site.stop)
        reasons = set()
        for attempt in range(RESET_RUNS):
            with self.subTest(attempt=attempt):
                name = self.unique("reset")
                rel = "f+cut2/%d/%s" % (SIZE, name)
                data = test_file_bytes(name, SIZE)
                code, lines, err = self.update("%s\t%s\t%d\n" % (harness.xxh64_of(data), rel, SIZE), site=site)
                self.assertEqual((code, err), (0, ""), self.report)
                retries = [l for l in lines if l.startswith("  Retrying ")]
                self.assertEqual(len(retries), 2, self.report)
                reasons.update(l.split(": ", 1)[1] for l in retries)
                self.assertEqual(self.folder.read(rel), data)
                self.assertEqual(harness.leftovers(self.folder.path), [])
        print("retried after: %s" % "; ".join(sorted(reasons)))

    def test_resumed_transfers_carry_their_sha256(self):
        # With a SHA-256 listed, a broken transfer goes on from its ".part" in
        # the same run and in the next one, the SHA-256 taken over the bytes
        # on disk too; a ".part" whose label lacks the SHA-256 (as an older
        # launcher wrote it) is fetched whole again.
        cases = [
            # (how, the ".part" and its label before the run, bytes sent in file sizes, retries)
            ("f+cut1", None, 1.0, 1),
            ("f+pct0", "label without SHA-256", 1.0, 0),
            ("f+pct0", "label with SHA-256", 0.5, 0),
        ]
        for how, part, transferred, retries in cases:
            with self.subTest(how=how, part=part):
                name = self.unique("s")
                rel = "%s/%d/%s" % (how, SIZE, name)
                data = test_file_bytes(name, SIZE)
                xxh, sha = harness.xxh64_of(data), hashlib.sha256(data).hexdigest()
                if part:
                    self.folder.write(harness.partial(rel), data[:SIZE // 2])
                    label = "%s\t%d\n" % (xxh, SIZE) if "without" in part else \
                        "%s\t%d\tsha256:%s\n" % (xxh, SIZE, sha)
                    self.folder.write(harness.partial(rel) + ".info", label.encode())
                code, lines, err = self.update("%s\t%s\t%d\tsha256:%s\n" % (xxh, rel, SIZE, sha))
                self.assertEqual((code, err), (0, ""), self.report)
                self.assertEqual(self.folder.read(rel), data)
                self.assertEqual(self.sent(name), int(transferred * SIZE))
                moved = int(transferred * SIZE)
                # The summary tells the bytes transferred only when they are not the listed ones.
                extra = "" if (moved, retries) == (SIZE, 0) else "; %d bytes transferred, %d retries" % (moved, retries)
                self.assertEqual(lines[-1], "checked 1, updated 1, skipped 0 (%d bytes%s)" % (SIZE, extra))
                self.assertEqual(harness.leftovers(self.folder.path), [])
                os.remove(self.folder.file(*rel.split("/")))

        # Broken on every try of the first run; the next run finishes it.
        name = self.unique("s")
        rel = "f+cut4+at60/%d/%s" % (SIZE, name)
        data = test_file_bytes(name, SIZE)
        manifest = "%s\t%s\t%d\tsha256:%s\n" % (harness.xxh64_of(data), rel, SIZE, hashlib.sha256(data).hexdigest())
        code, lines, err = self.update(manifest)
        self.assertEqual(code, 1, lines)
        kept = os.path.getsize(self.folder.file(*harness.partial(rel).split("/")))
        before = self.sent(name)
        code, lines, err = self.update(manifest)
        self.assertEqual((code, err), (0, ""), self.report)
        self.assertEqual(self.sent(name) - before, SIZE - kept)
        self.assertEqual(self.folder.read(rel), data)

    def test_big_file_resumes_in_the_next_run(self):
        size = 300 << 20
        name = self.unique("big")
        # The site's content of a file over a MiB: its first MiB, repeated.
        block = test_file_bytes(name, 1 << 20)
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "f"), "wb") as f:
                for _ in range(size >> 20):
                    f.write(block)
            digest = harness.xxh64_of_file(os.path.join(d, "f"))
        # The first run breaks at 60 % on every try; the site then heals.
        rel = "f+cut4+at60/%d/%s" % (size, name)
        manifest = "%s\t%s\t%d\n" % (digest, rel, size)
        code, lines, err = self.update(manifest)
        self.assertEqual(code, 1, lines)
        self.assertTrue(err.startswith(PREFIX + "write %s: " % rel), err)
        self.assertFalse(os.path.exists(self.folder.file(*rel.split("/"))))
        kept = os.path.getsize(self.folder.file(harness.partial(rel)))
        self.assertEqual(kept, size * 60 // 100)
        before = self.sent(name)

        code, lines, err = self.update(manifest)
        self.assertEqual(code, 0, err)
        moved = self.sent(name) - before
        print("300 MB file: %d bytes kept by the broken run, %d bytes sent for the next (%.0f %%)" %
              (kept, moved, 100.0 * moved / size))
        self.assertEqual(moved, size - kept)
        self.assertEqual(lines[-1], "checked 1, updated 1, skipped 0 (%d bytes; %d bytes transferred, 0 retries)"
                         % (size, size - kept))
        self.assertEqual(harness.xxh64_of_file(self.folder.file(*rel.split("/"))), digest)
        self.assertEqual(harness.leftovers(self.folder.path), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
