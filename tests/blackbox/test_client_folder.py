"""The launcher updates and hands off only to a client folder: one that holds
the client program, or nothing but the launcher's own files (a first
install). A mistyped -client or ClientDir, or a launcher started from a
Downloads folder, changes nothing."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from test_chunked_update import RangeSite
from test_signin import launcher_path, join
from test_update import Site

NOT_CLIENT = ("revevuveduvo: %s is not a Vorn client folder (no %s in it): put revevuveduvo.exe into the client "
              "folder, or into an empty folder to install the client there\n")


def tree(root):
    """Every name below `root` but the launcher's log, which every run writes."""
    out = []
    for d, dirs, files in os.walk(root):
        for f in [f for f in files if not f.startswith("revevuveduvo.log")] + [x + "/" for x in dirs]:
            out.append(os.path.relpath(os.path.join(d, f), root).replace(os.sep, "/"))
    return sorted(out)


class ClientFolderTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        os.remove(self.folder.file("Vorn.bin"))  # the launcher alone: an empty folder
        self.site = harness.ClientFolder(launcher=False)
        self.addCleanup(self.site.cleanup)
        self.site.write("Vorn.bin", os.urandom(20000))
        self.site.write("Data/a.dat", b"client data\n")
        self.server = Site(self.site.path)
        self.addCleanup(self.server.stop)
        self.folder.write("launcher.ini", harness.ini_text(self.server.url))

    def requests(self):
        return [line for line in self.server.log if "/downloads/client/" in line and "manifest" not in line]

    def test_folders_that_are_not_client_folders_are_left_alone(self):
        here = launcher_path(self.folder.path)
        downloads = self.folder.file("Downloads")
        os.makedirs(downloads)
        with open(os.path.join(downloads, "holiday.jpg"), "wb") as f:
            f.write(b"\xff\xd8 not a client file")
        cases = [
            # name, arguments, the folder as the launcher names it, the client program's name
            ("a mistyped -client", ["-client", "nicht da"], join(here, "nicht da"), "Vorn.bin"),
            ("a folder of other files", ["-client", "Downloads"], join(here, "Downloads"), "Vorn.bin"),
            ("another client program", ["-client", "Downloads", "-bin", "Game.exe"], join(here, "Downloads"),
             "Game.exe"),
        ]
        for name, args, shown, program in cases:
            for run in (["-update"], ["-serial", "7", "-write-only"], ["-serial", "7", "-skip-update"]):
                with self.subTest(name=name, run=run[0]):
                    before = tree(self.folder.path)
                    r = self.run_launcher(*(run + args), timeout=120)
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    self.assertEqual(r.stderr, NOT_CLIENT % (shown, program))
                    self.assertNotIn("handoff written", r.stdout)
                    self.assertEqual(tree(self.folder.path), before)
        self.assertEqual(self.requests(), [])

    def test_the_launchers_folder_with_other_files(self):
        self.folder.write("holiday.jpg", b"\xff\xd8 not a client file")
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(r.stderr, NOT_CLIENT % (launcher_path(self.folder.path), "Vorn.bin"))
        self.assertFalse(os.path.exists(self.folder.file("Vorn.bin")))
        self.assertEqual(self.requests(), [])

    def test_first_install_into_an_empty_folder(self):
        # The launcher's own files (its settings, a hand-off of an earlier
        # run, the lock) still make an empty folder.
        self.folder.write("System/DefaultSet.tmp", b"\0" * 55)
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.folder.read("Vorn.bin"), self.site.read("Vorn.bin"))
        self.assertEqual(self.folder.read("Data/a.dat"), b"client data\n")
        # An empty folder named by -client too.
        empty = self.folder.file("new client")
        os.makedirs(empty)
        r = self.run_launcher("-update", "-client", "new client", timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.folder.read("new client/Data/a.dat"), b"client data\n")
        # And a folder that holds the client program is updated whatever else it holds.
        self.folder.write("Data/a.dat", b"old\n")
        self.folder.write("holiday.jpg", b"\xff\xd8")
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.folder.read("Data/a.dat"), b"client data\n")

    def update_into(self, out):
        """-update with its output sent to the file `out` of the client
        folder by a shell, as "revevuveduvo -update > update.txt" does in cmd
        (which runs the console companion, and it the .exe)."""
        if harness.PLATFORM == "windows":
            shutil.copy2(os.path.join(harness.DIST, "windows", "revevuveduvo.com"), self.folder.path)
            cmd = ["wine", "cmd", "/c", "revevuveduvo.com -update > %s" % os.path.basename(out)]
            r = subprocess.run(cmd, cwd=self.folder.path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=120, encoding="utf-8", env=harness.wine_env())
        else:
            with open(out, "wb") as f:
                r = subprocess.run([self.folder.exe, "-update"], cwd=self.folder.path, stdout=f, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, timeout=120, encoding="utf-8")
        with open(out, encoding="utf-8", errors="replace") as f:
            return r, f.read()

    def test_files_the_shell_made_do_not_make_a_folder_the_players(self):
        # cmd makes the file of "> update.txt" before the launcher starts;
        # Explorer leaves desktop.ini and Thumbs.db in the folders it shows.
        self.folder.write("desktop.ini", b"[.ShellClassInfo]\r\n")
        self.folder.write("Thumbs.db", b"\0" * 512)
        out = self.folder.file("update.txt")
        r, printed = self.update_into(out)
        self.assertEqual((r.returncode, r.stderr), (0, ""), printed)
        self.assertIn("  Updated 2 file(s)", printed)
        self.assertEqual(self.folder.read("Data/a.dat"), b"client data\n")
        # A file of the player's own still keeps the folder theirs, output or not.
        os.remove(self.folder.file("Vorn.bin"))
        shutil.rmtree(self.folder.file("Data"))
        os.remove(self.folder.file(harness.STATE_FILE))
        self.folder.write("notes.txt", b"my notes")
        r, printed = self.update_into(out)
        self.assertEqual(r.returncode, 1, printed)
        self.assertEqual(r.stderr, NOT_CLIENT % (launcher_path(self.folder.path), "Vorn.bin"))
        self.assertFalse(os.path.exists(self.folder.file("Vorn.bin")))


class InterruptedInstallTest(harness.LauncherTest):
    """A first install that stopped halfway (killed, or the window closed)
    goes on where it stopped: the folder then holds client files but not yet
    the client program, which sorts last in most lists."""

    def setUp(self):
        super().setUp()
        os.remove(self.folder.file("Vorn.bin"))
        self.root = tempfile.mkdtemp(prefix="vorn-install-site-")
        self.addCleanup(shutil.rmtree, self.root, True)
        client = os.path.join(self.root, "downloads", "client")
        self.files = {"Data/pack%02d.dat" % i: os.urandom(160 * 1024) for i in range(24)}
        self.files["Vorn.bin"] = os.urandom(300 * 1024)
        for rel, data in self.files.items():
            path = os.path.join(client, *rel.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        subprocess.run([harness.tool("vorn-manifest"), "-q", "-o", os.path.join(client, "manifest.txt"), client],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        self.site = RangeSite(self.root)
        self.addCleanup(self.site.stop)
        self.folder.write("launcher.ini", harness.ini_text(self.site.url, server=False))

    def test_a_killed_first_install_goes_on(self):
        self.site.pace_files = 0.02
        p = self.folder.popen(["-update"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data = self.folder.file("Data")
        try:
            deadline = time.monotonic() + 120
            while p.poll() is None and time.monotonic() < deadline:
                if os.path.isdir(data) and len(os.listdir(data)) >= 3:
                    break
                time.sleep(0.005)
        finally:
            p.kill()
            p.wait(60)
        self.assertFalse(os.path.exists(self.folder.file("Vorn.bin")), "the install finished before the kill")
        self.site.pace_files = 0
        for run in ("-update", "-update"):
            r = self.run_launcher(run, timeout=300)
            self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        for rel, body in self.files.items():
            self.assertEqual(self.folder.read(rel), body, rel)


if __name__ == "__main__":
    unittest.main()
