"""One launcher at a time in a client folder (native, or the .exe under
Wine): while one -update runs, a second -update or command-line sign-in of the
same folder ends at once with exit code 1 and one line, and touches nothing;
a holder killed mid-download (SIGKILL, or the Wine process killed as
TerminateProcess would) never blocks the next run, which finishes the job.
The window's side is in test_window.py.
"""
import os
import signal
import subprocess
import time
import unittest

import harness
from harness import PREFIX
from test_hostile_update import test_file_bytes
from test_kill import WINE, own_processes

# About 4 s of body: a pause of 500 ms before each 64 KiB.
SLOW = "f+slow500/524288/slow.dat"


class FolderLockTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.site = harness.TestSite()
        self.addCleanup(self.site.stop)
        data = test_file_bytes("slow.dat", 524288)
        self.want = data
        manifest = "%s\t%s\t%d\n" % (harness.xxh64_of(data), SLOW, len(data))
        self.folder.write("launcher.ini", harness.ini_text("%s/m/%s" % (self.site.url, manifest.encode().hex())))
        self.env = {"VORN_RETRY_BASE_MS": "20"}

    def start_holder(self):
        """An -update that is downloading: its folder line, once its ".part" exists."""
        p = self.folder.popen(["-update"], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              encoding="utf-8", errors="replace")
        self.addCleanup(harness.stop_process, p)
        first = p.stdout.readline().rstrip("\r\n")
        self.assertTrue(first.startswith("updating "), first)
        folder = first[len("updating "):first.rindex(" from ")]
        part = self.folder.file(*harness.partial(SLOW).split("/"))
        deadline = time.monotonic() + 60
        while not os.path.exists(part):
            self.assertIsNone(p.poll(), "the first run ended before it downloaded")
            self.assertLess(time.monotonic(), deadline, "no .part after a minute")
            time.sleep(0.05)
        return p, folder

    def sent(self):
        """Body bytes the site sent for the slow file so far."""
        import urllib.request
        with urllib.request.urlopen(self.site.url + "/sent/slow.dat", timeout=10) as r:
            return int(r.read().decode().strip())

    def test_second_run_of_a_folder_being_updated(self):
        holder, folder = self.start_holder()
        busy = PREFIX + "another launcher is updating %s\n" % folder
        cases = [("-update", ["-update"]),
                 # Refused before the server is asked: nothing listens at that port.
                 ("sign-in", ["-email", "hero@vorn.example", "-password", "pw", "-authport",
                              str(harness.free_port())])]
        for what, args in cases:
            with self.subTest(what):
                r = self.run_launcher(*args, env=self.env, timeout=60)
                self.assertEqual((r.returncode, r.stdout, r.stderr.replace("\r\n", "\n")), (1, "", busy))
                # At once: the holder is still at it.
                self.assertIsNone(holder.poll())
        out, err = holder.communicate(timeout=120)
        self.assertEqual(holder.returncode, 0, err)
        self.assertEqual(out.splitlines()[-1], "checked 1, updated 1, skipped 0 (524288 bytes)")
        self.assertEqual(self.folder.read(SLOW), self.want)
        # One download, by the holder alone: no ".part" was shared.
        self.assertEqual(self.sent(), 524288)
        self.assertEqual(harness.leftovers(self.folder.path), [])
        self.assertFalse(os.path.exists(self.folder.file("System", "DefaultSet.tmp")))
        # Free again.
        r = self.run_launcher("-update", env=self.env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "checked 1, updated 0, skipped 0 (0 bytes)")

    def test_killed_holder_never_blocks_the_next_run(self):
        holder, _ = self.start_holder()
        holder.send_signal(signal.SIGKILL)
        holder.communicate(timeout=30)
        if WINE:
            # The Linux process that is the Windows one is gone; so is every process of it.
            deadline = time.monotonic() + 5
            while own_processes(self.folder.exe) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(own_processes(self.folder.exe), [])
        r = self.run_launcher("-update", env=self.env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertEqual(r.stdout.splitlines()[-1].split(" (")[0], "checked 1, updated 1, skipped 0")
        self.assertEqual(self.folder.read(SLOW), self.want)
        self.assertEqual(harness.leftovers(self.folder.path), [])

    @unittest.skipUnless(harness.PLATFORM == "linux", "a shell script stands in for a game that keeps running")
    def test_started_game_never_holds_the_folder(self):
        data = test_file_bytes("small.dat", 1000)
        manifest = "%s\tok/1000/small.dat\t1000\n" % harness.xxh64_of(data)
        self.folder.write("launcher.ini", harness.ini_text("%s/m/%s" % (self.site.url, manifest.encode().hex())) +
                          b"[Client]\nClientBinary = game.sh\n")
        game = self.folder.write("game.sh", b"#!/bin/sh\nsleep 5\n")
        os.chmod(game, 0o755)
        r = self.run_launcher("-serial", "7", "-account", "tester", env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "started game.sh")
        # The game runs on; the launcher that started it is gone, and so is its hold.
        r = self.run_launcher("-update", env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "checked 1, updated 0, skipped 0 (0 bytes)")


if __name__ == "__main__":
    unittest.main()
