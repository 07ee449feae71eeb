"""What a publish that renames, copies or drops files costs a player (native
launcher, or the .exe under Wine), against a static site of the test's own
that counts the bytes it sends. A file whose bytes the last verified manifest
listed under another name is taken from the disk, copied or moved, and
checked like a download; nothing of it comes over the network. A file the
site no longer lists is removed after a run that completed, but only when
its bytes are still the listed ones: a player's edited or own file, a name
of the skip set, a run on the cached manifest, a failed run and an empty
manifest remove nothing."""
import hashlib
import os
import random
import shutil
import subprocess
import tempfile
import unittest

import harness
from test_chunked_update import RangeSite

MiB = 1 << 20
SAME = ": the same bytes were on disk"
TEST_KEY = os.path.join(harness.REPO, "tests", "keys", "test-only-manifest-key.pem")


def randbytes(n, seed):
    return random.Random(seed).randbytes(n)


class MovedAndRemovedTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.root = tempfile.mkdtemp(prefix="vorn-moved-site-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.site = RangeSite(self.root)
        self.addCleanup(self.site.stop)
        self.use_site()

    def use_site(self, url=None):
        self.folder.write("launcher.ini", harness.ini_text(url or self.site.url, server=False))

    def publish(self, files, hand_listed=(), serial=None):
        """Publishes `files` ({path: bytes}) with vorn-manifest, and lists the
        paths of `hand_listed` ({path: bytes}) too without serving them; with
        a `serial`, signed with the test key."""
        client = os.path.join(self.root, "downloads", "client")
        shutil.rmtree(os.path.join(self.root, "downloads"), ignore_errors=True)
        os.makedirs(client)
        for rel, data in files.items():
            path = os.path.join(client, *rel.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        manifest = os.path.join(client, "manifest.txt")
        signed = ["--sign", TEST_KEY, "--serial", str(serial)] if serial is not None else []
        subprocess.run([harness.tool("vorn-manifest"), "-q"] + signed + ["-o", manifest, client],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(manifest, "a", encoding="utf-8") as f:
            for rel, data in dict(hand_listed).items():
                f.write("%s\t%s\t%d\tsha256:%s\n" % (harness.xxh64_of(data), rel, len(data),
                                                      hashlib.sha256(data).hexdigest()))

    def update(self):
        self.site.sent.clear()
        self.site.requests.clear()
        r = self.run_launcher("-update", timeout=300, env={"VORN_RETRY_BASE_MS": "20"})
        return r, r.stdout.replace("\r\n", "\n").splitlines()

    def update_ok(self):
        r, lines = self.update()
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertEqual(harness.leftovers(self.folder.path), [])
        self.assertFalse(os.path.exists(self.folder.file(harness.PARTIAL_DIR)))
        return lines

    def notices(self, lines):
        """The lines of the run that are neither progress nor summary."""
        progress = ("  Checking for updates...", "  Downloading... ", "  Verifying...", "  Updated ",
                    "  Client is up to date")
        return [l for l in lines[1:-1] if not l.startswith(progress)]

    def exists(self, rel):
        return os.path.exists(self.folder.file(*rel.split("/")))

    def test_renamed_and_copied_files_come_from_disk(self):
        video, keep = randbytes(3 * MiB + 7, 1), randbytes(200000, 2)
        self.publish({"Vorn.bin": b"client", "Data/intro.avi": video, "Data/keep.dat": keep})
        self.update_ok()
        # The video moves and is copied once more; keep.dat stays and is copied.
        self.publish({"Vorn.bin": b"client", "Movies/intro.avi": video, "Movies/intro-copy.avi": video,
                      "Data/keep.dat": keep, "Data/keep-again.dat": keep})
        lines = self.update_ok()
        self.assertEqual(self.notices(lines), [
            "  Copied Data/keep.dat to Data/keep-again.dat" + SAME,
            "  Copied Data/intro.avi to Movies/intro-copy.avi" + SAME,
            "  Moved Data/intro.avi to Movies/intro.avi" + SAME,
        ])
        self.assertEqual(self.site.total(), 0, self.site.sent)
        for rel, data in (("Movies/intro.avi", video), ("Movies/intro-copy.avi", video), ("Data/keep.dat", keep),
                          ("Data/keep-again.dat", keep)):
            self.assertEqual(self.folder.read(rel), data, rel)
        self.assertFalse(self.exists("Data/intro.avi"))
        taken = 2 * len(video) + len(keep)
        self.assertEqual(lines[-1], "checked 5, updated 3, skipped 0 (%d bytes; 0 bytes transferred, 0 retries)" % taken)
        # The cache is the new list: the next run finds everything current.
        self.assertEqual(self.update_ok()[-2:], ["  Client is up to date", "checked 5, updated 0, skipped 0 (0 bytes)"])

    def test_only_the_listed_bytes_are_taken(self):
        video = randbytes(MiB + 3, 3)
        cases = [
            # (name, the old file as the player has it, the new name, taken from the disk)
            ("the old file edited", video[:1000] + b"X" + video[1001:], "Movies/intro.avi", False),
            ("the old file gone", None, "Movies/intro.avi", False),
            ("a new folder", video, "Movies/intro.avi", True),
            # One file where names ignore letter case: it stays and is current.
            ("another letter case", video, "data/INTRO.avi", harness.PLATFORM != "windows"),
        ]
        for name, old, new_name, taken in cases:
            with self.subTest(name):
                shutil.rmtree(self.folder.file("Data"), ignore_errors=True)
                shutil.rmtree(self.folder.file("data"), ignore_errors=True)
                shutil.rmtree(self.folder.file("Movies"), ignore_errors=True)
                self.publish({"Vorn.bin": b"client", "Data/intro.avi": video})
                self.update_ok()
                if old is None:
                    os.remove(self.folder.file("Data", "intro.avi"))
                else:
                    self.folder.write("Data/intro.avi", old)
                self.publish({"Vorn.bin": b"client", new_name: video})
                lines = self.update_ok()
                same_file = harness.PLATFORM == "windows" and new_name.lower() == "data/intro.avi"
                self.assertEqual(self.folder.read("Data/intro.avi" if same_file else new_name), video)
                if taken:
                    self.assertEqual(self.notices(lines), ["  Moved Data/intro.avi to %s%s" % (new_name, SAME)])
                    self.assertEqual(self.site.total(), 0)
                elif same_file:
                    self.assertEqual(lines[-2:], ["  Client is up to date",
                                                  "checked 2, updated 0, skipped 0 (0 bytes)"])
                else:
                    self.assertEqual(self.notices(lines), [])
                    self.assertEqual(self.site.total(), len(video))
                # The player's edited file is theirs: it stays.
                if old is not None and old != video:
                    self.assertEqual(self.folder.read("Data/intro.avi"), old)

    def test_removed_files_go_only_after_a_run_that_completed(self):
        old_pak, edited, keep = randbytes(300000, 4), randbytes(200000, 5), randbytes(1000, 6)
        settings = b"[Player]\nName = me\n"
        self.publish({"Vorn.bin": b"client 1", "Data/old.pak": old_pak, "Data/edited.pak": edited,
                      "Data/keep.dat": keep}, hand_listed={"Data/launcher.ini": settings})
        lines = self.update_ok()
        self.assertEqual(lines[-1], "checked 5, updated 4, skipped 1 (%d bytes)" % (
            8 + len(old_pak) + len(edited) + len(keep)))
        # The skip set's name holds the listed bytes; the player edits one file and adds one of their own.
        self.folder.write("Data/launcher.ini", settings)
        self.folder.write("Data/edited.pak", edited[:-1] + b"!")
        self.folder.write("Data/mine.dat", b"my own notes\n")
        kept = {"Data/edited.pak": edited[:-1] + b"!", "Data/mine.dat": b"my own notes\n",
                "Data/launcher.ini": settings, "Data/keep.dat": keep}

        def untouched():
            for rel, data in kept.items():
                self.assertEqual(self.folder.read(rel), data, rel)
            self.assertEqual(self.folder.read("Data/old.pak"), old_pak)

        with self.subTest("a run on the cached manifest"):
            self.publish({"Vorn.bin": b"client 2", "Data/keep.dat": keep})
            self.use_site("http://127.0.0.1:%d" % harness.free_port())
            r, lines = self.update()
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(lines[-2:], ["  1 file(s) differ, and the update server is unreachable",
                                          "checked 5, updated 0, skipped 1 (0 bytes)"])
            untouched()
            self.use_site()

        with self.subTest("a failed run"):
            self.publish({"Vorn.bin": b"client 2", "Data/keep.dat": keep}, hand_listed={"Data/new.dat": b"new"})
            r, lines = self.update()
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertIn("Data/new.dat", r.stderr)
            self.assertFalse([l for l in lines if l.startswith("  Removed ")], lines)
            untouched()

        with self.subTest("a manifest that lists nothing"):
            self.publish({})
            lines = self.update_ok()
            self.assertEqual(lines[-2:], ["  No client files published by this server",
                                          "checked 0, updated 0, skipped 0 (0 bytes)"])
            untouched()

        with self.subTest("a run that completed"):
            self.publish({"Vorn.bin": b"client 3", "Data/keep.dat": keep})
            lines = self.update_ok()
            self.assertEqual(lines[-4:], ["  Verifying...", "  Removed Data/old.pak: no longer published",
                                          "  Updated 1 file(s)", "checked 2, updated 1, skipped 0, removed 1 (8 bytes)"])
            self.assertEqual(self.notices(lines), ["  Removed Data/old.pak: no longer published"])
            self.assertFalse(self.exists("Data/old.pak"))
            for rel, data in kept.items():
                self.assertEqual(self.folder.read(rel), data, rel)

        with self.subTest("the next run"):
            self.assertEqual(self.update_ok()[-2:], ["  Client is up to date",
                                                     "checked 2, updated 0, skipped 0 (0 bytes)"])

        with self.subTest("removed in a run that finds everything current"):
            self.publish({"Vorn.bin": b"client 3"})
            lines = self.update_ok()
            self.assertEqual(lines[-3:], ["  Removed Data/keep.dat: no longer published", "  Client is up to date",
                                          "checked 1, updated 0, skipped 0, removed 1 (0 bytes)"])
            self.assertFalse(self.exists("Data/keep.dat"))

    def test_an_edited_file_never_leaves_its_name(self):
        """The player's edit of a file the publish moved elsewhere: killed at
        the moment that file leaves its name (if it ever does), the next run
        must still find the edit where it was, byte for byte."""
        pak = randbytes(96 * MiB, 11)
        edited = bytearray(pak)
        edited[1000:1010] = b"my edit..."
        edited = bytes(edited)
        self.publish({"Vorn.bin": b"client", "Data/old.pak": pak})
        self.update_ok()
        self.folder.write("Data/old.pak", edited)
        self.publish({"Vorn.bin": b"client", "Data/new.pak": pak})
        old = self.folder.file("Data", "old.pak")
        p = self.folder.popen(["-update"], env={"VORN_RETRY_BASE_MS": "20"}, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        left = False
        try:
            while p.poll() is None:
                if not os.path.exists(old):
                    p.kill()
                    left = True
                    break
        finally:
            p.kill()
            p.wait(60)
        r, lines = self.update()
        self.assertTrue(self.exists("Data/old.pak") and self.folder.read("Data/old.pak") == edited,
                        "the player's edit is lost (the run was killed as it left its name: %s)" % left)
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertEqual(self.folder.read("Data/new.pak"), pak)
        self.assertFalse([l for l in lines if "Data/old.pak" in l], lines)

    def test_only_a_list_this_launcher_saved_moves_or_removes(self):
        """A manifest.txt another tool wrote into the client folder, or one
        that came with a folder copied from elsewhere, is not the list the
        launcher verified that folder against: it removes and moves nothing."""
        save, shot = b"slot 1\n", randbytes(70000, 12)
        self.folder.write("Saves/slot1.sav", save)
        self.folder.write("Screenshots/shot0001.bmp", shot)
        subprocess.run([harness.tool("vorn-manifest"), "-q", "-o", self.folder.file("manifest.txt"), self.folder.path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        self.assertIn(b"Saves/slot1.sav", self.folder.read("manifest.txt"))
        self.publish({"Vorn.bin": b"client"})
        lines = self.update_ok()
        self.assertFalse([l for l in lines if l.startswith("  Removed ")], lines)
        self.assertEqual(self.folder.read("Saves/slot1.sav"), save)
        self.assertEqual(self.folder.read("Screenshots/shot0001.bmp"), shot)

        # A folder the launcher installed, copied with its list (and the
        # launcher's own record) to another place.
        old_pak, moved = randbytes(50000, 13), randbytes(60000, 14)
        self.publish({"Vorn.bin": b"client", "Data/old.pak": old_pak, "Data/moved.pak": moved})
        self.update_ok()
        copy = harness.ClientFolder(launcher=False)
        self.addCleanup(copy.cleanup)
        shutil.rmtree(copy.path)
        shutil.copytree(self.folder.path, copy.path)
        copy.exe = os.path.join(copy.path, harness.LAUNCHER_NAME)
        self.publish({"Vorn.bin": b"client", "Data/elsewhere.pak": moved})
        self.site.sent.clear()
        r = copy.run(["-update"], timeout=300)
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        self.assertNotIn("  Removed ", r.stdout)
        self.assertNotIn("  Moved ", r.stdout)
        self.assertEqual(copy.read("Data/old.pak"), old_pak)
        self.assertEqual(copy.read("Data/moved.pak"), moved)
        self.assertEqual(copy.read("Data/elsewhere.pak"), moved)
        self.assertEqual(self.site.total(), len(moved))
        # The folder it was copied from is the launcher's own work: there the same publish moves and removes.
        self.assertEqual(self.notices(self.update_ok()), ["  Moved Data/moved.pak to Data/elsewhere.pak" + SAME,
                                                          "  Removed Data/old.pak: no longer published"])
        # A folder an earlier version kept has no record: a run that finds it
        # current against the very list on disk records that list as it stands.
        os.remove(self.folder.file(harness.STATE_FILE))
        self.assertEqual(self.update_ok()[-2:], ["  Client is up to date", "checked 2, updated 0, skipped 0 (0 bytes)"])
        # And the copy, once verified here, is the launcher's too.
        self.publish({"Vorn.bin": b"client"})
        for folder in (self.folder, copy):
            r = folder.run(["-update"], timeout=300)
            self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
            self.assertIn("  Removed Data/elsewhere.pak: no longer published", r.stdout)

    @unittest.skipUnless(harness.PLATFORM == "windows", "the read-only attribute is a Windows matter")
    def test_a_read_only_file_no_longer_published_goes_too(self):
        # Windows refuses to delete a read-only file; the run takes the
        # attribute away first. A second name of the file outside the folder
        # shows it (Wine, as root, deletes it either way).
        self.publish({"Vorn.bin": b"client 1", "Data/old.dat": randbytes(5000, 7)})
        self.update_ok()
        path = self.folder.file("Data", "old.dat")
        harness.set_read_only(path)
        self.assertTrue(harness.read_only(path))
        outside = self.folder.path + ".old.dat"
        os.link(path, outside)
        self.addCleanup(os.remove, outside)
        self.publish({"Vorn.bin": b"client 1"})
        lines = self.update_ok()
        self.assertIn("  Removed Data/old.dat: no longer published", lines)
        self.assertFalse(self.exists("Data/old.dat"))
        self.assertTrue(os.stat(outside).st_mode & 0o200, "the removed file kept its read-only attribute")

    def test_keyed_launcher_removes_only_on_a_signed_list(self):
        """A launcher with a manifest key removes on the word of a list whose
        signature verified, never on one it refused (its verified cache then
        carries the run)."""
        shutil.copy2(os.path.join(harness.BUILD, "testkey", harness.LAUNCHER_NAME), self.folder.exe)
        old_pak = randbytes(100000, 7)
        self.publish({"Vorn.bin": b"client", "Data/old.pak": old_pak}, serial=1)
        self.update_ok()
        sig = os.path.join(self.root, "downloads", "client", "manifest.txt.sig")
        with open(sig, "rb") as f:
            first_sig = f.read()

        self.publish({"Vorn.bin": b"client"}, serial=2)
        with open(sig, "wb") as f:
            f.write(first_sig)  # the signature of another list
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("the signature does not match (the verified copy on disk was used)", r.stderr)
        self.assertEqual(lines[-2:], ["  Verified against the manifest on disk (the update server refused the manifest)",
                                      "checked 2, updated 0, skipped 0 (0 bytes)"])
        self.assertEqual(self.folder.read("Data/old.pak"), old_pak)

        self.publish({"Vorn.bin": b"client"}, serial=3)
        lines = self.update_ok()
        self.assertEqual(lines[-3:], ["  Removed Data/old.pak: no longer published", "  Client is up to date",
                                      "checked 1, updated 0, skipped 0, removed 1 (0 bytes)"])
        self.assertFalse(self.exists("Data/old.pak"))


if __name__ == "__main__":
    unittest.main()
