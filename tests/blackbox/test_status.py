"""-status of the real launcher (native, or the .exe under Wine) against
vorn-devserver on loopback: the four ONLINE lines, the not-ready and the
nothing-listening OFFLINE runs, and the 8-second deadline."""
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import harness


class DevServer:
    """vorn-devserver on a free loopback port; `port` is read from its first line."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([harness.tool("vorn-devserver"), "--listen", "127.0.0.1:0"] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8")
        line = self.proc.stdout.readline().strip()
        prefix = "launcher port listening on 127.0.0.1:"
        if not line.startswith(prefix):
            self.stop()
            raise AssertionError("devserver did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(line[len(prefix):])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            out, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        return self.proc.returncode, err


def write_ini(folder, port):
    folder.write("launcher.ini", harness.ini_text(auth_port=port))


class StatusTest(harness.LauncherTest):

    def server(self, *args):
        s = DevServer(*args)
        self.addCleanup(s.stop)
        return s

    def test_online(self):
        s = self.server("--name", "Test Realm", "--game", "3569", "--version", "1.4.2", "--commit", "abc1234",
                        "--built", "2026-01-02 03:04", "--players", "17")
        write_ini(self.folder, s.port)
        r = self.run_launcher("-status")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), [
            "ONLINE   127.0.0.1:%d" % s.port,
            "  game      Test Realm (3569)",
            "  version   1.4.2 (commit abc1234, built 2026-01-02 03:04)",
            "  players   17",
        ])
        self.assertEqual(r.stderr, "")
        # One request, logged by the server.
        code, log = s.stop()
        self.assertIn("status: ready", log)

    def test_not_ready(self):
        s = self.server("--not-ready")
        r = self.run_launcher("-status", "-ip", "127.0.0.1", "-authport", str(s.port))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "OFFLINE  127.0.0.1:%d\n" % s.port)
        self.assertEqual(r.stderr, "revevuveduvo: server reported not ready\n")

    def test_nothing_listening(self):
        port = harness.free_port()
        write_ini(self.folder, port)
        start = time.monotonic()
        r = self.run_launcher("-status")
        took = time.monotonic() - start
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "OFFLINE  127.0.0.1:%d\n" % port)
        self.assertEqual(r.stderr, "revevuveduvo: cannot reach 127.0.0.1:%d: connection refused\n" % port)
        self.assertLess(took, 8 + 5)

    def test_hanging_connect_ends_within_the_deadline(self):
        # A listener whose backlog is full leaves further connects hanging: the
        # connect limit (6 s, inside the 8-second deadline) ends the run.
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.bind(("127.0.0.1", 0))
        sock.listen(0)
        port = sock.getsockname()[1]
        fillers = []
        self.addCleanup(lambda: [f.close() for f in fillers])
        hangs = False
        for _ in range(8):
            f = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            f.settimeout(0.3)
            fillers.append(f)
            try:
                f.connect(("127.0.0.1", port))
            except (socket.timeout, OSError):
                hangs = True
                break
        if not hangs:
            self.skipTest("loopback connects never hang here")
        # What starting the program costs here (Wine takes seconds under load).
        start = time.monotonic()
        self.run_launcher("-version")
        overhead = time.monotonic() - start
        start = time.monotonic()
        r = self.run_launcher("-status", "-ip", "127.0.0.1", "-authport", str(port), timeout=60)
        took = time.monotonic() - start
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "OFFLINE  127.0.0.1:%d\n" % port)
        self.assertRegex(r.stderr, r"^revevuveduvo: cannot reach 127\.0\.0\.1:%d: (i/o timeout|context deadline exceeded)\n$" % port)
        self.assertGreater(took, 5.5)
        self.assertLess(took, 8 + 2 + 2 * overhead)


def wire_string(text):
    data = text.encode()
    return struct.pack("<H", len(data)) + data


def exchange(port, message):
    """One framed request to the launcher port; returns the reply message."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
        c.sendall(struct.pack("<H", len(message) + 2) + message)
        data = b""
        while len(data) < 2 or len(data) < struct.unpack("<H", data[:2])[0]:
            chunk = c.recv(4096)
            if not chunk:
                break
            data += chunk
    return data[2:]


def read_string(body, pos):
    n = struct.unpack("<H", body[pos:pos + 2])[0]
    return body[pos + 2:pos + 2 + n].decode(), pos + 2 + n


@unittest.skipIf(harness.PLATFORM == "windows", "the development server is native; tested once")
class DevServerSignInTest(unittest.TestCase):
    """The development server's side of sign-in, spoken to directly."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorn-ds-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(f"{self.dir}/accounts.txt", "w") as f:
            f.write("# login\tpassword\tid\tlabel\n\n"
                    "Alice@Example.com\tpw1\t1001\talice\n"
                    "bob\tpw2\t7\tbobby\n"
                    "banned@example.com\tpw3\t9\tb\tthis account is suspended\n")
        self.server = DevServer(self.dir)
        self.addCleanup(self.server.stop)

    def login(self, email, account, password):
        reply = exchange(self.server.port, b"\x6c\x03" + wire_string(email) + wire_string(account) +
                         wire_string(password))
        self.assertEqual(reply[:2], b"\x6c\x04")
        ok, account_id = struct.unpack("<BI", reply[2:7])
        label, pos = read_string(reply, 7)
        reason, _ = read_string(reply, pos)
        return ok, account_id, label, reason

    def test_accounts(self):
        cases = [
            (("alice@EXAMPLE.com", "", "pw1"), (1, 1001, "alice", "")),
            (("", "bob", "pw2"), (1, 7, "bobby", "")),
            (("", "Bob", "pw2"), (0, 0, "", "wrong email or password")),
            (("alice@example.com", "", "PW1"), (0, 0, "", "wrong email or password")),
            (("nobody@example.com", "", "pw1"), (0, 0, "", "wrong email or password")),
            (("banned@example.com", "", "pw3"), (0, 0, "", "this account is suspended")),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(self.login(*args), want)
        code, log = self.server.stop()
        self.assertNotIn("pw1", log, "passwords never reach the log")
        self.assertIn("accepted, account id 1001", log)


if __name__ == "__main__":
    unittest.main()
