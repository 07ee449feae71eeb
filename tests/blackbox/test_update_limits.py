"""The limits of one update run, seen from outside: a chunked build that
copies most of a large file from its old version stops at the run's deadline
(VORN_UPDATE_DEADLINE_MS shortens it) between two copied blocks, keeping what
it verified for the next run; and a run whose files do not fit on the client
folder's volume stops before its first download with one line
(VORN_UPDATE_FREE_BYTES makes the volume look smaller than it is).
"""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import PREFIX
from test_chunked_update import RangeSite

MiB = 1 << 20
NAME = "Data/big.pak"
# Large enough that copying it from the old version takes seconds on either build.
BIG = 1024 * MiB


def write_random(paths, size, tail=None):
    """Writes the same `size` random bytes to every path in `paths`, in
    pieces; `tail`, when given, replaces the last bytes of the last path."""
    files = [open(p, "wb") for p in paths]
    try:
        for at in range(0, size, 16 * MiB):
            piece = os.urandom(min(16 * MiB, size - at))
            for f in files:
                f.write(piece)
        if tail:
            files[-1].seek(size - len(tail))
            files[-1].write(tail)
    finally:
        for f in files:
            f.close()


class DeadlineTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.root = tempfile.mkdtemp(prefix="vorn-limits-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.client = os.path.join(self.root, "downloads", "client")

    def publish(self):
        subprocess.run([harness.tool("vorn-manifest"), "-q", "-o", os.path.join(self.client, "manifest.txt"),
                        self.client], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def run_with_deadline(self, ms):
        start = time.monotonic()
        p = self.folder.popen(["-update"], env={"VORN_UPDATE_DEADLINE_MS": str(ms), "VORN_RETRY_BASE_MS": "20"},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              encoding="utf-8", errors="replace")
        try:
            out, err = p.communicate(timeout=300)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail("the run with a deadline of %d ms still runs after 300 s" % ms)
        return p.returncode, out, err, time.monotonic() - start

    def test_copy_from_the_old_file_ends_at_the_deadline(self):
        """1 GiB whose last 100 bytes changed: nearly all of it is copied
        from the old file. A deadline that falls in the copy ends the run
        there (the old launcher went on copying to the end first); the next
        run goes on from what was copied."""
        os.makedirs(os.path.join(self.client, "Data"))
        os.makedirs(self.folder.file("Data"))
        write_random([self.folder.file(*NAME.split("/")), os.path.join(self.client, *NAME.split("/"))], BIG,
                     tail=b"\xa5" * 100)
        self.publish()
        site = RangeSite(self.root)
        self.addCleanup(site.stop)
        self.folder.write("launcher.ini", harness.ini_text(site.url, server=False))
        part = self.folder.file(*harness.partial(NAME).split("/"))
        local = self.folder.file(*NAME.split("/"))
        with open(local, "rb") as f:
            f.seek(BIG - 100)
            old_tail = f.read()

        # Planning (the index, chunking the old file) takes a while of its
        # own: the deadline grows until it falls after it, in the copy.
        # On a quick disk the copy is short: a deadline past it halves the
        # step back (each try from no partial file) until one falls inside.
        early, late, deadline, copied = 0, 0, 1500, 0
        for _ in range(18):
            shutil.rmtree(os.path.dirname(part), ignore_errors=True)
            code, out, err, took = self.run_with_deadline(deadline)
            if code == 0:
                # The whole run fitted: the old version (which differs only in
                # its tail) goes back, and an earlier deadline is tried.
                with open(local, "r+b") as f:
                    f.seek(BIG - 100)
                    f.write(old_tail)
                late = deadline
                deadline = (early + late) // 2
                continue
            copied = os.path.getsize(part) if os.path.exists(part) else 0
            if 0 < copied < BIG - 16 * MiB:
                break
            if copied:
                late = deadline
            else:
                early = deadline
            deadline = (early + late) // 2 if late else int(deadline * 1.3)
        self.assertGreater(copied, 0, "no deadline fell in the copy")
        print("deadline %.1f s: the run ended after %.1f s with %d MiB of %d copied" %
              (deadline / 1000, took, copied >> 20, BIG >> 20))
        # The copy stopped where the deadline fell, far from the file's end.
        self.assertLess(copied, BIG - 16 * MiB, "the copy went on to the end after the deadline")
        self.assertEqual(code, 1, out)
        self.assertRegex(err, r"^%s(download %s: )?context deadline exceeded\n$" % (PREFIX, NAME))
        self.assertLess(took, deadline / 1000 + (4 if harness.PLATFORM == "windows" else 2))
        with open(self.folder.file(*NAME.split("/")), "rb") as f:
            f.seek(BIG - 100)
            self.assertNotEqual(f.read(), b"\xa5" * 100, "the old file was replaced")

        # The next run keeps the copied part and finishes the file.
        r = self.run_launcher("-update", timeout=300, env={"VORN_RETRY_BASE_MS": "20"})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(self.folder.file(*NAME.split("/")), "rb") as f:
            f.seek(BIG - 100)
            self.assertEqual(f.read(), b"\xa5" * 100)
        self.assertEqual(harness.xxh64_of_file(self.folder.file(*NAME.split("/"))),
                         harness.xxh64_of_file(os.path.join(self.client, *NAME.split("/"))))
        self.assertEqual(harness.leftovers(self.folder.path), [])


class FreeSpaceTest(harness.LauncherTest):
    """VORN_UPDATE_FREE_BYTES stands for a small disk: the launcher takes the
    smaller of it and what the volume really has free."""

    FILES = {"Data/a.dat": 3 * MiB, "Data/b.dat": MiB, "c.txt": 11}

    def setUp(self):
        super().setUp()
        self.root = tempfile.mkdtemp(prefix="vorn-limits-")
        self.addCleanup(shutil.rmtree, self.root, True)
        client = os.path.join(self.root, "downloads", "client")
        self.data = {}
        for rel, size in self.FILES.items():
            path = os.path.join(client, *rel.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            self.data[rel] = os.urandom(size)
            with open(path, "wb") as f:
                f.write(self.data[rel])
        subprocess.run([harness.tool("vorn-manifest"), "-q", "-o", os.path.join(client, "manifest.txt"), client],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        self.site = RangeSite(self.root)
        self.addCleanup(self.site.stop)
        self.folder.write("launcher.ini", harness.ini_text(self.site.url, server=False))
        # Old versions of two files, and none of the third.
        self.folder.write("Data/a.dat", b"old a")
        self.folder.write("Data/b.dat", b"old b")

    def where(self):
        real = os.path.realpath(self.folder.path)
        return "Z:" + real.replace("/", "\\") if harness.PLATFORM == "windows" else real

    def update(self, free):
        self.site.requests.clear()
        return self.run_launcher("-update", timeout=120, env={"VORN_UPDATE_FREE_BYTES": str(free),
                                                             "VORN_RETRY_BASE_MS": "20"})

    def test_a_run_that_does_not_fit_stops_before_downloading(self):
        part = self.folder.file(*harness.partial("Data/a.dat").split("/"))
        cases = [
            # (name, bytes of a's partial file already there, free bytes, the two figures or None: it fits)
            ("everything to fetch", 0, MiB, ("4.2 MB", "1.0 MB")),
            ("nothing free", 0, 0, ("4.2 MB", "0.0 MB")),
            ("one byte short", 0, 4 * MiB + 10, ("4.2 MB", "4.1 MB")),
            # What a partial file holds is already on the disk.
            ("a partial file counts", 2 * MiB, 2 * MiB, ("2.1 MB", "2.0 MB")),
            ("exactly enough", 2 * MiB, 2 * MiB + 11, None),
        ]
        for name, held, free, figures in cases:
            with self.subTest(name):
                if held:
                    os.makedirs(os.path.dirname(part), exist_ok=True)
                    with open(part, "wb") as f:
                        f.write(self.data["Data/a.dat"][:held])
                r = self.update(free)
                asked = [p for p, _ in self.site.requests if not p.endswith("/manifest.txt")]
                if figures is None:
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertEqual(r.stderr, "")
                    for rel, data in self.data.items():
                        self.assertEqual(self.folder.read(rel), data, rel)
                    continue
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stderr, PREFIX + "not enough free space on %s: the update needs %s, %s is free\n" %
                                 ((self.where(),) + figures))
                self.assertEqual(asked, [], "files were asked for")
                self.assertEqual((self.folder.read("Data/a.dat"), self.folder.read("Data/b.dat")),
                                 (b"old a", b"old b"))
                self.assertFalse(os.path.exists(self.folder.file("c.txt")))
                self.assertEqual(os.path.getsize(part) if os.path.exists(part) else 0, held)


if __name__ == "__main__":
    unittest.main()
