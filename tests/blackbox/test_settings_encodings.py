"""launcher.ini as Windows editors save it: UTF-8 with a byte-order mark,
UTF-16 (Notepad's "Unicode"), the ANSI code page of older editors, and CR LF
line ends; and the file the launcher writes itself."""
import os
import shutil
import unittest

import harness

# A client folder name that no single-byte code page holds whole.
FOLDER = "J\u00f6rg Spiele Vorn \u65e5\u672c \U0001F3AE O'Brien"


def settings(client_dir, version="347"):
    # The mark, when there is one, comes right before the first header.
    return ("[Game]\nVersion = %s\n; written by an editor\n[Client]\nClientDir = %s\n[Update]\nURL =\n"
            % (version, client_dir))


class SettingsEncodings(harness.LauncherTest):

    def write_only(self):
        return self.run_launcher("-serial", "7", "-write-only")

    def test_every_form_reads_the_same_settings(self):
        text = settings(FOLDER)
        crlf = text.replace("\n", "\r\n")
        forms = [
            ("UTF-8", text.encode("utf-8")),
            ("UTF-8 with a byte-order mark", b"\xef\xbb\xbf" + text.encode("utf-8")),
            ("UTF-8 with a byte-order mark, CR LF", b"\xef\xbb\xbf" + crlf.encode("utf-8")),
            ("UTF-16 little-endian with its mark, CR LF", b"\xff\xfe" + crlf.encode("utf-16-le")),
            ("UTF-16 big-endian with its mark", b"\xfe\xff" + text.encode("utf-16-be")),
        ]
        for name, data in forms:
            with self.subTest(name):
                self.folder.write("launcher.ini", data)
                r = self.run_launcher("-version")
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(r.stdout, "revevuveduvo 0.2.0 (running as 347 / vorn347)\n")
                # The client folder of the file gets the hand-off: its name came through whole.
                sub = self.folder.file(FOLDER)
                os.makedirs(sub, exist_ok=True)
                r = self.write_only()
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                self.assertTrue(os.path.exists(os.path.join(sub, "System", "DefaultSet.tmp")), r.stdout)
                self.assertFalse(os.path.exists(self.folder.file("System")), r.stdout)
                self.assertEqual(self.folder.read("launcher.ini"), data, "the launcher rewrote the player's file")
                shutil.rmtree(sub)

    def test_bytes_that_are_not_utf8(self):
        # "J\xf6rg" as an ANSI editor (code page 1252) saves it.
        os.makedirs(self.folder.file("J\u00f6rg"))
        self.folder.write("launcher.ini", b"[Game]\r\nVersion = 347\r\n[Client]\r\nClientDir = J\xf6rg\r\n"
                                          b"[Update]\r\nURL =\r\n")
        r = self.write_only()
        if harness.PLATFORM == "windows":
            # Read in the system's ANSI code page, as the editor meant it.
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertTrue(os.path.exists(self.folder.file("J\u00f6rg", "System", "DefaultSet.tmp")))
            self.assertFalse(os.path.exists(self.folder.file("J\ufffdrg")))
        else:
            # Named by its line; the rest of the file still counts.
            self.assertEqual(r.stderr.splitlines()[0],
                             "revevuveduvo: line 4 of launcher.ini is not UTF-8 text and was ignored: "
                             "save the file as UTF-8 (using defaults)")
            self.assertNotIn("J\ufffdrg", r.stdout + r.stderr)
            self.assertEqual(self.run_launcher("-version").stdout,
                             "revevuveduvo 0.2.0 (running as 347 / vorn347)\n")
        self.assertFalse(os.path.exists(self.folder.file("J\ufffdrg")))

    def test_saved_file_has_the_platforms_line_ends(self):
        r = self.run_launcher("-version")
        self.assertEqual(r.returncode, 0, r.stderr)
        data = self.folder.read("launcher.ini")
        self.assertFalse(data.startswith(b"\xef\xbb\xbf"))
        data.decode("utf-8")
        lines = data.count(b"\n")
        self.assertEqual(lines, 33)
        want = lines if harness.PLATFORM == "windows" else 0
        self.assertEqual(data.count(b"\r\n"), want)
        # And it reads back as it was written.
        r = self.run_launcher("-version")
        self.assertEqual((r.returncode, r.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
