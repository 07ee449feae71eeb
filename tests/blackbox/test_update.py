"""-update of the real launcher (native, or the .exe under Wine) against the
update site of vorn-devserver on loopback: a fresh folder is patched, the next
run finds it current, the cache carries a run when the site is gone, and
failures end with the error line and exit code 1. Also runs the HTTP and
updater unit tests of the Windows build against the native test site."""
import hashlib
import os
import subprocess
import threading
import unittest

import harness

PREFIX = "revevuveduvo: "
STALE = harness.STALE


class Site:
    """vorn-devserver publishing `site_dir` on a free loopback port. Its request
    log (a line per request) is drained in the background, so a long run never
    blocks the server on a full pipe."""

    def __init__(self, site_dir):
        self.proc = subprocess.Popen([harness.tool("vorn-devserver"), "--listen", "127.0.0.1:0", "--http",
                                      "127.0.0.1:0", "--site", site_dir],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8")
        self.url = None
        for _ in range(2):
            line = self.proc.stdout.readline().strip()
            if line.startswith("update site listening on "):
                self.url = line.split()[-1]
                break
        if not self.url:
            self.proc.kill()
            raise AssertionError("devserver did not serve the site: %s" % self.proc.communicate()[1])
        self.log = []
        self.drain = threading.Thread(target=lambda: self.log.extend(self.proc.stderr), daemon=True)
        self.drain.start()

    def stop(self):
        harness.stop_process(self.proc)
        self.drain.join(10)
        self.proc.stdout.close()
        self.proc.stderr.close()


class UpdateTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.site = harness.ClientFolder(launcher=False)
        self.addCleanup(self.site.cleanup)
        self.site.write("Vorn.bin", os.urandom(300000))
        self.site.write("Data/Maps/a b.dat", b"map data\n")
        self.site.write("System/VornCfg.dat", b"\x00\x01\x02" * 1000)
        self.site.write("launcher.ini", b"[Update]\nURL = http://operator.example\n")  # never published

    def serve(self):
        s = Site(self.site.path)
        self.addCleanup(s.stop)
        return s

    def set_url(self, url):
        self.folder.write("launcher.ini", harness.ini_text(url, server=False))

    def update(self, retry_ms=20):
        # Short waits between tries keep the runs against a stopped site quick.
        env = {"VORN_RETRY_BASE_MS": str(retry_ms)} if retry_ms is not None else None
        r = self.run_launcher("-update", timeout=120, env=env)
        lines = r.stdout.splitlines()
        for a, b in zip(lines, lines[1:]):
            # (Retries are lines of their own; with short waits two may read alike.)
            if not a.startswith("  Retrying "):
                self.assertNotEqual(a, b, "a progress text printed twice in a row")
        return r, lines

    def test_terminal_redraws_one_line_per_phase(self):
        if harness.PLATFORM != "linux":
            self.skipTest("a terminal of the .exe is a console: see test_console")
        import pty
        import select
        self.site.write("Data/big.dat", os.urandom(3 * 1000 * 1000))
        s = self.serve()
        self.set_url(s.url)
        master, slave = pty.openpty()
        proc = self.folder.popen(["-update"], stdout=slave, stderr=subprocess.PIPE)
        os.close(slave)
        out = b""
        while True:
            ready, _, _ = select.select([master], [], [], 120)
            if not ready:
                break
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            out += chunk
        os.close(master)
        self.assertEqual(proc.wait(timeout=60), 0, proc.stderr.read())
        proc.stderr.close()
        text = out.decode().replace("\r\n", "\n")
        lines = text.split("\n")
        # One line per phase, each redrawn in place with "\r".
        shown = [l.split("\r")[-1].rstrip() for l in lines if l]
        self.assertEqual(shown[1], "  Checking for updates...")
        self.assertRegex(shown[2], r"^  Downloading\.\.\. 100% \(3\.3 / 3\.3 MB\)")
        self.assertEqual(shown[3:], ["  Verifying...", "  Updated 4 file(s)",
                                     "checked 4, updated 4, skipped 0 (3303009 bytes)"])
        # The pipe's way (a line per figure) would print many lines.
        self.assertEqual(len(shown), 6, text)

    def test_fresh_folder_then_up_to_date(self):
        s = self.serve()
        self.set_url(s.url + "/")
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertTrue(lines[0].startswith("updating ") and lines[0].endswith(" from " + s.url), lines[0])
        self.assertEqual(lines[1], "  Checking for updates...")
        # MB of 10^6 bytes, one decimal below 10, the total fixed all along.
        self.assertIn("  Downloading... 100% (0.3 / 0.3 MB)", lines)
        downloads = [l for l in lines if l.startswith("  Downloading... ")]
        self.assertTrue(all(l.endswith(" / 0.3 MB)") for l in downloads), downloads)
        self.assertEqual(lines[-3:], ["  Verifying...", "  Updated 3 file(s)",
                                      "checked 3, updated 3, skipped 0 (303009 bytes)"])
        for rel in ("Vorn.bin", "Data/Maps/a b.dat", "System/VornCfg.dat"):
            self.assertEqual(self.folder.read(rel), self.site.read(rel), rel)
        self.assertIn(b"URL = http", self.folder.read("launcher.ini"))
        self.assertNotIn(b"operator.example", self.folder.read("launcher.ini"))
        self.assertEqual(self.folder.read("manifest.txt").count(b"\n"), 3)
        # The site's manifest lists each file's SHA-256, and the cache keeps it.
        for line in self.folder.read("manifest.txt").decode().splitlines():
            rel, strong = line.split("\t")[1], line.split("\t")[3]
            self.assertEqual(strong, "sha256:" + hashlib.sha256(self.site.read(rel)).hexdigest(), line)
        self.assertEqual(harness.leftovers(self.folder.path, skip=()), [])

        # Current files: no download, and the cache is not rewritten.
        os.remove(self.folder.file("manifest.txt"))
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(lines[1:], ["  Checking for updates...", "  Client is up to date",
                                     "checked 3, updated 0, skipped 0 (0 bytes)"])
        self.assertFalse(os.path.exists(self.folder.file("manifest.txt")))

    def test_cache_carries_a_run_without_the_site(self):
        s = self.serve()
        self.set_url(s.url)
        r, _ = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        s.stop()
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(lines[-2:], ["  Verified against the manifest on disk (server unreachable)",
                                      "checked 3, updated 0, skipped 0 (0 bytes)"])
        self.folder.write("Vorn.bin", b"changed")
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(lines[-2], "  1 file(s) differ, and the update server is unreachable")
        # No cache and no site: the error line and exit code 1.
        os.remove(self.folder.file("manifest.txt"))
        r, lines = self.update()
        self.assertEqual(r.returncode, 1)
        err = harness.without_launcher_warning(r.stderr)
        self.assertTrue(err.startswith(PREFIX + "cannot reach the update server at %s: " % s.url), r.stderr)
        self.assertEqual(lines[1], "  Checking for updates...")
        # The manifest was asked for four times before the run gave up.
        self.assertEqual(len(lines), 5, lines)
        for line in lines[2:]:
            self.assertTrue(line.startswith("  Retrying the manifest in 0 s: "), line)

    def test_published_manifest_with_bad_entries(self):
        # The operator's own manifest: a wrong digest, the launcher's own files
        # and paths that would leave the folder or reach another file.
        good = "1ff26776b62451c9"
        self.site.write("manifest.txt", (
            "\ufeff%s\tVorn.bin\t300000\r\n" % good +
            "%s\tlauncher.ini\t10\r\n" % good +
            "%s\tSystem\\DefaultSet.tmp\t10\r\n" % good +
            "%s\t../outside.dat\t10\r\n" % good +
            "%s\tlauncher.ini.\t10\r\n" % good +
            "%s\tCON.dat\t10\r\n" % good +
            "\x00\x01 junk line\r\n").encode())
        s = self.serve()
        self.set_url(s.url)
        before = self.folder.read("launcher.ini")  # the player's own, whatever the manifest says
        r, lines = self.update(retry_ms=None)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.strip().splitlines()[-1],
                         PREFIX + "verification failed for Vorn.bin (expected %s, got %s)" %
                         (good, harness.xxh64_of(self.site.read("Vorn.bin"))) + STALE)
        # Checked while it arrived, tried once more after about a second, never put in place.
        self.assertIn("  Retrying Vorn.bin in 1 s: the file did not match its digest", lines)
        self.assertNotIn("  Verifying...", lines)
        self.assertEqual(self.folder.read("Vorn.bin"), harness.CLIENT_PLACEHOLDER)
        self.assertEqual(self.folder.read("launcher.ini"), before)
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.folder.path), "outside.dat")))
        self.assertFalse(os.path.exists(self.folder.file("manifest.txt")))
        self.assertFalse(os.path.exists(self.folder.file("System")))

    def test_updates_off(self):
        self.set_url("")
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(lines, ["updates are disabled: no URL set under [Update] in launcher.ini"])
        self.assertEqual(r.stderr, "")


@unittest.skipUnless(harness.PLATFORM == "windows", "the native unit tests run the test site in-process")
class WinHttpUnitTests(unittest.TestCase):
    """The HTTP and updater unit tests of the .exe against vorn-testsite."""

    def test_unit_tests_against_test_site(self):
        build = os.environ.get("VORN_BUILD", os.path.join(harness.REPO, "build", "windows"))
        exe = os.path.join(build, "bin", "unit_tests.exe")
        site = harness.TestSite()
        self.addCleanup(site.stop)
        r = subprocess.run(["wine", exe, "--gtest_filter=HttpSite*:PatcherSite*:PatcherHostileSite*:TransferSite*:ReportQueueSite*", "--gtest_brief=1"],
                           env=harness.wine_env({"VORN_TESTSITE": site.url}), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, encoding="utf-8", errors="replace", timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout[-5000:])
        self.assertNotIn("SKIPPED", r.stdout)
        self.assertIn("PASSED", r.stdout)


if __name__ == "__main__":
    unittest.main()
