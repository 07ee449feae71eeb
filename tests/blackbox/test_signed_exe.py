"""The .exe signed for operators (VORN_AUTHENTICODE_PFX): the build's own
signing step (cmake/authenticode-sign.cmake, the command the build runs after
linking) applied to copies of the built programs with a certificate this test
makes. osslsigncode accepts the signature, a changed byte breaks it, the
signed program runs under Wine, and the launcher's self-update takes a signed
program. A wrong password fails the step and leaves no unsigned program.

Windows build only; needs openssl and osslsigncode (scripts/deps.sh test).
"""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness
from harness import BUILD, LAUNCHER_NAME, PLATFORM
from test_self_update import UPDATED
from test_update import Site

SIGN_SCRIPT = os.path.join(harness.REPO, "cmake", "authenticode-sign.cmake")
NEEDED = ("openssl", "osslsigncode", "cmake")


def setUpModule():
    if PLATFORM != "windows":
        raise unittest.SkipTest("Authenticode signs the Windows build")
    missing = [t for t in NEEDED if not shutil.which(t)]
    if missing:
        raise unittest.SkipTest("missing tools: " + ", ".join(missing))


def certificate_table(path):
    """(offset, size) of a PE file's certificate table (data directory 4)."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3c)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20b else 96)
    return struct.unpack_from("<II", data, directories + 4 * 8)


class SignedExeTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vorn-sign-")
        d = lambda name: os.path.join(cls.dir, name)
        cls.cert, cls.pfx, cls.password = d("signer.pem"), d("signer.pfx"), d("signer.password")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d("signer.key"),
                        "-out", cls.cert, "-days", "2", "-subj", "/CN=Vorn Test Code Signing",
                        "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(cls.password, "w") as f:
            f.write("test only\n")
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", d("signer.key"), "-in", cls.cert, "-out", cls.pfx,
                        "-passout", "file:" + cls.password], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def sign(self, exe, password=None):
        return subprocess.run(["cmake", "-DOSSLSIGNCODE=osslsigncode", "-DPFX=" + self.pfx,
                               "-DPASSWORD_FILE=" + (password or self.password), "-DEXE=" + exe, "-P", SIGN_SCRIPT],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="utf-8", errors="replace")

    def signed_copy(self, source, name):
        out = os.path.join(self.dir, name)
        shutil.copy2(source, out)
        r = self.sign(out)
        self.assertEqual(r.returncode, 0, r.stdout)
        return out

    def verify(self, exe):
        return subprocess.run(["osslsigncode", "verify", "-in", exe, "-CAfile", self.cert], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, encoding="utf-8", errors="replace")

    def test_signature_verifies_and_the_program_runs(self):
        exe = self.signed_copy(harness.launcher_build(), "signed.exe")
        r = self.verify(exe)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertRegex(r.stdout, r"Message digest algorithm *: SHA256")
        self.assertIn("Signature verification: ok", r.stdout)
        # The signature lives in the certificate table at the file's end.
        offset, size = certificate_table(exe)
        self.assertGreater(size, 0)
        self.assertEqual(offset + size, os.path.getsize(exe))
        self.assertEqual(certificate_table(harness.launcher_build())[1], 0)

        folder = harness.ClientFolder(launcher=False)
        self.addCleanup(folder.cleanup)
        shutil.copy2(exe, folder.exe)
        r = folder.run(["-version"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("revevuveduvo 0.2.0 "), r.stdout)

        # One byte of the program changed: the signature no longer holds.
        changed = os.path.join(self.dir, "changed.exe")
        with open(exe, "rb") as f:
            data = bytearray(f.read())
        data[0x1000] ^= 1
        with open(changed, "wb") as f:
            f.write(data)
        r = self.verify(changed)
        self.assertNotEqual(r.returncode, 0, r.stdout)

    def test_wrong_password_leaves_no_unsigned_program(self):
        wrong = os.path.join(self.dir, "wrong.password")
        with open(wrong, "w") as f:
            f.write("not it\n")
        exe = os.path.join(self.dir, "unsigned.exe")
        shutil.copy2(harness.launcher_build(), exe)
        r = self.sign(exe, password=wrong)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("signing %s failed" % exe, r.stdout)
        self.assertFalse(os.path.exists(exe))
        self.assertFalse(os.path.exists(exe + ".signed"))

    def test_self_update_takes_a_signed_program(self):
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        site.write("client/Data/a.dat", b"client data\n")
        os.makedirs(site.file("launcher"))
        published = site.file("launcher", LAUNCHER_NAME)
        shutil.copy2(self.signed_copy(os.path.join(BUILD, "bin", "revevuveduvo-next.exe"), "next.exe"), published)
        server = Site(site.file("client"))
        self.addCleanup(server.stop)

        folder = harness.ClientFolder(launcher=False)
        self.addCleanup(folder.cleanup)
        shutil.copy2(self.signed_copy(harness.launcher_build(), "current.exe"), folder.exe)
        folder.write("launcher.ini", harness.ini_text(server.url, server=False))
        r = folder.run(["-update"], timeout=180, env={"VORN_RETRY_BASE_MS": "20"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertIn(UPDATED, r.stdout.splitlines())
        self.assertEqual(folder.read(LAUNCHER_NAME), site.read("launcher/" + LAUNCHER_NAME))
        self.assertEqual(self.verify(folder.exe).returncode, 0)
        r = folder.run(["-version"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("revevuveduvo 0.2.9 "), r.stdout)


if __name__ == "__main__":
    unittest.main()
