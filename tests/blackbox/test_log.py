"""The launcher's log, revevuveduvo.log beside launcher.ini, as a player
sends it to the operator: a stamped line per event of an update run and of a
sign-in run (the start with version, edition and folder, settings notices,
the update's phases, summary and errors, the client started with its path,
the exit code), rotation at 1 MiB into revevuveduvo.log.1, whole lines when
several launchers write at once, and no update or publication ever touching
it."""
import os
import re
import shutil
import subprocess
import unittest

import harness
from test_signin import stub_build
from test_update import Site

LOG = "revevuveduvo.log"
LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] (.*)$")
LIMIT = 1 << 20


def events(data):
    """The texts of the log's lines; fails on a line that is not whole."""
    out = []
    for line in data.decode("utf-8").splitlines():
        m = LINE.match(line)
        if not m:
            raise AssertionError("not a whole log line: %r" % line)
        out.append(m.group(1))
    return out


class LogTest(harness.LauncherTest):

    def log(self, name=LOG):
        return events(self.folder.read(name))

    def assertInOrder(self, texts, *wanted):
        """Each of `wanted` (a regular expression) matches a line, in this order."""
        at = 0
        for w in wanted:
            for i in range(at, len(texts)):
                if re.search(w, texts[i]):
                    at = i + 1
                    break
            else:
                self.fail("no line matching %r after line %d in:\n%s" % (w, at, "\n".join(texts)))

    def test_update_run(self):
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        site.write("Vorn.bin", os.urandom(200000))
        site.write("Data/a.dat", b"a" * 5000)
        s = Site(site.path)
        self.addCleanup(s.stop)
        # A settings notice goes to the log too.
        self.folder.write("launcher.ini", harness.ini_text(s.url, server=False).replace(b"3569", b"9999"))
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        texts = self.log()
        folder = os.path.realpath(self.folder.path)
        self.assertRegex(texts[0], r"^revevuveduvo \S+ starts in .* \(running as \S+ / vorn3569\)$")
        self.assertInOrder(texts, r'unknown Version "9999" .*\(using defaults\)$', "^client folder ", "^updating .* from " + re.escape(s.url),
                           r"^Checking for updates\.\.\.$", r"^Downloading\.\.\.", "^Updated 2 file", "^checked 2, updated 2",
                           "^exit code 0$")
        # Phases, not every figure of them.
        self.assertLess(len(texts), 20, "\n".join(texts))
        if harness.PLATFORM == "linux":
            self.assertIn(folder, texts[0])

    def test_failed_update_run(self):
        self.folder.write("launcher.ini", harness.ini_text("http://127.0.0.1:%d" % harness.free_port(), server=False))
        r = self.run_launcher("-update", timeout=120, env={"VORN_RETRY_BASE_MS": "20"})
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        # The error in full, as it was printed, then the exit code.
        error = r.stderr.strip().splitlines()[-1]
        self.assertTrue(error.startswith("revevuveduvo: "), r.stderr)
        self.assertInOrder(self.log(), "starts in", "^" + re.escape(error) + "$", "^exit code 1$")

    def test_sign_in_run_names_the_client_started(self):
        shutil.copy2(stub_build(), self.folder.file("Vorn.bin"))
        self.folder.write("launcher.ini", harness.ini_text())
        r = self.run_launcher("-serial", "7", "-account", "tester")
        self.assertEqual(r.returncode, 0, r.stderr)
        texts = self.log()
        self.assertInOrder(texts, "starts in", r"^using account id 7 \(tester\)$", r"^client started: .*Vorn\.bin$",
                           "^handoff written to ", "^exit code 0$")
        # A command-line error is an event too.
        r = self.run_launcher("-serial", "7", "stray")
        self.assertEqual(r.returncode, 2)
        self.assertInOrder(self.log(), "^exit code 0$", "unexpected argument", "^exit code 2$")

    def test_full_log_moves_aside(self):
        self.folder.write("launcher.ini", harness.ini_text())
        old = b"2001-01-01 00:00:00.000 [1] an old line\n"
        self.folder.write(LOG + ".1", b"the oldest file\n")
        self.folder.write(LOG, old * (LIMIT // len(old)))
        r = self.run_launcher("-version")  # no event: the log stays as it is
        self.assertEqual(r.returncode, 0)
        self.assertEqual(len(self.folder.read(LOG)), (LIMIT // len(old)) * len(old))
        r = self.run_launcher("-status", "-authport", str(harness.free_port()))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.folder.read(LOG + ".1"), old * (LIMIT // len(old)))
        texts = self.log()
        self.assertRegex(texts[0], "starts in")
        self.assertEqual(texts[-1], "exit code 1")
        self.assertLessEqual(len(self.folder.read(LOG)), LIMIT)

    def test_launchers_at_once_keep_lines_whole(self):
        self.folder.write("launcher.ini", harness.ini_text())
        # Close to the limit, so that the runs move the log aside under each other.
        filler = b"2001-01-01 00:00:00.000 [1] filler\n"
        self.folder.write(LOG, filler * (LIMIT // len(filler) - 3))
        dead = str(harness.free_port())
        procs = [self.folder.popen(["-status", "-authport", dead], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL) for _ in range(6)]
        for p in procs:
            self.assertEqual(p.wait(timeout=120), 1)
        texts = self.log(LOG + ".1") + self.log()
        self.assertEqual(sum(1 for t in texts if t == "exit code 1"), 6)
        self.assertEqual(sum(1 for t in texts if "starts in" in t), 6)
        for name in (LOG, LOG + ".1"):
            self.assertLessEqual(len(self.folder.read(name)), LIMIT)

    def test_never_updated_nor_published(self):
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        site.write("Vorn.bin", b"client")
        for name in (LOG, LOG + ".1", "revevuveduvo.com", "Sub/" + LOG):
            site.write(name, b"from the site\n")
        out = subprocess.run([harness.tool("vorn-manifest"), site.path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, encoding="utf-8", check=True)
        self.assertEqual([l.split("\t")[1] for l in out.stdout.splitlines()], ["Vorn.bin"], out.stdout)
        # Nor as a launcher program: the companion ships with the .exe and never changes.
        programs = harness.ClientFolder(launcher=False)
        self.addCleanup(programs.cleanup)
        programs.write("revevuveduvo.exe", b"MZ launcher")
        programs.write("revevuveduvo.com", b"MZ companion")
        launcher = subprocess.run([harness.tool("vorn-manifest"), "--launcher", programs.path],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8", check=True)
        self.assertEqual([l.split("\t")[1] for l in launcher.stdout.splitlines()], ["revevuveduvo.exe"])
        self.assertIn("revevuveduvo.com: not published: the console companion never changes", launcher.stderr)
        # A manifest that lists them anyway changes none of them.
        listed = out.stdout + "".join("%s\t%s\t14\n" % (harness.xxh64_of(b"from the site\n"), n)
                                      for n in (LOG, LOG + ".1", "revevuveduvo.com"))
        site.write("manifest.txt", listed.encode())
        s = Site(site.path)
        self.addCleanup(s.stop)
        self.folder.write("launcher.ini", harness.ini_text(s.url, server=False))
        self.folder.write(LOG + ".1", b"mine\n")
        self.folder.write("revevuveduvo.com", b"mine\n")
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("skipped 3", r.stdout)
        self.assertEqual(self.folder.read(LOG + ".1"), b"mine\n")
        self.assertEqual(self.folder.read("revevuveduvo.com"), b"mine\n")
        self.assertNotIn("from the site", self.folder.read(LOG).decode())


if __name__ == "__main__":
    unittest.main()
