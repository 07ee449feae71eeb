"""-update of the .exe under Wine while other programs hold client files: a
data file opened by another process without delete sharing (vorn-holdfile,
the way an editor or a scanner holds it), and the game client itself still
running from the file the update wants to replace. Nothing may be corrupted,
a ".part" may stay behind only as a labelled prefix of its file (a transfer
cancelled by the failure, to resume from), and a later run finishes once the
file is free.
"""
import os
import subprocess
import sys
import time
import unittest

import harness
from test_update import Site

BUILD = os.environ.get("VORN_BUILD", os.path.join(harness.REPO, "build", "windows"))
HOLDFILE = os.path.join(BUILD, "bin", "vorn-holdfile.exe")
PREFIX = "revevuveduvo: "


def winpath(path):
    return "Z:" + path.replace("/", "\\")


@unittest.skipUnless(harness.PLATFORM == "windows", "sharing modes and locked images are a Windows matter")
class FilesInUse(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        if not os.path.exists(HOLDFILE):
            self.fail("not built: " + HOLDFILE)
        self.site = harness.ClientFolder(launcher=False)
        self.addCleanup(self.site.cleanup)
        self.new = {"Vorn.bin": os.urandom(200000), "Data/a.dat": os.urandom(300000), "Data/b.dat": os.urandom(5000),
                    "Data/c.dat": os.urandom(70000)}
        for rel, data in self.new.items():
            self.site.write(rel, data)
        self.server = Site(self.site.path)
        self.addCleanup(self.server.stop)
        self.folder.write("launcher.ini", harness.ini_text(self.server.url))
        self.old = {rel: b"old " + rel.encode() for rel in self.new}

    def write_old(self):
        for rel, data in self.old.items():
            self.folder.write(rel, data)

    def parts(self):
        return harness.leftovers(self.folder.path, (".part",))

    def assert_parts_resumable(self):
        """Every ".part" left holds the start of its new file, with its label beside it."""
        file_of = {harness.partial(rel): rel for rel in self.new}
        for part in self.parts():
            self.assertIn(part, file_of)
            data = self.folder.read(part)
            self.assertTrue(self.new[file_of[part]].startswith(data), part)
            self.assertTrue(os.path.exists(self.folder.file(*(part + ".info").split("/"))), part)

    def hold(self, *rels):
        """Starts vorn-holdfile on the given client files; returns its stop function."""
        stop = self.folder.file("holdfile.stop")
        p = subprocess.Popen(["wine", HOLDFILE, winpath(stop)] + [winpath(self.folder.file(*r.split("/"))) for r in rels],
                             env=harness.wine_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             encoding="utf-8")
        line = p.stdout.readline().strip()
        self.assertEqual(line, "holding %d" % len(rels))

        def release():
            if p.poll() is None:
                open(stop, "w").close()
                p.wait(30)
            p.stdout.close()
            if os.path.exists(stop):
                os.remove(stop)

        self.addCleanup(release)
        return release

    def test_file_held_without_delete_sharing(self):
        self.write_old()
        release = self.hold("Data/a.dat")
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        last = r.stderr.strip().splitlines()[-1]
        # What the player can do, not the partial file that could not be renamed.
        self.assertEqual(last, PREFIX + "%s is in use by another program: close the game and try again"
                         % winpath(self.folder.file("Data", "a.dat")))
        self.assertEqual(self.folder.read("Data/a.dat"), self.old["Data/a.dat"])
        for rel in self.new:
            self.assertIn(self.folder.read(rel), (self.old[rel], self.new[rel]), rel)
        # The held file's ".part" is gone; a transfer its failure cancelled
        # may keep its start to resume from.
        self.assertNotIn(harness.partial("Data/a.dat"), self.parts())
        self.assert_parts_resumable()
        self.assertFalse(os.path.exists(self.folder.file("manifest.txt")))

        # Once the other program lets go, the next run completes the update.
        release()
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        for rel, data in self.new.items():
            self.assertEqual(self.folder.read(rel), data, rel)
        self.assertEqual(self.parts(), [])

    def read_only(self, rel):
        """Whether the client file has the read-only attribute. Wine keeps the
        attribute as the file's Unix write permission; `cmd /c attrib` has
        printed nothing at times while other Wine programs ran."""
        return not os.stat(self.folder.file(*rel.split("/"))).st_mode & 0o222

    def set_read_only(self, rel):
        r = subprocess.run(["wine", "cmd", "/c", "attrib", "+r", winpath(self.folder.file(*rel.split("/")))],
                           env=harness.wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(self.read_only(rel), rel)

    def republish(self):
        """Serves the site folder as it is now (the manifest is made when the site starts)."""
        self.server.stop()
        self.server = Site(self.site.path)
        self.addCleanup(self.server.stop)
        self.folder.write("launcher.ini", harness.ini_text(self.server.url))

    def test_read_only_files_held_open_keep_the_attribute(self):
        # A running game holds its read-only packs open: the one the update
        # must replace and the one it must remove both stay as they were,
        # read-only included.
        with self.subTest("replaced"):
            self.write_old()
            self.set_read_only("Data/a.dat")
            release = self.hold("Data/a.dat")
            r = self.run_launcher("-update", timeout=120)
            release()
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertEqual(r.stderr.strip().splitlines()[-1], PREFIX + "%s is in use by another program: close the "
                             "game and try again" % winpath(self.folder.file("Data", "a.dat")))
            self.assertEqual(self.folder.read("Data/a.dat"), self.old["Data/a.dat"])
            self.assertTrue(self.read_only("Data/a.dat"), "the file that stayed lost its read-only attribute")

        with self.subTest("removed"):
            old = os.urandom(9000)
            self.site.write("Data/old.pak", old)
            self.republish()
            r = self.run_launcher("-update", timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(self.folder.read("Data/old.pak"), old)
            os.remove(self.site.file("Data", "old.pak"))
            self.republish()
            self.set_read_only("Data/old.pak")
            release = self.hold("Data/old.pak")
            r = self.run_launcher("-update", timeout=120)
            release()
            self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
            lines = r.stdout.replace("\r\n", "\n").splitlines()
            gone = [l for l in lines if l.startswith("  Could not remove ")]
            self.assertEqual(len(gone), 1, lines)
            self.assertTrue(gone[0].startswith("  Could not remove Data/old.pak, which is no longer published: "), gone)
            self.assertEqual(self.folder.read("Data/old.pak"), old)
            self.assertTrue(self.read_only("Data/old.pak"), "the file that stayed lost its read-only attribute")

    def test_self_update_while_the_old_launcher_is_held(self):
        # A launcher.old that another program holds (a virus scanner, or a
        # launcher of an earlier swap still running) can be neither cleared
        # nor replaced: the swap is refused and the running program stays.
        import test_self_update
        server = test_self_update.serve_next_build(self)
        self.folder.write("launcher.ini", harness.ini_text(server.url))
        with open(self.folder.exe, "rb") as f:
            before = f.read()
        old = harness.LAUNCHER_NAME + ".old"
        self.folder.write(old, b"an earlier launcher")
        release = self.hold(old)
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stderr.startswith(PREFIX + "launcher update: "), r.stderr)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertNotIn(test_self_update.UPDATED, r.stdout)
        self.assertEqual(self.folder.read("Data/a.dat"), b"client data\n")
        with open(self.folder.exe, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(self.folder.exe + ".new"))

        release()
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(test_self_update.UPDATED, r.stdout.splitlines())
        r = self.run_launcher("-version")
        self.assertTrue(r.stdout.startswith("revevuveduvo 0.2.9 "), r.stdout)
        self.assertFalse(os.path.exists(self.folder.exe + ".old"))

    def test_running_client_is_not_corrupted(self):
        # The game client is running from Vorn.bin (started by the launcher
        # itself) when an update wants to replace Vorn.bin.
        self.write_old()
        with open(HOLDFILE, "rb") as f:
            client = f.read()
        self.old["Vorn.bin"] = client
        self.folder.write("Vorn.bin", client)
        self.addCleanup(lambda: open(self.folder.file("vorn-holdfile.stop"), "w").close())
        # Output to a file, not a pipe: under Wine the client inherits the
        # launcher's Unix descriptors (its Windows handles are null), so a
        # pipe would stay open as long as the client runs.
        with open(self.folder.file("serial.log"), "w+") as log:
            p = self.folder.popen(["-serial", "7", "-account", "tester", "-skip-update"], stdout=log,
                                  stderr=subprocess.STDOUT)
            self.assertEqual(p.wait(60), 0)
            log.seek(0)
            self.assertIn("started Vorn.bin", log.read())
        running = self.folder.file("vorn-holdfile.running")
        deadline = time.monotonic() + 30
        while not os.path.exists(running) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(running), "the client did not start")
        handoff = self.folder.read("System/DefaultSet.tmp")

        r = self.run_launcher("-update", timeout=120)
        got = self.folder.read("Vorn.bin")
        if r.returncode == 0:
            # Wine, unlike Windows, lets a running program's file be renamed over.
            self.assertEqual(got, self.new["Vorn.bin"])
        else:
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(r.stderr.strip().splitlines()[-1], PREFIX + "%s is in use by another program: close the "
                             "game and try again" % winpath(self.folder.file("Vorn.bin")), r.stderr)
            self.assertEqual(got, client)
        for rel in self.new:
            self.assertIn(self.folder.read(rel), (self.old[rel], self.new[rel]), rel)
        self.assert_parts_resumable()
        self.assertEqual(self.folder.read("System/DefaultSet.tmp"), handoff)

        # The client is still running, and ends normally when told to.
        open(self.folder.file("vorn-holdfile.stop"), "w").close()
        sys.stderr.write("\n[files-in-use] update while the client runs: exit %d, %s\n" %
                         (r.returncode, (r.stderr.strip().splitlines() or ["no error"])[-1]))


if __name__ == "__main__":
    unittest.main()
