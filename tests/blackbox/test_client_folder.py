"""The launcher updates and hands off only to a client folder: one that holds
the client program, or nothing but the launcher's own files (a first
install). A mistyped -client or ClientDir, or a launcher started from a
Downloads folder, changes nothing."""
import os
import unittest

import harness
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


if __name__ == "__main__":
    unittest.main()
