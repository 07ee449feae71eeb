"""The .exe signed for operators (VORN_AUTHENTICODE_PFX): the build's own
signing step (cmake/authenticode-sign.cmake, the command the build runs after
linking) applied to copies of the built programs with a certificate this test
makes. osslsigncode accepts the signature, a changed byte breaks it, the
signed program runs under Wine, and the launcher's self-update takes a signed
program. With a time-stamp URL the signature carries a time stamp from a
loopback time-stamp server (openssl ts). A wrong password or an unreachable
time-stamp server fails the step and leaves no unsigned program.

Windows build only; needs openssl and osslsigncode (scripts/deps.sh test).
"""
import http.server
import os
import shutil
import struct
import subprocess
import tempfile
import threading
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


class TimeStampServer:
    """An RFC 3161 time-stamp server on loopback: `openssl ts -reply` with a
    time-stamping certificate of its own (self.cert)."""

    def __init__(self, folder):
        d = lambda name: os.path.join(folder, name)
        self.cert, self.requests = d("tsa.pem"), []
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d("tsa.key"), "-out",
                        self.cert, "-days", "2", "-subj", "/CN=Vorn Test Time Stamps",
                        "-addext", "extendedKeyUsage=critical,timeStamping"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(d("tsaserial"), "w") as f:
            f.write("01\n")
        config = d("tsa.cnf")
        with open(config, "w") as f:
            f.write("[tsa]\ndefault_tsa = own\n[own]\nserial = %s\nsigner_cert = %s\nsigner_key = %s\n"
                    "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                    "ess_cert_id_alg = sha256\n" % (d("tsaserial"), self.cert, d("tsa.key")))
        server = self

        class Handler(harness.HTTPHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                server.requests.append(self.headers.get("Content-Type"))
                r = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", "/dev/stdin",
                                    "-out", "/dev/stdout"], input=query, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(r.stdout)))
                self.end_headers()
                self.wfile.write(r.stdout)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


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

    def sign(self, exe, password=None, stamps=""):
        return subprocess.run(["cmake", "-DOSSLSIGNCODE=osslsigncode", "-DPFX=" + self.pfx,
                               "-DPASSWORD_FILE=" + (password or self.password), "-DTIMESTAMP_URL=" + stamps,
                               "-DEXE=" + exe, "-P", SIGN_SCRIPT],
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

    def test_time_stamp(self):
        tsa = TimeStampServer(self.dir)
        self.addCleanup(tsa.stop)
        exe = os.path.join(self.dir, "stamped.exe")
        shutil.copy2(harness.launcher_build(), exe)
        r = self.sign(exe, stamps=tsa.url)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(tsa.requests, ["application/timestamp-query"])
        r = subprocess.run(["osslsigncode", "verify", "-in", exe, "-CAfile", self.cert, "-TSA-CAfile", tsa.cert],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="utf-8", errors="replace")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("Timestamp Server Signature verification: ok", r.stdout)
        self.assertIn("Signature verification: ok", r.stdout)

    def test_failed_signature_leaves_no_unsigned_program(self):
        wrong = os.path.join(self.dir, "wrong.password")
        with open(wrong, "w") as f:
            f.write("not it\n")
        cases = [("wrong password", dict(password=wrong)),
                 ("time-stamp server down", dict(stamps="http://127.0.0.1:%d" % harness.free_port()))]
        for what, how in cases:
            with self.subTest(what):
                exe = os.path.join(self.dir, "unsigned.exe")
                shutil.copy2(harness.launcher_build(), exe)
                r = self.sign(exe, **how)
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
