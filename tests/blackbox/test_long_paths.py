"""A client folder deeper than Windows' 260 characters, end to end: the
update fills it (partial files included), the hand-off lands in it, and the
client starts from it."""
import os
import shutil
import unittest

import harness
from test_signin import read_report, stub_build
from test_update import Site


class Folder:
    """A folder the report helpers can read from."""

    def __init__(self, path):
        self.path = path

    def file(self, *parts):
        return os.path.join(self.path, *parts)


class LongPaths(harness.LauncherTest):

    def test_a_client_folder_of_300_characters(self):
        deep = self.folder.file("Vorn Spiele " + "x" * 100, "J\u00f6rg " + "y" * 100, "Client " + "z" * 100)
        as_launcher_sees_it = ("Z:" + deep.replace("/", "\\")) if harness.PLATFORM == "windows" else deep
        self.assertGreater(len(as_launcher_sees_it), 300)
        os.makedirs(deep)

        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        shutil.copy2(stub_build(), site.file("Vorn.bin"))
        data = {"Data/Maps/" + "m" * 60 + ".dat": os.urandom(200000), "System/VornCfg.dat": b"cfg\n" * 1000}
        for rel, content in data.items():
            site.write(rel, content)
        server = Site(site.path)
        self.addCleanup(server.stop)
        self.folder.write("launcher.ini", harness.ini_text(server.url))

        r = self.run_launcher("-update", "-client", deep, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("updating %s from %s" % (as_launcher_sees_it, server.url), r.stdout)
        for rel, content in data.items():
            with open(os.path.join(deep, *rel.split("/")), "rb") as f:
                self.assertEqual(f.read(), content, rel)
        self.assertEqual(harness.leftovers(deep), [])
        if harness.PLATFORM != "windows":
            os.chmod(os.path.join(deep, "Vorn.bin"), 0o755)  # an update carries no mode bits

        r = self.run_launcher("-serial", "7", "-account", "deep", "-skip-update", "-client", deep, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("started Vorn.bin", r.stdout)
        with open(os.path.join(deep, "System", "DefaultSet.tmp"), "rb") as f:
            self.assertGreater(len(f.read()), 0)
        report = read_report(Folder(deep), timeout=60)
        self.assertIsNotNone(report, "the client did not start from the deep folder")
        self.assertEqual(report.get("status"), "ok", report)


if __name__ == "__main__":
    unittest.main()
