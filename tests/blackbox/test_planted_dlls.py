"""A DLL planted beside the launcher (the folder its updater writes into) or in
the client folder must never load. Marker DLLs named like every library the
launcher loads at run time are planted, and Wine is told to prefer native DLLs
for those names, which makes it search like Windows does."""
import os
import shutil
import unittest

import harness

RUNTIME_DLLS = ["crypt32", "winhttp", "msimg32"]
MARKER = os.path.join(os.environ.get("VORN_BUILD", os.path.join(harness.REPO, "build", "windows")), "bin",
                      "vorn-marker.dll")


@unittest.skipUnless(harness.PLATFORM == "windows", "DLL planting is a Windows matter")
class PlantedDlls(harness.LauncherTest):
    def setUp(self):
        super().setUp()
        if not os.path.exists(MARKER):
            self.fail("marker DLL not built: " + MARKER)
        self.client = self.folder.file("client")
        self.markers = self.folder.file("markers")
        os.makedirs(self.client)
        os.makedirs(self.markers)
        for name in RUNTIME_DLLS:
            for where in (self.folder.path, self.client):
                shutil.copy(MARKER, os.path.join(where, name + ".dll"))
        # A remembered password makes the launcher unprotect it (crypt32) at start.
        self.folder.write("launcher.ini", (
            "[Game]\nVersion=3569\n[Server]\nHost=127.0.0.1\nAuthPort=%d\n[Client]\nClientDir=client\n"
            "[Credentials]\nRemember=true\nEmail=a@b.co\nPassword=AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA\n"
            "[Update]\nURL=http://127.0.0.1:%d\n" % (harness.free_port(), harness.free_port())).encode())
        self.env = {"WINEDLLOVERRIDES": "mscoree,mshtml=;" + ",".join(RUNTIME_DLLS) + "=n,b",
                    "VORN_MARKER_DIR": self.markers.replace("/", "\\")}

    def assert_no_marker(self):
        self.assertEqual(os.listdir(self.markers), [])

    def test_command_line_modes(self):
        for args in (["-version"], ["-status"], ["-update"], ["-email", "a@b.co", "-password", "x"],
                     ["-serial", "7", "-write-only"], ["-h"]):
            with self.subTest(args=args):
                self.folder.run(args, env=self.env, timeout=60)
                self.assert_no_marker()

    def test_the_marker_would_show_a_planted_load(self):
        # Control: the marker does announce itself when something loads it.
        planted = os.path.join(self.folder.path, "crypt32.dll").replace("/", "\\")
        harness.subprocess.run(["wine", "rundll32.exe", planted + ",Control"], cwd=self.folder.path,
                               env=harness.wine_env(self.env), timeout=60, stdout=harness.subprocess.DEVNULL,
                               stderr=harness.subprocess.DEVNULL)
        self.assertIn("loaded-crypt32.dll.txt", os.listdir(self.markers))


if __name__ == "__main__":
    unittest.main()
