"""A client folder deeper than Windows' 260 characters, end to end: the
update fills it (partial files included), the hand-off lands in it, and the
client starts from it."""
import os
import shutil
import subprocess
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


def same_folder(shown, folder):
    """Whether the folder a program reports (under Wine a Windows path, maybe
    in its 8.3 form) is `folder`."""
    if harness.PLATFORM != "windows":
        return os.path.samefile(shown, folder)
    r = subprocess.run(["winepath", "-u", shown], env=harness.wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, encoding="utf-8", timeout=60)
    unix = r.stdout.strip()
    return r.returncode == 0 and os.path.exists(unix) and os.path.samefile(unix, folder)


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

        r = self.run_launcher("-update", "-client", as_launcher_sees_it, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("updating %s from %s" % (as_launcher_sees_it, server.url), r.stdout)
        for rel, content in data.items():
            with open(os.path.join(deep, *rel.split("/")), "rb") as f:
                self.assertEqual(f.read(), content, rel)
        self.assertEqual(harness.leftovers(deep), [])
        if harness.PLATFORM != "windows":
            os.chmod(os.path.join(deep, "Vorn.bin"), 0o755)  # an update carries no mode bits

        r = self.run_launcher("-serial", "7", "-account", "deep", "-skip-update", "-client", as_launcher_sees_it,
                              timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("handoff written to %s " % as_launcher_sees_it, r.stdout)
        with open(os.path.join(deep, "System", "DefaultSet.tmp"), "rb") as f:
            self.assertGreater(len(f.read()), 0)
        self.assertIn("started Vorn.bin", r.stdout)
        report = read_report(Folder(deep), timeout=60)
        self.assertIsNotNone(report, "the client did not start from the deep folder")
        self.assertEqual(report.get("status"), "ok", report)
        self.assertEqual(report.get("account_id"), "7", report)
        self.assertEqual(report.get("label"), "deep", report)
        # The client reads its own name and its folder as a program of a
        # shallow folder does: no "\\?\" prefix (Windows names a deep folder
        # by its 8.3 form there), and the folder is the deep one.
        self.assertNotIn("\\\\?\\", report.get("cmdline", ""), report)
        self.assertNotIn("\\\\?\\", report.get("cwd", ""), report)
        self.assertTrue(report.get("cmdline", "").rstrip('"').endswith("Vorn.bin"), report)
        self.assertTrue(same_folder(report.get("cwd", ""), deep), report)

    @unittest.skipUnless(harness.PLATFORM == "windows", "the application manifest is a Windows matter")
    def test_the_program_declares_itself_long_path_aware(self):
        # Windows lifts the 260-character limit for a program only when its
        # manifest asks for it (and the system allows it).
        with open(harness.launcher_build(), "rb") as f:
            exe = f.read()
        start = exe.find(b"<assembly ")
        end = exe.find(b"</assembly>", start)
        self.assertTrue(0 <= start < end, "no application manifest")
        manifest = exe[start:end].decode("utf-8")
        self.assertRegex(manifest, r"<longPathAware[^>]*>true</longPathAware>")
        self.assertIn("http://schemas.microsoft.com/SMI/2016/WindowsSettings", manifest)


if __name__ == "__main__":
    unittest.main()
