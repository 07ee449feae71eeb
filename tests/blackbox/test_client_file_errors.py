"""Client files Windows refuses to change, and the words a player gets:
read-only files the update replaces (their attribute taken away, and only
theirs), a client folder the player cannot write and a full disk. The
folder and the disk are made so in a mount namespace of the test's own
(unshare), which leaves the machine as it was."""
import glob
import os
import shlex
import shutil
import subprocess
import unittest

import harness
from test_signin import launcher_path
from test_update import Site


def unshare_works():
    try:
        r = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        return r.returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class ClientFileErrors(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.site = harness.ClientFolder(launcher=False)
        self.addCleanup(self.site.cleanup)
        self.new = {"Vorn.bin": os.urandom(5 * 4096), "Data/a.dat": os.urandom(400 * 4096), "Data/b.dat": b"same\n"}
        for rel, data in self.new.items():
            self.site.write(rel, data)
        self.server = Site(self.site.path)
        self.addCleanup(self.server.stop)
        self.folder.write("launcher.ini", harness.ini_text(self.server.url))
        self.folder.write("Vorn.bin", b"old client")
        self.folder.write("Data/a.dat", b"old data")
        self.folder.write("Data/b.dat", b"same\n")

    def read_only(self, rel):
        return harness.read_only(self.folder.file(*rel.split("/")))

    @unittest.skipUnless(harness.PLATFORM == "windows", "the read-only attribute is a Windows matter")
    def test_read_only_files_are_replaced_and_only_they_lose_the_attribute(self):
        for rel in ("Vorn.bin", "Data/a.dat", "Data/b.dat"):
            harness.set_read_only(self.folder.file(*rel.split("/")))
            self.assertTrue(self.read_only(rel), rel)
        # A second name of the old Data/a.dat outside the client folder shows
        # what became of the old file: Windows refuses to replace it while it
        # is read-only (Wine, as root, replaces it anyway).
        outside = self.folder.path + ".old-a.dat"
        os.link(self.folder.file("Data", "a.dat"), outside)
        self.addCleanup(os.remove, outside)
        self.assertFalse(os.stat(outside).st_mode & 0o222)

        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for rel, data in self.new.items():
            self.assertEqual(self.folder.read(rel), data, rel)
        self.assertTrue(os.stat(outside).st_mode & 0o200, "the replaced file kept its read-only attribute")
        self.assertFalse(self.read_only("Data/a.dat"))
        self.assertFalse(self.read_only("Vorn.bin"))
        # The file the update did not touch keeps the player's attribute.
        self.assertTrue(self.read_only("Data/b.dat"))

    def run_unshared(self, setup, args, before=""):
        """Runs the launcher in a mount namespace after the shell lines
        `setup`, and after `before`, which may run Wine too."""
        script = "set -e\n" + setup + "\n"
        env = harness.wine_env() if harness.PLATFORM == "windows" else dict(os.environ)
        if harness.PLATFORM == "windows":
            # Wine's server opens the files: one of this namespace's own, for
            # the same prefix, sees the mounts too. The running one's folder
            # is hidden, so the first Wine process here starts another.
            prefix = os.stat(env["WINEPREFIX"])
            found = glob.glob("/tmp/wine-*/server-%x-%x" % (prefix.st_dev, prefix.st_ino))
            if not found:
                self.skipTest("no wineserver folder found for the prefix")
            script += "mount -t tmpfs -o mode=700 tmpfs %s\n" % shlex.quote(os.path.dirname(found[0]))
        script += before + "exec " + shlex.join(harness.command(self.folder.exe, args)) + "\n"
        return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script], cwd=self.folder.path,
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              encoding="utf-8", errors="replace", timeout=180)

    def last_error(self, r):
        lines = harness.without_launcher_warning(r.stderr).strip().splitlines()
        return lines[-1] if lines else ""

    @unittest.skipUnless(os.geteuid() == 0 and unshare_works(), "needs mount namespaces")
    def test_a_folder_the_player_cannot_write(self):
        q = shlex.quote(self.folder.path)
        r = self.run_unshared("mount --bind %s %s\nmount -o remount,bind,ro %s" % (q, q, q), ["-update"])
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(self.last_error(r), "revevuveduvo: cannot write in %s: move the game to a folder you own"
                         % launcher_path(self.folder.path))
        self.assertEqual(self.folder.read("Data/a.dat"), b"old data")

    @unittest.skipUnless(os.geteuid() == 0 and unshare_works(), "needs mount namespaces")
    def test_a_full_disk(self):
        # The client folder on a disk of its own whose free bytes cover what
        # the manifest lists (whole pages), so the check before the downloads
        # lets the run go (one page more holds the log line the run writes
        # first, one the launcher's record of the folder), but not the label
        # of the partial file beside it. The file is
        # larger than one write of it brings (the label comes with the first
        # write that does not complete the file).
        self.folder.write("Vorn.bin", self.new["Vorn.bin"])  # only Data/a.dat to fetch
        pages = lambda n: -(-n // 4096)
        used = sum(pages(os.path.getsize(os.path.join(d, f))) for d, _, files in os.walk(self.folder.path) for f in files)
        listed = pages(len(self.new["Data/a.dat"]))
        q = shlex.quote(self.folder.path)
        copy = shlex.quote(self.folder.path + ".copy")
        self.addCleanup(shutil.rmtree, self.folder.path + ".copy", True)
        r = self.run_unshared("cp -a %s %s\nmount -t tmpfs -o size=%dk tmpfs %s\ncp -a %s/. %s"
                              % (q, copy, (used + listed + 2) * 4, q, copy, q), ["-update"])
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(self.last_error(r), "revevuveduvo: the disk of %s is full" % launcher_path(self.folder.path))

    @unittest.skipUnless(os.geteuid() == 0 and unshare_works(), "needs mount namespaces")
    def test_a_first_install_a_full_disk_stopped_goes_on(self):
        # A first install whose disk fills up: the disk holds every listed
        # byte (the check before the downloads lets the run go) and a page or
        # two more, but not every label of the partial files meanwhile. How
        # many pages the labels take depends on the moment each file ends, so
        # the room is tried from one to three pages more until a run finds
        # the disk full. The client program, the largest file and listed
        # last, is not there yet then; once the disk has room, the next run
        # finishes the install.
        self.new["Vorn.bin"] = os.urandom(1000 * 4096)
        for name in "cde":
            self.new["Data/%s.dat" % name] = os.urandom(100 * 4096)
        for rel in self.new:
            self.site.write(rel, self.new[rel])
        self.server.stop()
        self.server = Site(self.site.path)
        self.addCleanup(self.server.stop)
        self.folder.write("launcher.ini", harness.ini_text(self.server.url))
        os.remove(self.folder.file("Vorn.bin"))
        shutil.rmtree(self.folder.file("Data"))
        pages = lambda n: -(-n // 4096)
        used = sum(pages(os.path.getsize(os.path.join(d, f))) for d, _, files in os.walk(self.folder.path) for f in files)
        listed = sum(pages(len(data)) for data in self.new.values())
        q = shlex.quote(self.folder.path)
        copy = shlex.quote(self.folder.path + ".copy")
        self.addCleanup(shutil.rmtree, self.folder.path + ".copy", True)
        first = self.folder.path + ".first"
        self.addCleanup(shutil.rmtree, first, True)
        launcher = shlex.join(harness.command(self.folder.exe, ["-update"]))
        f = shlex.quote(first)
        full = "revevuveduvo: the disk of %s is full\n" % launcher_path(self.folder.path)
        tried = []
        for room in (2, 1, 3):
            shutil.rmtree(first, True)
            os.makedirs(first)
            r = self.run_unshared(
                "rm -rf %s\ncp -a %s %s\nmount -t tmpfs -o size=%dk tmpfs %s\ncp -a %s/. %s"
                % (copy, q, copy, (used + listed + room) * 4, q, copy, q), ["-update"],
                before="rc=0\n%s >%s/out 2>%s/err </dev/null || rc=$?\necho $rc >%s/rc\nfind %s -type f >%s/files\n"
                "mount -o remount,size=65536k %s\n%s >%s/out2 2>&1 </dev/null\n" % (launcher, f, f, f, q, f, q, launcher, f))
            with open(os.path.join(first, "err"), encoding="utf-8", errors="replace") as e:
                err = e.read()
            tried.append(err)
            if err.endswith(full):
                break
        else:
            self.fail("no run found the disk full: %r" % tried)
        with open(os.path.join(first, "rc")) as e:
            self.assertEqual(e.read().strip(), "1", err)
        with open(os.path.join(first, "files")) as e:
            self.assertNotIn("Vorn.bin", e.read())
        # The second run (set -e: it exited 0) finished the install; the third finds every file current.
        with open(os.path.join(first, "out2"), encoding="utf-8", errors="replace") as e:
            self.assertIn("  Updated ", e.read())
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertIn("  Client is up to date", r.stdout.splitlines())
        self.assertTrue(r.stdout.rstrip().endswith("checked 6, updated 0, skipped 0 (0 bytes)"), r.stdout)

if __name__ == "__main__":
    unittest.main()
