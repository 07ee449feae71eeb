"""-update of a launcher built with a manifest key (the build's testkey/
launcher, keyed with tests/keys/test-only-manifest-key.pub), native and the
.exe under Wine: it patches from a site whose manifest vorn-manifest --sign
(or openssl) signed, keeps the manifest with its signature and verifies the
pair whenever it is read, and refuses every manifest not signed by its key
with the exact error, touching nothing. A launcher built without a key never
asks for a signature."""
import functools
import hashlib
import http.server
import os
import shutil
import socketserver
import subprocess
import tempfile
import threading
import unittest

import harness
from harness import BUILD, PREFIX
from test_update import Site

NOT_SIGNED = PREFIX + "the update site's manifest is not signed by this server's key: "
# The same refusal of the launcher list, in the warning of the launcher's own update.
LIST_NOT_SIGNED = PREFIX + "launcher update: the update site's launcher list is not signed by this server's key: "
TEST_KEY = os.path.join(harness.REPO, "tests", "keys", "test-only-manifest-key.pem")
KEYED_LAUNCHER = os.path.join(BUILD, "testkey", harness.LAUNCHER_NAME)
# Asked for first by every update run; none of these sites publishes one.
LAUNCHER_LIST = "/downloads/launcher/manifest.txt"


def publish(folder, key=TEST_KEY):
    """Writes folder/manifest.txt signed with `key` into folder/manifest.txt.sig."""
    subprocess.run([harness.tool("vorn-manifest"), "-q", "--sign", key, "-o", os.path.join(folder, "manifest.txt"),
                    folder], check=True, stderr=subprocess.DEVNULL)


def snapshot(root):
    """Every file below `root` with the SHA-256 of its bytes, but for the
    launcher's lock file, which its first run leaves empty, and its log."""
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            if f == "revevuveduvo.lock" and os.path.getsize(os.path.join(d, f)) == 0 or f in harness.LOG_NAMES:
                continue
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = hashlib.sha256(fh.read()).hexdigest()
    return out


class _StaticSite:
    """A plain static web server on loopback serving `root` as it is, with a
    log of the paths asked for: lets a test serve any pair of files, or a
    signature without its manifest."""

    def __init__(self, root):
        self.requests = []
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_request(self, *args):
                site.requests.append(self.path)

            def log_message(self, *args):
                pass

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0),
                                                      functools.partial(Handler, directory=root))
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class SignedUpdateTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.assertTrue(os.path.exists(KEYED_LAUNCHER), "build the revevuveduvo_testkey target: " + KEYED_LAUNCHER)
        shutil.copy2(KEYED_LAUNCHER, self.folder.exe)
        self.site = harness.ClientFolder(launcher=False)
        self.addCleanup(self.site.cleanup)
        self.site.write("Vorn.bin", os.urandom(100000))
        self.site.write("Data/a.dat", b"map data\n")

    def set_url(self, url):
        self.folder.write("launcher.ini", harness.ini_text(url, server=False))

    def update(self):
        return self.run_launcher("-update", timeout=120)

    def serve(self):
        s = Site(self.site.path)
        self.addCleanup(s.stop)
        return s

    def assert_updated(self, r):
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        for rel in ("Vorn.bin", "Data/a.dat"):
            self.assertEqual(self.folder.read(rel), self.site.read(rel), rel)
        # The cache is the manifest as served, with its signature.
        self.assertEqual(self.folder.read("manifest.txt"), self.site.read("manifest.txt"))
        self.assertEqual(self.folder.read("manifest.txt.sig"), self.site.read("manifest.txt.sig"))
        self.assertEqual(harness.leftovers(self.folder.path), [])

    def test_signed_site_then_cache(self):
        publish(self.site.path)
        s = self.serve()
        self.set_url(s.url)
        r = self.update()
        self.assert_updated(r)
        self.assertEqual(r.stdout.splitlines()[-1], "checked 2, updated 2, skipped 0 (100009 bytes)")
        self.assertTrue(any("/downloads/client/manifest.txt.sig -> 200" in line for line in s.log), s.log)

        # A signature that no longer matches: the verified cache carries the
        # run, and nothing the site now lists is fetched.
        s.stop()
        self.site.write("Vorn.bin", b"what a hijacked site serves")
        self.site.write("manifest.txt.sig", b"MEQCIAtxsHUAJuLnfHUOtZEorYGY+wwFuXsIyCDCOt8oI1PeAiAT5TGlLrzoRjNiLgUOqZxJdF"
                                            b"WAKXGMxj//dvqZbbfa5w==\n")
        s = self.serve()
        self.set_url(s.url)
        before = snapshot(self.folder.path)
        r = self.update()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.replace("\r\n", "\n"),
                         NOT_SIGNED + "the signature does not match (the verified copy on disk was used)\n")
        self.assertEqual(r.stdout.splitlines()[-2:], [
            "  Verified against the manifest on disk (the update server refused the manifest)",
            "checked 2, updated 0, skipped 0 (0 bytes)"])
        self.assertEqual(snapshot(self.folder.path), before)
        self.assertFalse(any("Vorn.bin" in line for line in s.log), s.log)

        # A cached manifest edited on disk counts as no cache at all.
        s.stop()
        with open(self.folder.file("manifest.txt"), "ab") as f:
            f.write(b"0000000000000000\tevil.dll\t1\n")
        before = snapshot(self.folder.path)
        r = self.update()
        self.assertEqual(r.returncode, 1)
        # The launcher's own list could not be fetched either: one warning line before the error.
        launcher_warning, error = r.stderr.splitlines()
        self.assertTrue(launcher_warning.startswith(PREFIX + "launcher update: GET %s/" % s.url), r.stderr)
        self.assertTrue(error.startswith(PREFIX + "cannot reach the update server at %s: " % s.url), r.stderr)
        self.assertEqual(snapshot(self.folder.path), before)

    def test_launcher_update_needs_a_signed_list(self):
        import test_self_update
        layout = harness.ClientFolder(launcher=False)
        self.addCleanup(layout.cleanup)
        layout.write("client/Data/a.dat", b"map data\n")
        publish(layout.file("client"))
        os.makedirs(layout.file("launcher"))
        test_self_update.second_build(layout.file("launcher", harness.LAUNCHER_NAME))
        listing = layout.file("launcher", "manifest.txt")
        keyed = self.folder.read(harness.LAUNCHER_NAME)

        # Listed but not signed: the program stays, one warning, the client update goes on.
        subprocess.run([harness.tool("vorn-manifest"), "-q", "--launcher", "-o", listing, layout.file("launcher")],
                       check=True)
        s = Site(layout.file("client"))
        self.set_url(s.url)
        r = self.update()
        s.stop()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.replace("\r\n", "\n"), LIST_NOT_SIGNED + "no signature (update server returned 404)\n")
        self.assertNotIn(test_self_update.UPDATED, r.stdout.splitlines())
        self.assertEqual(r.stdout.splitlines()[-1], "checked 1, updated 1, skipped 0 (9 bytes)")
        self.assertEqual(self.folder.read(harness.LAUNCHER_NAME), keyed)
        self.assertFalse(os.path.exists(self.folder.exe + ".new"))

        # Signed with the server's key: swapped in.
        subprocess.run([harness.tool("vorn-manifest"), "-q", "--launcher", "--sign", TEST_KEY, "-o", listing,
                        layout.file("launcher")], check=True, stderr=subprocess.DEVNULL)
        s = Site(layout.file("client"))
        self.addCleanup(s.stop)
        self.set_url(s.url)
        r = self.update()
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn(test_self_update.UPDATED, r.stdout.splitlines())
        self.assertEqual(self.folder.read(harness.LAUNCHER_NAME), layout.read("launcher/" + harness.LAUNCHER_NAME))

    def test_signature_made_by_openssl(self):
        # --serial without --sign: the list with its serial and kind lines, to be signed by other tools.
        subprocess.run([harness.tool("vorn-manifest"), "-q", "--serial", "1", "-o", self.site.file("manifest.txt"),
                        self.site.path], check=True, stderr=subprocess.DEVNULL)
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", TEST_KEY, self.site.file("manifest.txt")],
                             stdout=subprocess.PIPE, check=True).stdout
        sig = subprocess.run(["openssl", "base64", "-A"], input=der, stdout=subprocess.PIPE, check=True).stdout
        self.site.write("manifest.txt.sig", sig + b"\n")
        s = self.serve()
        self.set_url(s.url)
        self.assert_updated(self.update())

    def test_unsigned_manifests_are_refused(self):
        publish(self.site.path)
        manifest = self.site.read("manifest.txt")
        sig = self.site.read("manifest.txt.sig")
        with tempfile.TemporaryDirectory() as keys:
            subprocess.run([harness.tool("vorn-manifest"), "--keygen", keys], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            other = harness.ClientFolder(launcher=False)
            self.addCleanup(other.cleanup)
            shutil.copytree(self.site.path, other.path, dirs_exist_ok=True)
            publish(other.path, os.path.join(keys, "manifest-key.pem"))
            by_other_key = other.read("manifest.txt.sig")
        other.write("Data/a.dat", b"other bytes\n")
        publish(other.path)
        for_other_bytes = other.read("manifest.txt.sig")
        self.assertEqual(self.site.read("manifest.txt"), manifest)

        cases = [
            ("signature for other bytes", manifest, for_other_bytes, "the signature does not match"),
            ("signature by another key", manifest, by_other_key, "the signature does not match"),
            ("manifest changed after signing", manifest + b"0000000000000000\tevil.dll\t1\n", sig,
             "the signature does not match"),
            ("truncated signature", manifest, sig[:50], "malformed signature (not Base64)"),
            ("oversized signature", manifest, sig.strip() * 12, "malformed signature (over 1024 bytes)"),
            ("signature is an HTML page", manifest, b"<html><body><h1>Welcome to nginx!</h1></body></html>\n",
             "malformed signature (not Base64)"),
            ("no signature", manifest, None, "no signature (update server returned 404)"),
            ("signature served, manifest missing", None, sig, None),
        ]
        old = {"Vorn.bin": b"old client", "Data/a.dat": b"old map\n"}
        for rel, data in old.items():
            self.folder.write(rel, data)
        for name, served_manifest, served_sig, reason in cases:
            with self.subTest(name):
                root = tempfile.mkdtemp(prefix="vorn-bb-site-")
                self.addCleanup(shutil.rmtree, root, True)
                client = os.path.join(root, "downloads", "client")
                shutil.copytree(self.site.path, client)
                for rel, data in (("manifest.txt", served_manifest), ("manifest.txt.sig", served_sig)):
                    os.remove(os.path.join(client, rel))
                    if data is not None:
                        with open(os.path.join(client, rel), "wb") as f:
                            f.write(data)
                s = _StaticSite(root)
                self.addCleanup(s.stop)
                self.set_url(s.url)
                before = snapshot(self.folder.path)
                r = self.update()
                self.assertEqual(r.returncode, 1, r.stdout)
                err = r.stderr.strip()
                if reason is None:
                    self.assertEqual(err, PREFIX + "cannot reach the update server at %s: update server returned 404"
                                     % s.url)
                    self.assertEqual(s.requests, [LAUNCHER_LIST, "/downloads/client/manifest.txt"])
                else:
                    self.assertEqual(err, NOT_SIGNED + reason)
                    pair = ["/downloads/client/manifest.txt", "/downloads/client/manifest.txt.sig"]
                    # A signature that came whole but did not verify may be a publish
                    # caught between its two uploads: the pair is fetched once more.
                    came = not reason.startswith(("no signature", "malformed signature (over"))
                    self.assertEqual(s.requests, [LAUNCHER_LIST] + pair * (2 if came else 1))
                # Nothing downloaded on its word, nothing cached, every file as it was.
                self.assertEqual(snapshot(self.folder.path), before)
                self.assertFalse(os.path.exists(self.folder.file("manifest.txt")))


class UnkeyedLauncherTest(harness.LauncherTest):

    def test_never_asks_for_a_signature(self):
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        site.write("Vorn.bin", b"client\n")
        publish(site.path)
        site.write("manifest.txt.sig", b"<html>not a signature</html>\n")
        s = Site(site.path)
        self.addCleanup(s.stop)
        self.folder.write("launcher.ini", harness.ini_text(s.url, server=False))
        r = self.run_launcher("-update", timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.folder.read("Vorn.bin"), b"client\n")
        s.stop()
        self.assertTrue(any("/downloads/client/manifest.txt -> 200" in line for line in s.log), s.log)
        self.assertFalse(any(".sig" in line for line in s.log), s.log)
        self.assertFalse(os.path.exists(self.folder.file("manifest.txt.sig")))


if __name__ == "__main__":
    unittest.main()
