"""The launcher's front door, run as a player runs it: first start, -version,
-h, command-line errors and broken settings files."""
import os
import subprocess
import unittest

import harness

TEMPLATE = """; vornlauncher settings. Point Host at your server; the rest can stay as-is.
; ClientDir empty = the folder this launcher sits in (copy it into your Vorn client).

[Game]
; Which Vorn episode this client is. It picks the connection port and the
; login handoff format, so it has to match the client you are running.
;   lumen6 | 347 | 348 | 3569
Version      = 3569

[Server]
Host         = play.vorn.example
; Advanced: Version sets these. Uncomment only if you changed SERVICE_PORT
; in the server's settings.cfg.
; GamePort     = 27800
; AuthPort     = 27801

[Client]
ClientDir    = 
ClientBinary = Vorn.bin

[Credentials]
Remember     = false
Email        = 
Password     = 

[National]
; -1 = use this game version's own default region
NationCode   = -1

[Update]
; The server's website, e.g. https://play.vorn.example. The launcher checks it for
; updated client files before starting the game. Leave EMPTY to never check.
URL          = https://play.vorn.example
"""

VERSION_LINE = "revevuveduvo 0.2.0 (running as 3569 / vorn3569)\n"


class FirstStart(harness.LauncherTest):
    def test_version_creates_the_template(self):
        r = self.run_launcher("-version")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, VERSION_LINE)
        self.assertEqual(r.stderr, "")
        self.assertEqual(self.folder.read("launcher.ini"), TEMPLATE.encode())

    def test_version_ignores_game_override(self):
        r = self.run_launcher("-version", "-game", "347")
        self.assertEqual((r.returncode, r.stdout), (0, VERSION_LINE))

    def test_help_goes_to_stderr(self):
        for flag in ("-h", "-help", "--help", "/?"):
            with self.subTest(flag=flag):
                r = self.run_launcher(flag)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith("revevuveduvo 0.2.0 - one launcher for every Vorn episode\n"))
                self.assertIn("Running as: vorn3569 (3569)   port 27800\n", r.stderr)
                self.assertIn("\nFlags:\n  -account string\n", r.stderr)
                self.assertIn("  -write-only\n    \twrite the handoff but do not start the client\n", r.stderr)

    def test_output_redirected_to_a_file_stays_there(self):
        out_path = self.folder.file("out.txt")
        with open(out_path, "wb") as out:
            env = harness.wine_env() if harness.PLATFORM == "windows" else None
            r = subprocess.run(harness.command(self.folder.exe, ["-version"]), cwd=self.folder.path, env=env,
                               stdout=out, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0)
        with open(out_path, "rb") as f:
            self.assertEqual(f.read().replace(b"\r\n", b"\n"), VERSION_LINE.encode())


class CommandLineErrors(harness.LauncherTest):
    ROWS = [
        (["-game", "99"], "revevuveduvo: -game \"99\": unknown episode (valid: lumen6 | 347 | 348 | 3569)\n"),
        (["-email", "no-at-sign", "-password", "x"],
         "revevuveduvo: -email \"no-at-sign\": email address is not valid\n"),
        (["-email", "  ", "-password", "x", "-masterkey", "abc"],
         "revevuveduvo: bad -masterkey: need 32 hex chars, got 3\n"),
        (["-masterkey", "0X" + "0" * 32], "revevuveduvo: bad -masterkey: need 32 hex chars, got 34\n"),
        # Words that are not flags would otherwise open the window, and end the flags before them.
        (["/update"], "revevuveduvo: unexpected argument \"/update\" (flags start with -; see -h)\n"),
        (["update", "-update"], "revevuveduvo: unexpected argument \"update\" (flags start with -; see -h)\n"),
        (["-update", "J\u00f6rg's folder"],
         "revevuveduvo: unexpected argument \"J\u00f6rg's folder\" (flags start with -; see -h)\n"),
        (["-email", "a@b.co"], "revevuveduvo: -email needs -password\n"),
        (["-password", "x", "-update"], "revevuveduvo: -password needs -email\n"),
        (["-serial", "7", "-user", "a@b.co"], "revevuveduvo: -email needs -password\n"),
    ]

    def test_each_error_ends_with_code_2(self):
        for args, message in self.ROWS:
            with self.subTest(args=args):
                r = self.run_launcher(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr, message)
                self.assertEqual(r.stdout, "")

    def test_flag_syntax_errors_print_usage(self):
        rows = [
            (["-bogus"], "flag provided but not defined: -bogus\n"),
            (["-port", "65536"], "invalid value \"65536\" for flag -port: value out of range (0 to 65535)\n"),
            (["-worldid", "70000"], "invalid value \"70000\" for flag -worldid: value out of range (0 to 65535)\n"),
            (["-serial", "4294967296"],
             "invalid value \"4294967296\" for flag -serial: value out of range (0 to 4294967295)\n"),
            (["-authport"], "flag needs an argument: -authport\n"),
        ]
        for args, first in rows:
            with self.subTest(args=args):
                r = self.run_launcher(*args)
                self.assertEqual(r.returncode, 2)
                self.assertTrue(r.stderr.startswith(first), r.stderr[:200])
                self.assertIn("\nFlags:\n", r.stderr)


class BrokenSettings(harness.LauncherTest):
    CASES = {
        "binary junk": (b"\x00\xff[\x80]=\n\xfe==\xfd\n\x00" * 50, 0),
        "a 70 KB line": (b"[Server]\nHost=a\n" + b"x" * 70000 + b"\n", 1),
        "byte-order mark": (b"\xef\xbb\xbf[Game]\nVersion=347\n", 0),
        "CRLF": (b"[Game]\r\nVersion=3569\r\n[Server]\r\nHost=10.0.0.5\r\n", 0),
        "duplicate keys": (b"[Server]\nHost=a\nHost=b\n[Server]\nHost=c\n", 0),
    }

    def test_nothing_in_the_file_stops_the_program(self):
        for name, (content, notes) in self.CASES.items():
            with self.subTest(name):
                self.folder.write("launcher.ini", content)
                r = self.run_launcher("-version")
                self.assertEqual((r.returncode, r.stdout), (0, VERSION_LINE))
                # A mode past -version reports the settings problem once, then the real error.
                r = self.run_launcher("-game", "99")
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr.count("(using defaults)"), notes, r.stderr)
                self.assertEqual(r.stderr.count("\n"), notes + 1)
                self.assertEqual(self.folder.read("launcher.ini"), content)

    def test_unreadable_file(self):
        os.mkdir(self.folder.file("launcher.ini"))
        r = self.run_launcher("-game", "99")
        self.assertEqual(r.returncode, 2)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 2, r.stderr)
        self.assertTrue(lines[0].startswith("revevuveduvo: ") and lines[0].endswith("(using defaults)"), lines[0])


@unittest.skipUnless(harness.PLATFORM == "windows", "the import table is a Windows matter")
class ImportTable(unittest.TestCase):
    def test_only_known_dlls_are_imported(self):
        for exe in sorted(os.listdir(os.path.join(harness.DIST, "windows"))):
            if not exe.endswith(".exe"):
                continue
            with self.subTest(exe):
                out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", os.path.join(harness.DIST, "windows", exe)],
                                     stdout=subprocess.PIPE, check=True, encoding="utf-8").stdout
                dlls = {line.split(":", 1)[1].strip().lower().removesuffix(".dll")
                        for line in out.splitlines() if "DLL Name:" in line}
                self.assertTrue(dlls, "no imports found")
                self.assertEqual(dlls - harness.KNOWN_DLLS, set())


@unittest.skipUnless(harness.PLATFORM == "windows", "the console companion is Windows'")
class ConsoleCompanion(unittest.TestCase):
    def test_small_and_kernel32_only(self):
        com = os.path.join(harness.DIST, "windows", "revevuveduvo.com")
        self.assertLess(os.path.getsize(com), 16 * 1024)
        out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", com], stdout=subprocess.PIPE, encoding="utf-8",
                             check=True).stdout
        self.assertRegex(out, r"Subsystem\s+0*3\s+\(Windows CUI\)")
        dlls = {line.split(":", 1)[1].strip().lower() for line in out.splitlines() if "DLL Name:" in line}
        self.assertEqual(dlls - {"kernel32.dll", "msvcrt.dll"}, set())
        self.assertIn("kernel32.dll", dlls)


@unittest.skipUnless(harness.PLATFORM == "linux", "the native build has no window")
class NoWindowOnLinux(harness.LauncherTest):
    def test_window_mode_points_at_help(self):
        r = self.run_launcher()
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr,
                         "revevuveduvo: the launcher window needs Windows; run with -h to see the command-line modes\n")


if __name__ == "__main__":
    unittest.main()
