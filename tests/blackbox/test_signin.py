"""The command-line sign-in as a player or a script runs it: the launcher in a
client folder that holds the client stub as Vorn.bin. The stub reads the
hand-off file the way the game does and reports what it found, so these tests
see exactly what the launcher told the client.

The -serial paths need nothing else; the e-mail paths run vorn-devserver on
loopback with an account and a published client.
"""
import os
import queue
import shutil
import stat
import subprocess
import threading
import time
import unittest

import harness
from harness import PLATFORM

REPORT = "vorn-client-report.txt"
KEY = "00112233445566778899aabbccddeeff"


def stub_build():
    if PLATFORM == "windows":
        return harness.windows_tool("vorn-client-stub.exe")
    return harness.tool("vorn-client-stub")


def launcher_path(folder):
    """The folder as the launcher names it: Wine shows the Unix root as Z:."""
    real = os.path.realpath(folder)
    if PLATFORM == "windows":
        return "Z:" + real.replace("/", "\\")
    return real


def join(dir_text, name):
    return dir_text + ("\\" if PLATFORM == "windows" else "/") + name


def write_ini(folder, version="3569", host="127.0.0.1", auth_port=None, url="", nation=-1):
    auth = "AuthPort = %d" % auth_port if auth_port else "; AuthPort = 27801"
    folder.write("launcher.ini", (
        "[Game]\nVersion = %s\n\n[Server]\nHost = %s\n%s\n\n[Client]\nClientDir =\nClientBinary = Vorn.bin\n\n"
        "[National]\nNationCode = %d\n\n[Update]\nURL = %s\n" % (version, host, auth, nation, url)).encode())


def read_report(folder, timeout=20.0):
    """The stub's report, once it is there; None when no client ran."""
    path = folder.file(REPORT)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        time.sleep(0.05)
    return None


class SignInTest(harness.LauncherTest):
    def setUp(self):
        super().setUp()
        shutil.copy2(stub_build(), self.folder.file("Vorn.bin"))
        write_ini(self.folder)

    def handoff(self):
        p = self.folder.file("System", "DefaultSet.tmp")
        if not os.path.exists(p):
            return None
        with open(p, "rb") as f:
            return f.read()

    def assertReport(self, report, **want):
        """The client stub ran and reported each of the `want` fields as given."""
        self.assertIsNotNone(report, "the client stub never ran")
        for field, value in want.items():
            self.assertEqual(report[field], value, "%s in %r" % (field, report))

    def assertStartedIn(self, report):
        """The client ran in its folder, with no arguments and none of the launcher's streams."""
        here = launcher_path(self.folder.path)
        exe = join(here, "Vorn.bin")
        self.assertEqual(report["cwd"], here)
        self.assertEqual(report["cmdline"], '"%s"' % exe if PLATFORM == "windows" else exe)
        self.assertEqual(report["args"], "0")
        nowhere = "none" if PLATFORM == "windows" else "/dev/null"
        for stream in ("stdin", "stdout", "stderr"):
            self.assertEqual(report[stream], nowhere, stream)
        if PLATFORM == "linux":
            self.assertEqual(report["inherited_handles"], "0")

    def assertNotStarted(self, wait=1.5):
        self.assertIsNone(read_report(self.folder, timeout=wait), "the client was started")


class SerialTest(SignInTest):
    def test_serial_for_each_episode(self):
        cases = [
            ("lumen6", "lumen6/347", "45", "27780"),
            ("347", "lumen6/347", "45", "27790"),
            ("348", "348", "49", "27795"),
            ("3569", "3569", "55", "27800"),
        ]
        for game, edition, size, port in cases:
            with self.subTest(game=game):
                if os.path.exists(self.folder.file(REPORT)):
                    os.remove(self.folder.file(REPORT))
                r = self.run_launcher("-game", game, "-serial", "7", "-account", "tester", "-masterkey", KEY)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.splitlines(), [
                    "using account id 7 (tester)",
                    "handoff written to %s (world 127.0.0.1:%s, account id 7)" % (launcher_path(self.folder.path),
                                                                                   port),
                    "started Vorn.bin",
                ])
                report = read_report(self.folder)
                self.assertReport(report, status="ok", edition=edition, size=size, server="127.0.0.1",
                                  game_port=port, account_id="7", label="tester", master_key=KEY, world_id="0",
                                  personal="true")
                self.assertStartedIn(report)
                self.assertEqual(len(self.handoff()), int(size))

    def test_flags_reach_the_client(self):
        write_ini(self.folder, nation=5)
        label = "\u00e9" * 7  # 14 bytes: cut to 12, six whole characters
        r = self.run_launcher("-serial", "4294967295", "-account", label, "-worldid", "513", "-port", "27777",
                              "-masterkey", "0x" + KEY.upper(), "-personal=false", "-email", "someone@vorn.example",
                              "-password", "not-asked", "-authport", str(harness.free_port()))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("using account id 4294967295 (%s)" % label, r.stdout)
        report = read_report(self.folder)
        self.assertEqual(report["account_id"], "4294967295")
        self.assertEqual(report["label"], "\u00e9" * 6)
        self.assertEqual(report["world_id"], "513")
        self.assertEqual(report["game_port"], "27777")
        self.assertEqual(report["master_key"], KEY)
        self.assertEqual(report["personal"], "false")
        self.assertEqual(report["nation"], "5")

    def test_write_only(self):
        r = self.run_launcher("-serial", "7", "-write-only")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), [
            "using account id 7 (acc)",
            "handoff written to %s (world 127.0.0.1:27800, account id 7)" % launcher_path(self.folder.path),
            "write-only: not starting the client",
        ])
        self.assertEqual(len(self.handoff()), 55)
        self.assertNotStarted()

    def test_failures_start_nothing(self):
        here = launcher_path(self.folder.path)
        exe = join(here, "Vorn.bin")
        long_name = "x" * 70 + ".invalid"
        cases = [
            # name, extra args, setup, stderr start, hand-off written
            ("ipv6 only", ["-ip", "::1"], None, 'revevuveduvo: "::1" has no IPv4 address\n', False),
            ("unresolvable", ["-ip", long_name], None, 'revevuveduvo: cannot resolve "%s": ' % long_name, False),
            ("no client", [], lambda: os.remove(self.folder.file("Vorn.bin")),
             "revevuveduvo: client not found at %s \u2014 put revevuveduvo.exe in your Vorn client folder, "
             "or set ClientDir in launcher.ini: " % exe, True),
            ("not startable", [], lambda: self.folder.write("Vorn.bin", b"not a program\n"),
             "revevuveduvo: launch %s: " % exe, True),
        ]
        for name, args, setup, err, written in cases:
            with self.subTest(name):
                shutil.rmtree(self.folder.file("System"), ignore_errors=True)
                shutil.copy2(stub_build(), self.folder.file("Vorn.bin"))
                if setup:
                    setup()
                r = self.run_launcher("-serial", "7", *args)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertTrue(r.stderr.startswith(err), r.stderr)
                self.assertNotIn("handoff written", r.stdout)
                self.assertEqual(self.handoff() is not None, written)
        self.assertNotStarted(wait=0.5)

    def test_missing_client_folder_gets_no_handoff(self):
        # A mistyped -client: nothing is made, nothing is written.
        sub = "no-such-client"
        r = self.run_launcher("-serial", "7", "-client", sub)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "revevuveduvo: %s is not a Vorn client folder (no Vorn.bin in it): put "
                         "revevuveduvo.exe into the client folder, or into an empty folder to install the client "
                         "there\n" % join(launcher_path(self.folder.path), sub))
        self.assertFalse(os.path.exists(self.folder.file(sub)))
        self.assertNotStarted()

    def test_read_only_handoff_is_not_replaced(self):
        if os.geteuid() == 0:
            self.skipTest("root writes read-only files (under Wine too: it keeps the mark in the mode bits)")
        old = b"o" * 55
        p = self.folder.write("System/DefaultSet.tmp", old)
        os.chmod(p, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        self.addCleanup(os.chmod, p, stat.S_IRUSR | stat.S_IWUSR)
        r = self.run_launcher("-serial", "7")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertTrue(r.stderr.startswith("revevuveduvo: write DefaultSet.tmp: "), r.stderr)
        self.assertEqual(self.handoff(), old)
        self.assertNotStarted()


class DevServer:
    """vorn-devserver on loopback with the given accounts and published client."""

    def __init__(self, root, accounts, files):
        os.makedirs(os.path.join(root, "client"), exist_ok=True)
        with open(os.path.join(root, "accounts.txt"), "w", encoding="utf-8") as f:
            f.write("".join("\t".join(a) + "\n" for a in accounts))
        for rel, data in files.items():
            p = os.path.join(root, "client", *rel.split("/"))
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        self.proc = subprocess.Popen(
            [harness.tool("vorn-devserver"), "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", root],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.auth_port = None
        self.url = None
        lines = queue.Queue()
        self.reader = threading.Thread(target=lambda: [lines.put(l) for l in self.proc.stdout], daemon=True)
        self.reader.start()
        # The site line follows the launcher port's at once, or never (no site served).
        deadline = time.monotonic() + 10
        while self.url is None and time.monotonic() < deadline:
            try:
                line = lines.get(timeout=1.0 if self.auth_port else deadline - time.monotonic())
            except queue.Empty:
                break
            if line.startswith("launcher port listening on "):
                self.auth_port = int(line.rsplit(":", 1)[1])
            elif line.startswith("update site listening on "):
                self.url = line.split(" on ", 1)[1].strip()
        if self.auth_port is None:
            self.stop()
            raise RuntimeError("vorn-devserver did not report its launcher port")

    def stop(self):
        harness.stop_process(self.proc, timeout=5)
        self.reader.join(timeout=5)
        self.proc.stdout.close()


NEW = {"data/maps.pak": b"maps v2 " * 300, "data/sounds.pak": b"sounds v1 " * 200, "readme.txt": b"Vorn client 1.1\n"}
OLD = {"data/maps.pak": b"maps v1 " * 250, "readme.txt": b"Vorn client 1.0\n"}


@unittest.skipUnless(os.path.exists(harness.tool("vorn-devserver")), "vorn-devserver is not built")
class EmailSignInTest(SignInTest):
    def setUp(self):
        super().setUp()
        root = self.folder.file("..", os.path.basename(self.folder.path) + "-server")
        self.addCleanup(shutil.rmtree, root, True)
        self.server = DevServer(root, [
            ("player@vorn.example", "hunter2", "4242", "Player One"),
            ("nolabel@vorn.example", "pw", "77", ""),
            ("banned@vorn.example", "pw", "13", "Banned", "this account is suspended"),
        ], NEW)
        self.addCleanup(self.server.stop)
        for rel, data in OLD.items():
            self.folder.write(rel, data)

    def needSite(self):
        if self.server.url is None:
            self.skipTest("this vorn-devserver serves no update site")

    def test_sign_in_updates_hands_off_and_starts(self):
        self.needSite()
        write_ini(self.folder, auth_port=self.server.auth_port, url=self.server.url)
        r = self.run_launcher("-email", "Player@vorn.example", "-password", "hunter2", "-worldid", "3",
                              "-masterkey", KEY)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), [
            "signed in as Player@vorn.example -> account id 4242",
            "updated 3 client file(s)",
            "handoff written to %s (world 127.0.0.1:27800, account id 4242)" % launcher_path(self.folder.path),
            "started Vorn.bin",
        ])
        for rel, data in NEW.items():
            self.assertEqual(self.folder.read(rel), data, rel)
        report = read_report(self.folder)
        self.assertReport(report, account_id="4242", label="Player One", server="127.0.0.1", game_port="27800",
                          master_key=KEY, world_id="3", personal="true")
        self.assertStartedIn(report)

    def test_label_from_the_address_when_the_server_sends_none(self):
        write_ini(self.folder, auth_port=self.server.auth_port, url=self.server.url or "http://127.0.0.1:9")
        r = self.run_launcher("-email", "nolabel@vorn.example", "-password", "pw", "-skip-update")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("updated", r.stdout)
        self.assertEqual(self.folder.read("readme.txt"), OLD["readme.txt"])
        self.assertEqual(read_report(self.folder)["label"], "nolabel")

    def test_refused_sign_in_writes_nothing(self):
        write_ini(self.folder, auth_port=self.server.auth_port, url=self.server.url or "http://127.0.0.1:9")
        for email, password, reason in [("player@vorn.example", "wrong", "wrong email or password"),
                                        ("banned@vorn.example", "pw", "this account is suspended")]:
            with self.subTest(email):
                r = self.run_launcher("-email", email, "-password", password)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith("revevuveduvo: "), r.stderr)
                self.assertIn(reason, r.stderr)
        self.assertIsNone(self.handoff())
        self.assertEqual(self.folder.read("readme.txt"), OLD["readme.txt"])
        self.assertNotStarted(wait=0.5)

    def test_failed_update_still_starts_the_client(self):
        write_ini(self.folder, auth_port=self.server.auth_port, url="http://127.0.0.1:%d" % harness.free_port())
        r = self.run_launcher("-email", "player@vorn.example", "-password", "hunter2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(harness.without_launcher_warning(r.stderr).startswith("update skipped: "), r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "started Vorn.bin")
        self.assertEqual(read_report(self.folder)["account_id"], "4242")


if __name__ == "__main__":
    unittest.main()
