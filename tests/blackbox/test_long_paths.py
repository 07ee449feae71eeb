"""A client folder deeper than Windows' 260 characters, end to end: the
update fills it (partial files included), the hand-off lands in it, and the
client starts from it."""
import os
import shutil
import subprocess
import unittest

import harness
from test_signin import REPORT, read_report, stub_build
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


def windows_form(path):
    """The path as the launcher names it: Wine shows the Unix root as Z:."""
    return ("Z:" + path.replace("/", "\\")) if harness.PLATFORM == "windows" else path


class LongPaths(harness.LauncherTest):

    def deep_folder(self):
        deep = self.folder.file("Vorn Spiele " + "x" * 100, "J\u00f6rg " + "y" * 100, "Client " + "z" * 100)
        self.assertGreater(len(windows_form(deep)), 300)
        os.makedirs(deep)
        return deep

    def site(self):
        """A published client (the stub as Vorn.bin and deep data files) and
        the files it holds."""
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        shutil.copy2(stub_build(), site.file("Vorn.bin"))
        data = {"Data/Maps/" + "m" * 60 + ".dat": os.urandom(200000), "System/VornCfg.dat": b"cfg\n" * 1000}
        for rel, content in data.items():
            site.write(rel, content)
        server = Site(site.path)
        self.addCleanup(server.stop)
        return server, data

    def assertUpdated(self, deep, data):
        for rel, content in data.items():
            with open(os.path.join(deep, *rel.split("/")), "rb") as f:
                self.assertEqual(f.read(), content, rel)
        self.assertEqual(harness.leftovers(deep), [])
        if harness.PLATFORM != "windows":
            os.chmod(os.path.join(deep, "Vorn.bin"), 0o755)  # an update carries no mode bits

    def assertClientRan(self, deep, output):
        """The hand-off is in the deep folder and the client started from it
        read it."""
        self.assertIn("handoff written to %s " % windows_form(deep), output)
        with open(os.path.join(deep, "System", "DefaultSet.tmp"), "rb") as f:
            self.assertGreater(len(f.read()), 0)
        self.assertIn("started Vorn.bin", output)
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

    def test_a_client_folder_of_300_characters(self):
        deep = self.deep_folder()
        server, data = self.site()
        self.folder.write("launcher.ini", harness.ini_text(server.url))

        r = self.run_launcher("-update", "-client", windows_form(deep), timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("updating %s from %s" % (windows_form(deep), server.url), r.stdout)
        self.assertUpdated(deep, data)

        r = self.run_launcher("-serial", "7", "-account", "deep", "-skip-update", "-client", windows_form(deep),
                              timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertClientRan(deep, r.stdout)

    def test_the_launcher_installs_and_starts_the_client_from_its_deep_folder(self):
        # As a player does it: the launcher put alone into a deep folder,
        # started there, fills it with the client, then signs in and starts it.
        deep = self.deep_folder()
        server, data = self.site()
        launcher = os.path.join(deep, harness.LAUNCHER_NAME)
        shutil.copy2(harness.launcher_build(), launcher)
        with open(os.path.join(deep, "launcher.ini"), "wb") as f:
            f.write(harness.ini_text(server.url))

        def run(*args, program=None):
            env = harness.wine_env() if harness.PLATFORM == "windows" else None
            argv = ["wine", program] + list(args) if program else harness.command(launcher, args)
            return subprocess.run(argv, cwd=deep, env=env, timeout=180,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  encoding="utf-8", errors="replace")

        r = run("-update")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("updating %s from %s" % (windows_form(deep), server.url), r.stdout)
        self.assertUpdated(deep, data)

        r = run("-serial", "7", "-account", "deep")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertClientRan(deep, r.stdout)

        if harness.PLATFORM == "windows":
            # From a console the companion starts the launcher beside it,
            # by its short name in so deep a folder; the launcher still names
            # its folder in full.
            companion = os.path.join(deep, "revevuveduvo.com")
            shutil.copy2(os.path.join(harness.DIST, "windows", "revevuveduvo.com"), companion)
            os.remove(os.path.join(deep, REPORT))
            r = run("-serial", "7", "-account", "deep", program=companion)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertClientRan(deep, r.stdout)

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
