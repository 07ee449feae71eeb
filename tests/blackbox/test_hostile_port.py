"""-status and the command-line sign-in of the real launcher (native, or the
.exe under Wine) against a scripted hostile launcher port: frames too large or
too small, foreign categories and ids, bodies cut short, over-long strings,
silence and bytes that trickle in. Each run ends within its time limit with
the exact error line and exit code 1, writes no hand-off file and starts
nothing; replies with the largest counts are shown as they are.

The cases of a table run side by side, so that the ones that wait out the
10-second read limit cost that time once.
"""
import concurrent.futures
import os
import socket
import struct
import threading
import time
import unittest

import harness

PREFIX = "revevuveduvo: "
NOT_LAUNCHER = "launchwire: peer is not an Vorn launcher port"
MALFORMED = "launchwire: malformed message body"


def wire_string(data):
    return struct.pack("<H", len(data)) + data


def frame(message):
    return struct.pack("<H", len(message) + 2) + message


def status_reply(ok=1, strings=(b"3569", b"Hostile", b"9.9", b"c0ffee", b"now"), players=3, max_sessions=10):
    return frame(b"\x6c\x02" + struct.pack("<BH", ok, 7) + b"".join(wire_string(s) for s in strings) +
                 struct.pack("<HH", players, max_sessions))


def auth_reply(ok, account_id=0, label=b"", reason=b""):
    return frame(b"\x6c\x04" + struct.pack("<BI", ok, account_id) + wire_string(label) + wire_string(reason))


class Peer:
    """A loopback listener that answers every connection with `script`: a
    list of byte strings to send, or floats to wait (seconds), or None to stop
    there and keep the connection open until the launcher leaves."""

    def __init__(self, script):
        self.script = script
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.received = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._talk, args=(conn,), daemon=True).start()

    def _talk(self, conn):
        with conn:
            conn.settimeout(5)
            try:
                head = conn.recv(2)
                size = struct.unpack("<H", head)[0] if len(head) == 2 else 2
                data = head
                while len(data) < size:
                    chunk = conn.recv(size - len(data))
                    if not chunk:
                        break
                    data += chunk
                self.received.append(data)
                for step in self.script:
                    if step is None:
                        conn.settimeout(30)
                        conn.recv(1)  # returns when the launcher closes
                        return
                    if isinstance(step, float):
                        time.sleep(step)
                    else:
                        conn.sendall(step)
            except OSError:
                pass

    def close(self):
        self.sock.close()


def trickle(data, every):
    """The bytes of `data` one at a time, `every` seconds apart."""
    steps = []
    for i in range(len(data)):
        steps += [data[i:i + 1], every]
    return steps


# (name, script, stderr line without the prefix (or a prefix of it ending in ": "), least and most seconds)
COMMON = [
    ("frame above 4096", [struct.pack("<H", 4097) + b"\x6c\x02" + b"\0" * 200], NOT_LAUNCHER, 0, 6),
    ("frame of 65535", [struct.pack("<H", 65535) + b"\x6c\x02"], NOT_LAUNCHER, 0, 6),
    ("size field 3", [b"\x03\x00\x6c\x02"], "vornwire: bad m_wSize 3 (smaller than the header)", 0, 6),
    ("size field 0", [b"\x00\x00\x6c\x02"], "vornwire: bad m_wSize 0 (smaller than the header)", 0, 6),
    ("foreign category", [frame(b"\x6d\x02" + b"\0" * 20)], NOT_LAUNCHER, 0, 6),
    ("wrong id", [frame(b"\x6c\x05")], NOT_LAUNCHER + ": unexpected reply 6C/05", 0, 6),
    ("closed at once", [], "end of stream", 0, 6),
    ("closed inside the header", [b"\x10\x00\x6c"], "unexpected end of stream", 0, 6),
    ("closed inside the body", [struct.pack("<H", 100) + b"\x6c\x02" + b"\x01" * 10], "unexpected end of stream",
     0, 6),
    # The read limit of 10 s holds for the whole reply, however it trickles in.
    ("silent", [None], "read from 127.0.0.1:{port}: i/o timeout", 9.5, 13),
    ("one byte a second", trickle(status_reply(), 1.0) + [None], "read from 127.0.0.1:{port}: i/o timeout", 9.5, 13),
]

STATUS = COMMON + [
    ("body ends after the protocol", [frame(b"\x6c\x02\x01\x07\x00")],
     MALFORMED + ": string length: vornwire: buffer too short", 0, 6),
    ("string of 1025 bytes", [frame(b"\x6c\x02\x01\x07\x00" + struct.pack("<H", 1025) + b"a" * 1025)],
     MALFORMED + ": string of 1025 bytes exceeds 1024", 0, 6),
    ("string cut short", [frame(b"\x6c\x02\x01\x07\x00" + struct.pack("<H", 50) + b"a" * 10)],
     MALFORMED + ": string of 50 bytes: vornwire: buffer too short", 0, 6),
    ("no max sessions", [frame(b"\x6c\x02\x01\x07\x00" + wire_string(b"") * 5 + b"\x01\x00")],
     MALFORMED + ": max sessions: vornwire: buffer too short", 0, 6),
    ("not ready", [status_reply(ok=0)], "server reported not ready", 0, 6),
]

SIGN_IN = COMMON + [
    ("five bytes", [frame(b"\x6c\x04\x01" + struct.pack("<I", 9))],
     MALFORMED + ": string length: vornwire: buffer too short", 0, 6),
    ("no account id", [frame(b"\x6c\x04\x01\x09")], MALFORMED + ": account id: vornwire: buffer too short", 0, 6),
    ("label of 1025 bytes", [frame(b"\x6c\x04\x01" + struct.pack("<IH", 9, 1025) + b"l" * 1025)],
     MALFORMED + ": string of 1025 bytes exceeds 1024", 0, 6),
    ("status reply to a sign-in", [status_reply()], NOT_LAUNCHER + ": unexpected reply 6C/02", 0, 6),
    ("refused without a reason", [auth_reply(0)], "login refused", 0, 6),
    ("refusal with format verbs", [auth_reply(0, reason=b"%s %d %n %q %w")], "%s %d %n %q %w", 0, 6),
]


class HostilePortTest(unittest.TestCase):

    def run_table(self, table, args_for, check):
        # Folders are made before any launcher starts: copying a program while
        # another thread starts one can leave it busy for writing.
        setups = []
        for _ in table:
            folder = harness.ClientFolder()
            self.addCleanup(folder.cleanup)
            setups.append(folder)

        def one(args):
            (name, script, want, least, most), folder = args
            peer = Peer(script)
            try:
                folder.write("launcher.ini", harness.ini_text(auth_port=peer.port))
                start = time.monotonic()
                r = folder.run(args_for(peer), timeout=60)
                took = time.monotonic() - start
                return name, r, took, peer, os.path.exists(folder.file("System", "DefaultSet.tmp"))
            finally:
                peer.close()

        workers = 3 if harness.PLATFORM == "windows" else 8
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(one, zip(table, setups)))
        for (name, script, want, least, most), (_, r, took, peer, handoff) in zip(table, results):
            with self.subTest(name):
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                line = PREFIX + want.format(port=peer.port)
                if want.endswith(" "):
                    self.assertTrue(r.stderr.startswith(line), r.stderr)
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                else:
                    self.assertEqual(r.stderr, line + "\n")
                self.assertGreaterEqual(took, least)
                self.assertLess(took, most + (4 if harness.PLATFORM == "windows" else 0))
                self.assertFalse(handoff, "a hand-off file was written")
                check(name, r, peer)

    def test_status(self):
        def check(name, r, peer):
            self.assertEqual(r.stdout, "OFFLINE  127.0.0.1:%d\n" % peer.port)
            self.assertEqual(peer.received, [b"\x04\x00\x6c\x01"])

        self.run_table(STATUS, lambda peer: ["-status"], check)

    def test_sign_in(self):
        password = b"pass %s" if harness.PLATFORM == "windows" else b"p\xc3\xa4ss %s"

        def check(name, r, peer):
            self.assertEqual(r.stdout, "")
            self.assertEqual(len(peer.received), 1)
            # The request as the launcher sends it: e-mail, no account name, the password untouched.
            self.assertEqual(peer.received[0][2:], b"\x6c\x03" + wire_string(b"who@vorn.example") + wire_string(b"") +
                             wire_string(password))

        self.run_table(SIGN_IN, lambda peer: ["-email", "who@vorn.example", "-password", password.decode(),
                                              "-skip-update"], check)

    def test_largest_counts_are_shown(self):
        peer = Peer([status_reply(strings=(b"g" * 1024, b"d" * 1024, b"v", b"c", b"b"), players=65535,
                                  max_sessions=65535) + b"trailing bytes"])
        self.addCleanup(peer.close)
        folder = harness.ClientFolder()
        self.addCleanup(folder.cleanup)
        r = folder.run(["-status", "-ip", "127.0.0.1", "-authport", str(peer.port)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), [
            "ONLINE   127.0.0.1:%d" % peer.port,
            "  game      %s (%s)" % ("d" * 1024, "g" * 1024),
            "  version   v (commit c, built b)",
            "  players   65535",
        ])

    def test_server_texts_cannot_drive_the_terminal(self):
        # Clear the screen, set the title, ring the bell, move up and rewrite a
        # line, a C1 CSI, bytes that are not UTF-8; printable UTF-8 stays as it is.
        status = Peer([status_reply(strings=(b"3569\x1b[2J", b"W\xc3\xbcste \xe7\xa0\x82\x1b]0;owned\x07",
                                             b"1.0\r\x1b[1A\x1b[2KONLINE", b"\xc2\x9b" b"31m\x9b\xff", b"\x00\x7f\t"))])
        refusal = Peer([auth_reply(0, reason=b"\x1b[1;1H\x1b[0Jdenied\nrevevuveduvo: signed in \xc3\xa4\xc0")])
        for peer in (status, refusal):
            self.addCleanup(peer.close)
        folder = harness.ClientFolder()
        self.addCleanup(folder.cleanup)

        r = folder.run(["-status", "-ip", "127.0.0.1", "-authport", str(status.port)])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout.splitlines(), [
            "ONLINE   127.0.0.1:%d" % status.port,
            "  game      W\u00fcste \u7802\\x1b]0;owned\\x07 (3569\\x1b[2J)",
            "  version   1.0\\r\\x1b[1A\\x1b[2KONLINE (commit \\u009b31m\\x9b\\xff, built \\x00\\x7f\\t)",
            "  players   3",
        ])

        r = folder.run(["-email", "who@vorn.example", "-password", "pw", "-ip", "127.0.0.1", "-authport",
                        str(refusal.port), "-skip-update"])
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertEqual(r.stderr, "revevuveduvo: \\x1b[1;1H\\x1b[0Jdenied\\nrevevuveduvo: signed in \u00e4\\xc0\n")


if __name__ == "__main__":
    unittest.main()
