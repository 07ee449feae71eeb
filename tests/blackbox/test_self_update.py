"""The launcher updating itself (native, or the .exe under Wine swapping
itself while it runs) from vorn-devserver's /downloads/launcher/: a second
build that differs only in its version string is published, one -update puts
it in place and the next start runs it. A wrong digest, an oversized file, a
file that is no program, a library (a DLL, a shared object), a program of the
other platform and a site that breaks off leave the running program
untouched, with one warning line, and the client update goes on.
"""
import os
import shutil
import struct
import subprocess

import harness
from harness import BUILD, LAUNCHER_NAME, PLATFORM, PREFIX
from test_update import Site

UPDATED = "launcher updated to the published version; it takes effect at the next start"


def second_build(path):
    """revevuveduvo-next: the launcher built with the version 0.2.9, in
    nothing else different."""
    shutil.copy2(os.path.join(BUILD, "bin", "revevuveduvo-next" + (".exe" if PLATFORM == "windows" else "")), path)


def serve_next_build(test):
    """vorn-devserver publishing one client file and revevuveduvo-next as the
    launcher, until `test` ends; returns the running Site."""
    layout = harness.ClientFolder(launcher=False)
    test.addCleanup(layout.cleanup)
    layout.write("client/Data/a.dat", b"client data\n")
    os.makedirs(layout.file("launcher"))
    second_build(layout.file("launcher", LAUNCHER_NAME))
    server = Site(layout.file("client"))
    test.addCleanup(server.stop)
    return server


def libraries():
    """(what, bytes) of files of this platform that are no program: a real
    library, and the next build with its header saying library."""
    with open(os.path.join(BUILD, "bin", "revevuveduvo-next" + (".exe" if PLATFORM == "windows" else "")), "rb") as f:
        program = bytearray(f.read())
    out = []
    if PLATFORM == "windows":
        with open(os.path.join(BUILD, "bin", "vorn-marker.dll"), "rb") as f:
            out.append(("a DLL", f.read()))
        pe = struct.unpack_from("<I", program, 0x3c)[0]
        dll = bytearray(program)
        struct.pack_into("<H", dll, pe + 22, struct.unpack_from("<H", program, pe + 22)[0] | 0x2000)
        out.append(("the next build marked as a DLL", bytes(dll)))
        efi = bytearray(program)
        struct.pack_into("<H", efi, pe + 24 + 68, 10)
        out.append(("the next build marked as an EFI application", bytes(efi)))
    else:
        # A library the launcher itself links, as the system installed it.
        ldd = subprocess.run(["ldd", harness.launcher_build()], stdout=subprocess.PIPE, encoding="utf-8").stdout
        lib = next(line.split()[2] for line in ldd.splitlines() if "libcurl" in line)
        with open(lib, "rb") as f:
            out.append(("a shared library (%s)" % os.path.basename(lib), f.read()))
        phoff, = struct.unpack_from("<Q", program, 32)
        size, count = struct.unpack_from("<HH", program, 54)
        for i in range(count):
            if struct.unpack_from("<I", program, phoff + i * size)[0] == 3:  # the program interpreter
                struct.pack_into("<I", program, phoff + i * size, 0)
        out.append(("the next build without its program interpreter", bytes(program)))
    return out


def other_platform():
    """A launcher program of the other platform, when it was built."""
    other = "linux" if PLATFORM == "windows" else "windows"
    name = "revevuveduvo" if other == "linux" else "revevuveduvo.exe"
    path = os.path.join(harness.DIST, other, name)
    return path if os.path.exists(path) else None


class SelfUpdateTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.site = harness.ClientFolder(launcher=False)
        self.addCleanup(self.site.cleanup)
        self.site.write("client/Data/a.dat", b"client data\n")
        os.makedirs(self.site.file("launcher"))

    def serve(self):
        s = Site(self.site.file("client"))
        self.addCleanup(s.stop)
        self.folder.write("launcher.ini", harness.ini_text(s.url, server=False))
        return s

    def program(self):
        with open(self.folder.exe, "rb") as f:
            return f.read()

    def update(self):
        r = self.run_launcher("-update", timeout=180, env={"VORN_RETRY_BASE_MS": "20"})
        return r, r.stdout.splitlines()

    def version(self):
        r = self.run_launcher("-version")
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.split()[1]

    def test_published_launcher_is_swapped_in(self):
        second_build(self.site.file("launcher", LAUNCHER_NAME))
        self.serve()
        self.assertEqual(self.version(), "0.2.0")
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertIn(UPDATED, lines)
        # The client update went on in the same run.
        self.assertEqual(lines[-1], "checked 1, updated 1, skipped 0 (12 bytes)")
        self.assertEqual(self.program(), self.site.read("launcher/" + LAUNCHER_NAME))
        # The next start runs the new build and clears what the swap left.
        self.assertEqual(self.version(), "0.2.9")
        self.assertFalse(os.path.exists(self.folder.exe + ".old"))
        self.assertFalse(os.path.exists(self.folder.exe + ".new"))
        # Current now: nothing to do, nothing shown.
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(UPDATED, lines)
        self.assertEqual(self.version(), "0.2.9")

    def test_two_launchers_at_once(self):
        # A second launcher started while the first one swaps: each clears
        # the other's leftovers at its start, and whatever the order, the
        # program in place is a whole build that starts. One that starts while
        # the other holds the folder ends at once with the one line and
        # touches nothing (test_folder_lock.py); at least one run updates.
        second_build(self.site.file("launcher", LAUNCHER_NAME))
        self.serve()
        self.folder.write("Data/a.dat", b"client data\n")
        env = {"VORN_RETRY_BASE_MS": "20"}
        runs = [self.folder.popen(["-update"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  encoding="utf-8", errors="replace")
                for _ in range(2)]
        done = 0
        for p in runs:
            out, err = p.communicate(timeout=180)
            if p.returncode == 0:
                done += 1
                self.assertEqual(out.splitlines()[-1], "checked 1, updated 0, skipped 0 (0 bytes)", err)
            else:
                self.assertEqual(p.returncode, 1, err)
                self.assertEqual(out, "")
                self.assertRegex(err, r"^%sanother launcher is updating [^\n]+\n$" % PREFIX)
        self.assertGreaterEqual(done, 1)
        self.assertIn(self.version(), ("0.2.0", "0.2.9"))
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.version(), "0.2.9")

    def test_bad_launchers_leave_the_program_untouched(self):
        text = b"#!/bin/sh\necho not a launcher\n"
        cases = [
            # (what, the published file's bytes, manifest line or None for the real one, warning prefix)
            ("wrong digest", None, "0123456789abcdef\t{name}\t{size}\n",
             "launcher update: verification failed for launcher/{name} (expected 0123456789abcdef, got "),
            ("oversized", None, "0123456789abcdef\t{name}\t67108865\n",
             "launcher update: {name} is listed at 67108865 bytes; a launcher may have at most 67108864"),
            ("not a program", text, None, "launcher update: the published {name} is not a program for this system"),
            ("longer than listed", None, "{digest}\t{name}\t{short}\n",
             "launcher update: download launcher/{name}: the server sent more than the {short} bytes listed"),
        ]
        for what, data in libraries():
            cases.append((what, data, None, "launcher update: the published {name} is not a program for this system"))
        other = other_platform()
        if other:
            with open(other, "rb") as f:
                cases.append(("the other platform's program", f.read(), None,
                              "launcher update: the published {name} is not a program for this system"))
        before = self.program()
        for what, data, line, warning in cases:
            with self.subTest(what):
                published = self.site.file("launcher", LAUNCHER_NAME)
                if data is None:
                    second_build(published)
                else:
                    with open(published, "wb") as f:
                        f.write(data)
                size = os.path.getsize(published)
                manifest = self.site.file("launcher", "manifest.txt")
                if line:
                    with open(manifest, "w") as f:
                        f.write(line.format(name=LAUNCHER_NAME, size=size, short=size - 1,
                                            digest=harness.xxh64_of_file(published)))
                elif os.path.exists(manifest):
                    os.remove(manifest)
                self.serve()
                r, lines = self.update()
                self.assertEqual(r.returncode, 0, r.stderr)
                want = PREFIX + warning.format(name=LAUNCHER_NAME, short=size - 1)
                self.assertTrue(r.stderr.startswith(want), r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertNotIn(UPDATED, lines)
                self.assertTrue(lines[-1].startswith("checked 1, "), lines)
                self.assertEqual(self.program(), before)
                self.assertEqual(self.version(), "0.2.0")
                self.assertEqual(harness.leftovers(self.folder.path), [])
                for left in (".new", ".old", ".new.part.info"):
                    self.assertFalse(os.path.exists(self.folder.exe + left), left)
                self.assertFalse(os.path.exists(self.folder.file(harness.PARTIAL_DIR)))

    def test_unreachable_site_is_one_warning(self):
        port = harness.free_port()
        self.folder.write("launcher.ini", harness.ini_text("http://127.0.0.1:%d" % port, server=False))
        before = self.program()
        r, lines = self.update()
        self.assertEqual(r.returncode, 1)
        err = r.stderr.splitlines()
        self.assertEqual(len(err), 2, r.stderr)
        self.assertTrue(err[0].startswith(PREFIX + "launcher update: GET http://127.0.0.1:%d/downloads/launcher/"
                                                   "manifest.txt: " % port), err[0])
        self.assertTrue(err[1].startswith(PREFIX + "cannot reach the update server at "), err[1])
        self.assertEqual(self.program(), before)

    def test_launcher_folder_that_cannot_take_the_new_program(self):
        # The tests run as root, which write-protection does not stop: a
        # folder where "<name>.new" must go stands in for a folder the player
        # cannot write. One warning; the client update goes on.
        second_build(self.site.file("launcher", LAUNCHER_NAME))
        self.serve()
        os.makedirs(self.folder.file(LAUNCHER_NAME + ".new", "in the way"))
        before = self.program()
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stderr.startswith(PREFIX + "launcher update: "), r.stderr)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertNotIn(UPDATED, lines)
        self.assertEqual(lines[-1], "checked 1, updated 1, skipped 0 (12 bytes)")
        self.assertEqual(self.program(), before)
        self.assertEqual(self.version(), "0.2.0")


if __name__ == "__main__":
    import unittest
    unittest.main()
