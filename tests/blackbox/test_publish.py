"""vorn-manifest and vorn-devserver on client folders an operator may have:
Linux names holding "\\" (which the launcher reads as a folder separator),
names equal but for letter case (one file in a Windows player's folder), and
symbolic links that stay inside the folder or leave it. Both tools follow one
rule, and the launcher (native, or the .exe under Wine) patches from the dev
server's own manifest of such a folder.
"""
import os
import subprocess
import tempfile
import shutil
import unittest

import harness
from test_update import Site

NOTE = "vorn-manifest: %s: not published: %s\n"


class PublishTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.site = harness.ClientFolder(launcher=False)
        self.addCleanup(self.site.cleanup)

    def manifest(self, *args):
        """vorn-manifest over the site folder: (exit code, listed paths, standard error)."""
        r = subprocess.run([harness.tool("vorn-manifest")] + list(args) + [self.site.path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, encoding="utf-8", timeout=60)
        return r.returncode, [line.split("\t")[1] for line in r.stdout.splitlines()], r.stderr

    def patch_from_devserver(self, want):
        """-update from vorn-devserver publishing the site folder: every file of
        `want` ("/" path: bytes) arrives, and nothing else is asked for."""
        server = Site(self.site.path)
        self.addCleanup(server.stop)
        self.folder.write("launcher.ini", harness.ini_text(server.url, server=False))
        r = self.run_launcher("-update", timeout=120, env={"VORN_RETRY_BASE_MS": "20"})
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertEqual(r.stdout.splitlines()[-1], "checked %d, updated %d, skipped 0 (%d bytes)" %
                         (len(want), len(want), sum(map(len, want.values()))))
        for rel, data in want.items():
            self.assertEqual(self.folder.read(rel), data, rel)
        server.stop()
        return server.log

    def test_names_holding_a_backslash_are_left_out(self):
        # On Linux "Data\b.dat" is one name; the launcher would ask for
        # Data/b.dat and get 404 on every run.
        self.site.write("Data/a.dat", b"a file\n")
        self.site.write("Data\\b.dat", b"b file\n")
        self.site.write("Maps/c\\d.dat", b"c file\n")
        code, paths, err = self.manifest()
        self.assertEqual(code, 0, err)
        self.assertEqual(paths, ["Data/a.dat"])
        why = 'the launcher reads "\\" as a folder separator and could never fetch this name'
        self.assertIn(NOTE % ("Data\\b.dat", why), err)
        self.assertIn(NOTE % ("Maps/c\\d.dat", why), err)
        log = self.patch_from_devserver({"Data/a.dat": b"a file\n"})
        self.assertIn("vorn-devserver: Data\\b.dat: not published: %s\n" % why, log)

    def test_client_files_named_part_are_published(self):
        # A client may ship "*.part" files of its own: the launcher keeps its
        # partial files in "_partial/", and only that folder is its leftover.
        files = {"Data/a.dat": b"a file\n", "Data/music.part": b"a song\n", "notes.part": b"notes\n",
                 "Data/music.part.info": b"about the song\n"}
        for rel, data in files.items():
            self.site.write(rel, data)
        self.site.write("_partial/0123456789abcdef.part", b"half")
        code, paths, err = self.manifest("-o", self.site.file("manifest.txt"))
        self.assertEqual(code, 0, err)
        self.site.write("manifest.txt.sig", b"c2lnbmF0dXJl\n")
        code, paths, err = self.manifest()
        self.assertEqual(code, 0, err)
        self.assertEqual(paths, sorted(files))
        self.assertEqual(sorted(err.splitlines(keepends=True)), sorted(NOTE % note for note in [
            ("_partial/0123456789abcdef.part", "left by a launcher run"),
            ("manifest.txt", "the folder's manifest"),
            ("manifest.txt.sig", "the signature of the folder's manifest")]))
        os.remove(self.site.file("manifest.txt.sig"))
        # The dev server serves the folder's own manifest, written above.
        log = self.patch_from_devserver(files)
        self.assertNotIn("_partial", "".join(log))

    def test_names_equal_but_for_letter_case_are_refused(self):
        cases = [
            # (files, the two names the error gives)
            (["Data/A.pak", "Data/a.pak", "Data/b.pak"], ("Data/A.pak", "Data/a.pak")),
            (["Maps/x.dat", "maps/y.dat"], ("Maps", "maps")),
            (["Sound", "sound/fx.wav"], ("Sound", "sound")),
            (["\u00c9t\u00e9.dat", "\u00e9t\u00e9.dat"], ("\u00c9t\u00e9.dat", "\u00e9t\u00e9.dat")),
        ]
        for files, (first, second) in cases:
            with self.subTest(files=files):
                shutil.rmtree(self.site.path)
                for rel in files:
                    self.site.write(rel, rel.encode())
                error = ("%s and %s: names that differ only in letter case are one file on Windows; "
                         "rename one of them" % (first, second))
                out = os.path.join(self.folder.path, "manifest-out.txt")
                code, _, err = self.manifest("-o", out)
                self.assertEqual((code, err), (1, "vorn-manifest: %s\n" % error))
                self.assertFalse(os.path.exists(out))
                # The dev server refuses to publish it; its launcher port still serves.
                p = subprocess.Popen([harness.tool("vorn-devserver"), "--listen", "127.0.0.1:0", "--http",
                                      "127.0.0.1:0", "--site", self.site.path], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, encoding="utf-8")
                try:
                    line = ""
                    while "update site" not in line:
                        line = p.stderr.readline()
                        self.assertNotEqual(line, "", "vorn-devserver ended")
                    self.assertEqual(line, "vorn-devserver: update site %s: %s\n" % (self.site.path, error))
                finally:
                    harness.stop_process(p)
                    p.stderr.close()

    def test_symbolic_links_follow_one_rule(self):
        # Links that stay inside the folder are published and served; links
        # that leave it are left out with a note, as the dev server never
        # serves them; a link back into its own folder would never end.
        outside = tempfile.mkdtemp(prefix="vorn-outside-")
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
        with open(os.path.join(outside, "secret.dat"), "wb") as f:
            f.write(b"not the operator's to publish\n")
        self.site.write("Data/real.dat", b"real data\n")
        self.site.write("Data/Sub/s.dat", b"sub data\n")
        links = {
            "Data/same.dat": "real.dat",  # beside its target
            "Data/up.dat": "../Data/real.dat",  # out and back in
            "Sound": "Data/Sub",  # a folder inside
            "Data/out.dat": os.path.join(outside, "secret.dat"),
            "Data/out2.dat": "../../" + os.path.basename(outside) + "/secret.dat",
            "Outside": outside,
            "Data/Sub/loop": "..",
            "Data/gone.dat": "missing.dat",
        }
        for rel, target in links.items():
            os.symlink(target, self.site.file(*rel.split("/")))
        if os.path.dirname(outside) != os.path.dirname(self.site.path):
            del links["Data/out2.dat"]
            os.remove(self.site.file("Data", "out2.dat"))
        code, paths, err = self.manifest()
        self.assertEqual(code, 0, err)
        want = {"Data/real.dat": b"real data\n", "Data/same.dat": b"real data\n", "Data/up.dat": b"real data\n",
                "Data/Sub/s.dat": b"sub data\n", "Sound/s.dat": b"sub data\n"}
        self.assertEqual(paths, sorted(want))
        leaves = "a symbolic link that leads out of the folder"
        notes = {"Data/out.dat": leaves, "Outside": leaves, "Data/Sub/loop": "a symbolic link back into a folder "
                 "that holds it", "Sound/loop": "a symbolic link back into a folder that holds it",
                 "Data/gone.dat": "a symbolic link to nothing"}
        if "Data/out2.dat" in links:
            notes["Data/out2.dat"] = leaves
        for rel, why in notes.items():
            self.assertIn(NOTE % (rel, why), err)
        log = self.patch_from_devserver(want)
        self.assertIn("vorn-devserver: Data/out.dat: not published: %s\n" % leaves, log)
        self.assertFalse(any("secret" in line for line in os.listdir(self.folder.path)))


if __name__ == "__main__":
    unittest.main()
