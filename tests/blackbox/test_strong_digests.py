"""Every installed byte under the operator's signature, native and the .exe
under Wine: a file or a launcher program forged to the listed XXH64 and size
(harness.forge_xxh64: XXH64 is no defence against whoever picks the bytes) is
refused by its SHA-256 and never put in place; a keyed launcher refuses, with
the exact text, a signed list that lacks a SHA-256 on a line, says nothing or
the wrong thing about which list it is, has no serial or a malformed one, or
is older than one it already used (client list and launcher list), and keeps
its newer verified cache; a launcher without a key checks a SHA-256 that is
listed, ignores a malformed one and still updates from three-field lists."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import time

import harness
from harness import LAUNCHER_NAME, PLATFORM, PREFIX, STALE
from test_signed_update import KEYED_LAUNCHER, LIST_NOT_SIGNED, NOT_SIGNED, TEST_KEY, _StaticSite, publish, snapshot
import test_self_update

OLDER = PREFIX + "the update site's manifest is older than one this launcher has already used "
# What a keyed launcher keeps of the lists it used, beside the files it installs.
SERIAL_FILES = ("manifest.txt.serial", "launcher-manifest.txt.serial")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def listing(folder, serial, launcher=False):
    """The list vorn-manifest makes of `folder` with `serial`, unsigned: its
    serial and kind lines, then a line per file with its SHA-256."""
    args = [harness.tool("vorn-manifest"), "-q", "--serial", str(serial), folder]
    if launcher:
        args.insert(1, "--launcher")
    return subprocess.run(args, stdout=subprocess.PIPE, check=True).stdout


def sign_with_openssl(folder, text):
    """Writes `text` as folder/manifest.txt and its signature by the test key,
    made by openssl as an operator with other tools would."""
    with open(os.path.join(folder, "manifest.txt"), "wb") as f:
        f.write(text)
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", TEST_KEY], input=text, stdout=subprocess.PIPE,
                         check=True).stdout
    sig = subprocess.run(["openssl", "base64", "-A"], input=der, stdout=subprocess.PIPE, check=True).stdout
    with open(os.path.join(folder, "manifest.txt.sig"), "wb") as f:
        f.write(sig + b"\n")


def installed(root):
    """snapshot() without the serials the launcher remembers and its record
    of the folder: the files a run installed."""
    notes = SERIAL_FILES + (harness.STATE_FILE,)
    return {k: v for k, v in snapshot(root).items() if os.path.basename(k) not in notes}


def static_site(test, client, launcher=None):
    """A static web server on loopback publishing the folders `client` (and
    `launcher`) as they are at each request, until `test` ends."""
    root = tempfile.mkdtemp(prefix="vorn-bb-site-")
    test.addCleanup(shutil.rmtree, root, True)
    os.makedirs(os.path.join(root, "downloads"))
    os.symlink(client, os.path.join(root, "downloads", "client"))
    if launcher:
        os.symlink(launcher, os.path.join(root, "downloads", "launcher"))
    s = _StaticSite(root)
    test.addCleanup(s.stop)
    return s


def plain_launcher_in(test):
    """A client folder holding the launcher built without a key."""
    folder = harness.ClientFolder()
    test.addCleanup(folder.cleanup)
    return folder


class KeyedLauncherTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.assertTrue(os.path.exists(KEYED_LAUNCHER), "build the revevuveduvo_testkey target: " + KEYED_LAUNCHER)
        shutil.copy2(KEYED_LAUNCHER, self.folder.exe)
        self.site = harness.ClientFolder(launcher=False)
        self.addCleanup(self.site.cleanup)
        self.genuine = os.urandom(100000)
        self.site.write("Vorn.bin", self.genuine)
        self.site.write("Data/a.dat", b"map data\n")

    def serve(self, client=None, launcher=None):
        s = static_site(self, client or self.site.path, launcher)
        self.folder.write("launcher.ini", harness.ini_text(s.url, server=False))
        return s

    def update(self, folder=None):
        r = (folder or self.folder).run(["-update"], timeout=180, env={"VORN_RETRY_BASE_MS": "20"})
        r.stderr = r.stderr.replace("\r\n", "\n")
        return r, r.stdout.splitlines()

    def test_forged_client_file_is_refused(self):
        publish(self.site.path)
        forged = harness.forge_xxh64(self.genuine, b"bytes the operator never published\n")
        # The forgery passes every check but the SHA-256.
        self.assertEqual(len(forged), len(self.genuine))
        self.assertEqual(harness.xxh64_of(forged), harness.xxh64_of(self.genuine))
        self.site.write("Vorn.bin", forged)
        self.folder.write("Vorn.bin", b"old client")
        self.folder.write("Data/a.dat", b"map data\n")
        self.serve()
        before = installed(self.folder.path)
        r, lines = self.update()
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual(r.stderr, PREFIX + "verification failed for Vorn.bin (expected %s, got %s)%s\n" %
                         (sha256(self.genuine), sha256(forged), STALE))
        # Tried once more, as a stale copy at a cache deserves, and never put in place.
        self.assertEqual([l for l in lines if l.startswith("  Retrying ")],
                         ["  Retrying Vorn.bin in 0 s: the file did not match its digest"])
        self.assertEqual(installed(self.folder.path), before)
        self.assertEqual(harness.leftovers(self.folder.path), [])
        self.assertFalse(os.path.exists(self.folder.file("manifest.txt")))

        # The genuine file again: installed.
        self.site.write("Vorn.bin", self.genuine)
        r, lines = self.update()
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.folder.read("Vorn.bin"), self.genuine)

    def test_forged_launcher_is_refused(self):
        layout = harness.ClientFolder(launcher=False)
        self.addCleanup(layout.cleanup)
        layout.write("client/Data/a.dat", b"map data\n")
        publish(layout.file("client"))
        os.makedirs(layout.file("launcher"))
        published = layout.file("launcher", LAUNCHER_NAME)
        test_self_update.second_build(published)
        subprocess.run([harness.tool("vorn-manifest"), "-q", "--launcher", "--sign", TEST_KEY, "-o",
                        layout.file("launcher", "manifest.txt"), layout.file("launcher")], check=True,
                       stderr=subprocess.DEVNULL)
        with open(published, "rb") as f:
            genuine = f.read()
        # Another program of this platform (the client stub) in front, the
        # published launcher's tail behind: a valid program of the listed
        # size and XXH64, which a launcher checking XXH64 alone would run.
        stub = harness.windows_tool("vorn-client-stub.exe") if PLATFORM == "windows" else \
            harness.tool("vorn-client-stub")
        with open(stub, "rb") as f:
            forged = harness.forge_xxh64(genuine, f.read())
        self.assertEqual(forged[:4], genuine[:4])  # "MZ..." or "\x7fELF"
        self.assertEqual(len(forged), len(genuine))
        with open(published, "wb") as f:
            f.write(forged)
        self.assertEqual(harness.xxh64_of(forged), harness.xxh64_of(genuine))

        self.serve(layout.file("client"), layout.file("launcher"))
        before = self.folder.read(LAUNCHER_NAME)
        r, lines = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, PREFIX + "launcher update: verification failed for launcher/%s (expected %s, got "
                                            "%s)%s\n" % (LAUNCHER_NAME, sha256(genuine), sha256(forged), STALE))
        self.assertNotIn(test_self_update.UPDATED, lines)
        self.assertEqual(lines[-1], "checked 1, updated 1, skipped 0 (9 bytes)")
        self.assertEqual(self.folder.read(LAUNCHER_NAME), before)
        for left in (".new", ".old", ".new.part", ".new.part.info"):
            self.assertFalse(os.path.exists(self.folder.exe + left), left)
        partial = os.path.join(os.path.dirname(self.folder.exe), harness.PARTIAL_DIR, LAUNCHER_NAME + ".new.part")
        for left in (partial, partial + ".info"):
            self.assertFalse(os.path.exists(left), left)

    def test_lists_a_keyed_launcher_refuses(self):
        good = listing(self.site.path, 10)
        line = b"\t".join(good.splitlines()[-1].split(b"\t")[:3])  # Vorn.bin's line without its SHA-256
        self.assertTrue(line.endswith(b"\tVorn.bin\t100000"), good)
        digest = sha256(self.genuine).encode()

        def vorn_line(fourth):
            return lambda text: text.replace(b"\tsha256:" + digest, fourth)

        def head(old, new):
            return lambda text: text.replace(old, new)

        cases = [
            # (what, how the good list is changed, the reason of the refusal)
            ("a line without its SHA-256", vorn_line(b""), "Vorn.bin is listed without a SHA-256 digest"),
            ("a SHA-256 one digit short", vorn_line(b"\tsha256:" + digest[1:]),
             "Vorn.bin is listed without a SHA-256 digest"),
            ("a SHA-256 one digit long", vorn_line(b"\tsha256:" + digest + b"0"),
             "Vorn.bin is listed without a SHA-256 digest"),
            ("an upper-case SHA-256", vorn_line(b"\tsha256:" + digest.upper()),
             "Vorn.bin is listed without a SHA-256 digest"),
            ("a SHA-256 with a non-hex digit", vorn_line(b"\tsha256:" + digest[1:] + b"g"),
             "Vorn.bin is listed without a SHA-256 digest"),
            ("a SHA-256 without its prefix", vorn_line(b"\t" + digest), "Vorn.bin is listed without a SHA-256 digest"),
            ("no serial", head(b"serial\t10\n", b""), "it carries no serial number"),
            ("a serial that is not a number", head(b"serial\t10\n", b"serial\tten\n"),
             'its serial number is malformed ("ten")'),
            ("a negative serial", head(b"serial\t10\n", b"serial\t-10\n"), 'its serial number is malformed ("-10")'),
            ("a serial over 2^63", head(b"serial\t10\n", b"serial\t9223372036854775808\n"),
             'its serial number is malformed ("9223372036854775808")'),
            ("no kind", head(b"list\tclient\n", b""), "it does not say which list it is"),
            ("the launcher list's kind", head(b"list\tclient\n", b"list\tlauncher\n"),
             "it is signed as the launcher list, not as the client list"),
        ]
        self.folder.write("Vorn.bin", b"old client")
        plain = plain_launcher_in(self)
        plain.write("Vorn.bin", b"old client")
        s = self.serve()
        plain.write("launcher.ini", harness.ini_text(s.url, server=False))
        for what, change, reason in cases:
            with self.subTest(what):
                text = change(good)
                self.assertNotEqual(text, good)
                sign_with_openssl(self.site.path, text)
                before = snapshot(self.folder.path)
                r, _ = self.update()
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stderr, NOT_SIGNED + reason + "\n")
                # Nothing installed, nothing cached, no serial remembered.
                self.assertEqual(snapshot(self.folder.path), before)
                # A launcher without a key reads the same list as the format says: it updates.
                if os.path.exists(plain.file("manifest.txt")):
                    os.remove(plain.file("manifest.txt"))
                plain.write("Vorn.bin", b"old client")
                r, lines = self.update(plain)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(plain.read("Vorn.bin"), self.genuine)
        # The same list as published: taken.
        sign_with_openssl(self.site.path, good)
        r, _ = self.update()
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.folder.read("Vorn.bin"), self.genuine)

    def test_lists_served_as_the_other_kind(self):
        layout = harness.ClientFolder(launcher=False)
        self.addCleanup(layout.cleanup)
        layout.write("client/Data/a.dat", b"map data\n")
        os.makedirs(layout.file("launcher"))
        test_self_update.second_build(layout.file("launcher", LAUNCHER_NAME))
        launcher_list = listing(layout.file("launcher"), 20, launcher=True)
        client_list = listing(layout.file("client"), 20)
        # Each signed list served where the other belongs.
        sign_with_openssl(layout.file("client"), launcher_list)
        sign_with_openssl(layout.file("launcher"), client_list)
        self.serve(layout.file("client"), layout.file("launcher"))
        before = snapshot(self.folder.path)
        r, lines = self.update()
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual(r.stderr, LIST_NOT_SIGNED + "it is signed as the client list, not as the launcher list\n" +
                         NOT_SIGNED + "it is signed as the launcher list, not as the client list\n")
        self.assertEqual(snapshot(self.folder.path), before)

    def test_older_client_lists_are_refused(self):
        # Each signing goes above the list it replaces and is at least the time in seconds.
        start = int(time.time())
        serial_now = lambda: int(self.site.read("manifest.txt").split(b"\n")[0].split(b"\t")[1])
        serials = []
        for _ in range(2):
            publish(self.site.path)
            serials.append(serial_now())
        self.assertGreaterEqual(serials[0], start)
        self.assertGreater(serials[1], serials[0])
        # An older list, as an operator forces it (or a hijacked site replays it).
        subprocess.run([harness.tool("vorn-manifest"), "-q", "--sign", TEST_KEY, "--serial", "100", "--force", "-o",
                        self.site.file("manifest.txt"), self.site.path], check=True, stderr=subprocess.DEVNULL)
        old = (self.site.read("manifest.txt"), self.site.read("manifest.txt.sig"))
        self.site.write("Data/a.dat", b"map data, version 2\n")
        publish(self.site.path)
        newest = serial_now()
        self.assertGreaterEqual(newest, start)
        self.assertTrue(self.site.read("manifest.txt").startswith(b"serial\t%d\nlist\tclient\n" % newest))
        newer = (self.site.read("manifest.txt"), self.site.read("manifest.txt.sig"))
        self.serve()
        r, _ = self.update()
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.folder.read("Data/a.dat"), b"map data, version 2\n")

        # The same serial with other bytes: a file the operator never published under it.
        self.site.write("Extra.dat", b"extra\n")
        subprocess.run([harness.tool("vorn-manifest"), "-q", "--sign", TEST_KEY, "--serial", str(newest), "--force",
                        "-o", self.site.file("manifest.txt"), self.site.path], check=True, stderr=subprocess.DEVNULL)
        same_serial = (self.site.read("manifest.txt"), self.site.read("manifest.txt.sig"))
        for what, (text, sig), serial in (("an older list replayed", old, 100),
                                          ("another list of the same serial", same_serial, newest)):
            with self.subTest(what):
                self.site.write("manifest.txt", text)
                self.site.write("manifest.txt.sig", sig)
                before = snapshot(self.folder.path)
                r, lines = self.update()
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, OLDER + "(serial %d, last used %d) (the verified copy on disk was used)\n"
                                 % (serial, newest))
                self.assertEqual(lines[-2:], [
                    "  Verified against the manifest on disk (the update server refused the manifest)",
                    "checked 2, updated 0, skipped 0 (0 bytes)"])
                # The newer verified cache stays, and so does every file.
                self.assertEqual(snapshot(self.folder.path), before)
                self.assertEqual(self.folder.read("manifest.txt"), newer[0])
                self.assertEqual(self.folder.read("manifest.txt.sig"), newer[1])
                self.assertFalse(os.path.exists(self.folder.file("Extra.dat")))
        # Without the cache, the refusal is the run's error.
        os.remove(self.folder.file("manifest.txt"))
        r, _ = self.update()
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, OLDER + "(serial %d, last used %d)\n" % (newest, newest))

    def test_older_launcher_lists_are_refused(self):
        layout = harness.ClientFolder(launcher=False)
        self.addCleanup(layout.cleanup)
        layout.write("client/Data/a.dat", b"map data\n")
        publish(layout.file("client"))
        os.makedirs(layout.file("launcher"))
        published = layout.file("launcher", LAUNCHER_NAME)

        def sign_launcher_list(serial):
            # Forced: the older lists are the test's replays.
            subprocess.run([harness.tool("vorn-manifest"), "-q", "--launcher", "--sign", TEST_KEY, "--serial",
                            str(serial), "--force", "-o", layout.file("launcher", "manifest.txt"),
                            layout.file("launcher")],
                           check=True, stderr=subprocess.DEVNULL)

        # Serial 50 lists the launcher that runs: nothing to do, but its serial counts from now on.
        shutil.copy2(KEYED_LAUNCHER, published)
        sign_launcher_list(50)
        self.serve(layout.file("client"), layout.file("launcher"))
        r, lines = self.update()
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertNotIn(test_self_update.UPDATED, lines)
        self.assertTrue(os.path.exists(self.folder.file("launcher-manifest.txt.serial")))

        # An older list naming another program: refused, the program stays.
        test_self_update.second_build(published)
        before = self.folder.read(LAUNCHER_NAME)
        for serial in (49, 50):
            with self.subTest(serial=serial):
                sign_launcher_list(serial)
                r, lines = self.update()
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, PREFIX + "launcher update: the update site's launcher list is older than one "
                                 "this launcher has already used (serial %d, last used 50)\n" % serial)
                self.assertNotIn(test_self_update.UPDATED, lines)
                self.assertEqual(self.folder.read(LAUNCHER_NAME), before)
                self.assertFalse(os.path.exists(self.folder.exe + ".new"))
        # A newer one: swapped in.
        sign_launcher_list(51)
        r, lines = self.update()
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn(test_self_update.UPDATED, lines)
        with open(published, "rb") as f:
            self.assertEqual(self.folder.read(LAUNCHER_NAME), f.read())


class PlainLauncherTest(harness.LauncherTest):
    """The launcher built without a key."""

    def test_checks_a_listed_sha256_and_takes_three_field_lists(self):
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        genuine = os.urandom(70000)
        site.write("Vorn.bin", genuine)
        text = subprocess.run([harness.tool("vorn-manifest"), "-q", site.path], stdout=subprocess.PIPE,
                              check=True).stdout
        self.assertIn(b"\tsha256:" + sha256(genuine).encode() + b"\n", text)
        forged = harness.forge_xxh64(genuine, b"forged\n")
        site.write("Vorn.bin", forged)
        site.write("manifest.txt", text)
        s = static_site(self, site.path)
        self.folder.write("launcher.ini", harness.ini_text(s.url, server=False))
        self.folder.write("Vorn.bin", b"old client")
        r = self.run_launcher("-update", timeout=180, env={"VORN_RETRY_BASE_MS": "20"})
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual(r.stderr.replace("\r\n", "\n"), PREFIX + "verification failed for Vorn.bin (expected %s, "
                                                                  "got %s)%s\n" % (sha256(genuine), sha256(forged), STALE))
        self.assertEqual(self.folder.read("Vorn.bin"), b"old client")
        self.assertEqual(harness.leftovers(self.folder.path), [])

        # The genuine file under the same list; then a three-field list of another file.
        site.write("Vorn.bin", genuine)
        r = self.run_launcher("-update", timeout=180)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.folder.read("Vorn.bin"), genuine)
        self.assertEqual(self.folder.read("manifest.txt"), text)
        site.write("Vorn.bin", b"version 2\n")
        site.write("manifest.txt", b"%s\tVorn.bin\t10\n" % harness.xxh64_of(b"version 2\n").encode())
        r = self.run_launcher("-update", timeout=180)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.folder.read("Vorn.bin"), b"version 2\n")


if __name__ == "__main__":
    import unittest
    unittest.main()
