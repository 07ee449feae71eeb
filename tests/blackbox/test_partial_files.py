"""Where -update of the real launcher (native, or the .exe under Wine) keeps
its partial downloads: in a folder of its own, "_partial" in the client
folder, which no manifest path can name. Files listed under the names that
partial files and their labels once had ("a.bin.part", "a.bin.part.info")
are client files like any other; the player's own files that merely look
like partial downloads stay; what an earlier version left beside its files
goes only where its label proves it; and a broken download of the launcher's
own program is resumed by the next run, after a client update in between.
"""
import os
import subprocess

import harness
from harness import LAUNCHER_NAME, PARTIAL_DIR
from test_hostile_update import PREFIX, run_measured, test_file_bytes

SIZE = 20000


class PartialFilesTest(harness.SiteTest):

    def update(self, base):
        self.folder.write("launcher.ini", harness.ini_text(self.site.url + base, server=False))
        code, out, err, _ = run_measured(self.folder, ["-update"])
        return code, out.splitlines(), err

    @staticmethod
    def served(rels):
        """The site's files "ok/<size>/<name>" of `rels`: {rel: content}."""
        return {rel: test_file_bytes(rel.rsplit("/", 1)[1], int(rel.split("/")[1])) for rel in rels}

    @staticmethod
    def manifest(files, extra=""):
        text = "".join("%s\t%s\t%d\n" % (harness.xxh64_of(data), rel, len(data)) for rel, data in files.items())
        return "/m/" + (text + extra).encode().hex()

    def test_files_named_like_partial_files(self):
        stem = "ok/%d/%s.bin" % (SIZE, self.unique("a"))
        files = self.served([stem, stem + ".part", stem + ".part.info"])
        # Lines naming the launcher's own folder, in any letter case, are no entries
        # (the site answers them with 404, which would end the run).
        evil = "".join("%s\t%s\t%d\n" % (harness.xxh64_of(files[stem]), path, SIZE)
                       for path in (harness.partial(stem), "_Partial/x.dat", "./_PARTIAL/y.dat"))
        base = self.manifest(files, evil)
        # (files present and current before the first run)
        for current in ((), (stem + ".part", stem + ".part.info")):
            for rel in files:
                self.folder.write(rel, files[rel] if rel in current else b"old")
            fetched = len(files) - len(current)
            for run, last in ((1, ["  Updated %d file(s)" % fetched, "checked 3, updated %d, skipped 0 (%d bytes)"
                                   % (fetched, fetched * SIZE)]),
                              (2, ["  Client is up to date", "checked 3, updated 0, skipped 0 (0 bytes)"])):
                with self.subTest(current=current, run=run):
                    code, lines, err = self.update(base)
                    self.assertEqual((code, err), (0, ""), lines)
                    self.assertEqual(lines[-2:], last)
                    for rel, data in files.items():
                        self.assertTrue(os.path.exists(self.folder.file(rel)), "%s is gone" % rel)
                        self.assertTrue(self.folder.read(rel) == data, "%s does not hold its own bytes" % rel)
                    self.assertEqual([f for f in harness.leftovers(self.folder.path) if f not in files], [])
                    # An empty folder of partial files is not left behind.
                    self.assertFalse(os.path.exists(self.folder.file(PARTIAL_DIR)))

    def test_only_provable_leftovers_are_removed(self):
        rel = "ok/%d/%s" % (SIZE, self.unique("c"))
        files = self.served([rel])
        self.folder.write(rel, files[rel])  # current: the run finds nothing to do
        label = lambda data: ("%s\t%d\n" % (harness.xxh64_of(data), len(data))).encode()
        old = test_file_bytes("old", SIZE)
        stays = {
            # The player's own files that merely end like partial downloads and their labels.
            "mods/readme.part.info": b"how to install the mod\n",
            "mods/story.part": b"chapter one\n",
            "mods/story.part.info": b"chapter one, continued\n",
            "notes.part": b"the player's notes\n",
            # In the launcher's own folder, a label that does not read as one proves nothing.
            PARTIAL_DIR + "/0123456789abcdef.part": old[:100],
            PARTIAL_DIR + "/0123456789abcdef.part.info": b"not a label\n",
        }
        goes = {
            # Left by an earlier version beside its file, with a label that proves it.
            "Data/old.dat.part": old[:100],
            "Data/old.dat.part.info": label(old),
            "Data/gone.dat.part.info": label(old),
            LAUNCHER_NAME + ".new.part": old[:100],
            LAUNCHER_NAME + ".new.part.info": label(old),
            # The launcher's own, of a file this run found current.
            harness.partial(rel): files[rel][:100],
            harness.partial(rel) + ".info": label(files[rel]),
        }
        for name, data in list(stays.items()) + list(goes.items()):
            self.folder.write(name, data)
        code, lines, err = self.update(self.manifest(files))
        self.assertEqual((code, err), (0, ""), lines)
        self.assertEqual(lines[-2:], ["  Client is up to date", "checked 1, updated 0, skipped 0 (0 bytes)"])
        for name, data in stays.items():
            self.assertTrue(os.path.exists(self.folder.file(name)), "%s was deleted" % name)
            self.assertEqual(self.folder.read(name), data, name)
        for name in goes:
            self.assertFalse(os.path.exists(self.folder.file(name)), "%s stayed" % name)

    def test_publisher_leaves_the_partial_files_out(self):
        # An operator who ran the launcher in the folder they publish.
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        site.write("Vorn.bin", b"client")
        site.write("Vorn.bin.part.info", b"a client file of that name")
        site.write(PARTIAL_DIR + "/0123456789abcdef.part", b"cli")
        site.write(PARTIAL_DIR + "/0123456789abcdef.part.info", b"0123456789abcdef\t6\n")
        r = subprocess.run([harness.tool("vorn-manifest"), site.path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, encoding="utf-8", check=True)
        self.assertEqual([line.split("\t")[1] for line in r.stdout.splitlines()], ["Vorn.bin", "Vorn.bin.part.info"])
        for name in ("0123456789abcdef.part", "0123456789abcdef.part.info"):
            self.assertIn("%s/%s: not published: left by a launcher run" % (PARTIAL_DIR, name), r.stderr)

    def test_launcher_download_resumes_in_the_next_run(self):
        # The site publishes the launcher (any bytes: the program check comes
        # after the download) and no client files. Every try of the first run
        # breaks at 60 %; the client update that follows must leave the part.
        name = self.unique("launcher")
        size = 300000
        base = "/self/" + ("f+cut4+at60/%d/%s" % (size, name)).encode().hex()
        with open(self.folder.exe, "rb") as f:
            program = f.read()
        nothing = ["  No client files published by this server", "checked 0, updated 0, skipped 0 (0 bytes)"]
        code, lines, err = self.update(base)
        self.assertEqual(code, 0, err)
        self.assertTrue(err.startswith(PREFIX + "launcher update: write launcher/%s: " % LAUNCHER_NAME), err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertEqual(lines[-2:], nothing)
        part = "%s/%s.new.part" % (PARTIAL_DIR, LAUNCHER_NAME)
        self.assertEqual(harness.leftovers(self.folder.path), [part])
        kept = len(self.folder.read(part))
        self.assertEqual(kept, size * 60 // 100)
        before = self.sent(name)

        # The next run fetches only the rest, then refuses what is no program.
        code, lines, err = self.update(base)
        self.assertEqual(code, 0, err)
        self.assertEqual(err, PREFIX + "launcher update: the published %s is not a program for this system\n"
                         % LAUNCHER_NAME)
        self.assertEqual(lines[-2:], nothing)
        self.assertEqual(self.sent(name) - before, size - kept)
        self.assertEqual(harness.leftovers(self.folder.path), [])
        with open(self.folder.exe, "rb") as f:
            self.assertEqual(f.read(), program)


if __name__ == "__main__":
    import unittest
    unittest.main()
