"""The player's password never leaks: across every command-line mode and error
path of the real launcher (native, or the .exe under Wine) a distinctive
password is looked for, as text, in Base64, in UTF-16 and in Base64 of UTF-16,
on standard output and error, in every file of the client folder, and in the
development server's log. The launcher's own log, which players send to
operators, holds neither the password nor the session token (the master key)
handed to the client."""
import base64
import os
import shutil
import tempfile
import unittest

import harness
from harness import PLATFORM, PREFIX
from test_hostile_port import Peer, frame
from test_status import DevServer

SECRET = "Vq9!secret-Pw_7311"
# A session token given with -masterkey, and the built-in one.
MASTER_KEY = "7e57c0de5ec2e7a1b0a7f00d1dea5eed"
DEFAULT_MASTER_KEY = "5652564e4d4b4559305f32303236315f"
LOG = "revevuveduvo.log"


def forms(secret):
    raw = secret.encode()
    u16 = secret.encode("utf-16-le")
    return {
        "text": raw,
        "base64": base64.b64encode(raw),
        "utf-16": u16,
        "base64 of utf-16": base64.b64encode(u16),
        # A substring that survives any Base64 alignment of the text inside a longer value.
        "base64 (offset 1)": base64.b64encode(b"\0" + raw)[4:16],
        "base64 (offset 2)": base64.b64encode(b"\0\0" + raw)[4:16],
    }


@unittest.skipUnless(os.path.exists(harness.tool("vorn-devserver")), "vorn-devserver is not built")
class SecretsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.server_dir = tempfile.mkdtemp(prefix="vorn-secret-srv-")
        with open(os.path.join(cls.server_dir, "accounts.txt"), "w") as f:
            f.write("who@vorn.example\t%s\t4242\tWho\n" % SECRET)
            f.write("banned@vorn.example\t%s\t13\tB\tthis account is suspended\n" % SECRET)
        cls.server = DevServer(cls.server_dir)
        cls.hostile = Peer([frame(b"\x6c\x04\x01")])

    @classmethod
    def tearDownClass(cls):
        cls.hostile.close()
        cls.server.stop()
        shutil.rmtree(cls.server_dir, ignore_errors=True)

    def assertNoSecret(self, where, data):
        if isinstance(data, str):
            data = data.encode("utf-8", "replace")
        for name, form in forms(SECRET).items():
            self.assertNotIn(form, data, "the password (%s) in %s" % (name, where))

    def test_every_mode_and_error_path(self):
        s = self.server
        dead = harness.free_port()
        cases = [
            # (name, port of the launcher port, update URL, arguments, exit code)
            ("sign-in accepted", s.port, "", ["-email", "who@vorn.example", "-password", SECRET, "-write-only"], 0),
            ("sign-in refused", s.port, "", ["-email", "who@vorn.example", "-password", SECRET + "x",
                                             "-write-only"], 1),
            ("account suspended", s.port, "", ["-email", "banned@vorn.example", "-password", SECRET], 1),
            ("unreachable", dead, "", ["-email", "who@vorn.example", "-password", SECRET], 1),
            ("hostile reply", self.hostile.port, "", ["-email", "who@vorn.example", "-password", SECRET], 1),
            ("update fails, launch goes on", s.port, "http://127.0.0.1:%d" % dead,
             ["-email", "who@vorn.example", "-password", SECRET, "-write-only"], 0),
            ("deprecated flags", s.port, "", ["-user", "who@vorn.example", "-pass", SECRET, "-write-only"], 0),
            ("bad e-mail", s.port, "", ["-email", "not-an-address", "-password", SECRET], 2),
            ("status", s.port, "", ["-status", "-email", "who@vorn.example", "-password", SECRET], 0),
            ("update", s.port, "http://127.0.0.1:%d" % dead,
             ["-update", "-email", "who@vorn.example", "-password", SECRET], 1),
            ("serial", s.port, "", ["-serial", "7", "-email", "who@vorn.example", "-password", SECRET, "-write-only"],
             0),
            ("unknown flag", s.port, "", ["-password", SECRET, "-nosuchflag"], 2),
            ("password without e-mail", s.port, "", ["-password", SECRET, "-write-only"], 2),
            ("stray argument", s.port, "", ["-email", "who@vorn.example", "-password", SECRET, SECRET], 2),
            ("session token", s.port, "", ["-email", "who@vorn.example", "-password", SECRET, "-masterkey",
                                           MASTER_KEY, "-write-only"], 0),
        ]
        # The password through a pipe (-password -): one line, its line end dropped.
        pipe = ["-email", "who@vorn.example", "-password", "-", "-write-only"]
        piped = [
            ("password from a pipe", s.port, "", pipe, 0, SECRET + "\n"),
            ("password from a pipe, CR LF", s.port, "", pipe, 0, SECRET + "\r\n"),
            ("password from a pipe without a line end", s.port, "", pipe, 0, SECRET),
            ("wrong password from a pipe", s.port, "", pipe, 1, SECRET + "x\n" + SECRET + "\n"),
            ("nothing on the pipe", s.port, "", pipe, 2, ""),
        ]
        cases = [c + (None,) for c in cases] + piped
        if PLATFORM == "linux":
            # Without a sign-in flag the window would open; natively it says it cannot.
            cases.append(("window", s.port, "", ["-masterkey", MASTER_KEY], 1, None))
        for name, port, url, args, code, stdin in cases:
            with self.subTest(name):
                folder = harness.ClientFolder()
                try:
                    folder.write("launcher.ini", harness.ini_text(url, auth_port=port))
                    r = folder.run(args, timeout=60, input=stdin)
                    self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                    if name == "nothing on the pipe":
                        self.assertEqual(r.stderr, "revevuveduvo: -password -: no password on standard input\n")
                    self.assertNoSecret("standard output", r.stdout)
                    if name == "stray argument":
                        # The player's own terminal shows what was typed; the log does not keep it.
                        self.assertEqual(r.stderr, PREFIX + 'unexpected argument "%s" (flags start with -; see -h)\n'
                                         % SECRET)
                    else:
                        self.assertNoSecret("standard error", r.stderr)
                    for root, _, files in os.walk(folder.path):
                        for f in files:
                            path = os.path.join(root, f)
                            if os.path.samefile(path, folder.exe):
                                continue
                            with open(path, "rb") as fh:
                                self.assertNoSecret(os.path.relpath(path, folder.path), fh.read())
                    with open(folder.file(LOG), "rb") as fh:
                        log = fh.read()
                    self.assertIn(b"exit code %d" % code, log)
                    for key in (MASTER_KEY, DEFAULT_MASTER_KEY):
                        for form in (key.encode(), key.upper().encode(), bytes.fromhex(key),
                                     base64.b64encode(bytes.fromhex(key))):
                            self.assertNotIn(form, log, "a session token in the log")
                finally:
                    folder.cleanup()
        _, log = self.server.stop()
        self.assertIn("accepted, account id 4242", log)
        self.assertNoSecret("the development server's log", log)


if __name__ == "__main__":
    unittest.main()
