"""The launcher on a real Windows console: `wine cmd` in a pseudo-terminal,
in a client folder whose name is not ASCII. Text reaches the console as
UTF-16 (the folder name and the em dash of an error show as they are, not in
the console's code page), a password typed at the console is read as UTF-16
and never shown, and the console companion revevuveduvo.com, which cmd runs
for a bare "revevuveduvo", waits for the launcher and hands on its exit
code, where the .exe alone is not waited for."""
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import tty
import unittest

import harness
from test_status import DevServer

ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")
FOLDER_NAME = "J\u00f6rg Spiele \u65e5\u672c O'Brien"
PASSWORD = "p\u00e4ssw\u00f6rd-\u65e5\u672c"


class Console:
    """An interactive `wine cmd` in a pseudo-terminal, in `cwd`."""

    def __init__(self, cwd):
        self.master, slave = pty.openpty()
        # Wide enough that no line of the test wraps.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
        # Keys reach the console as typed (Enter as CR), whenever Wine takes the terminal over.
        tty.setraw(slave)
        self.proc = subprocess.Popen(["wine", "cmd"], cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                     env=harness.wine_env(), start_new_session=True)
        os.close(slave)
        self.out = b""
        self.wait_for(lambda t: t.rstrip().endswith(">"), 60)
        self.prompt = self.text().rstrip().splitlines()[-1]

    def text(self):
        return ANSI.sub("", self.out.decode("utf-8", "replace")).replace("\r", "")

    def wait_for(self, done, timeout):
        end = time.time() + timeout
        while time.time() < end and not done(self.text()):
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready:
                try:
                    self.out += os.read(self.master, 65536)
                except OSError:
                    break
        return done(self.text())

    def type(self, line):
        os.write(self.master, line.encode("utf-8") + b"\r")

    def run(self, command, timeout=60):
        """Runs `command` and then echoes the exit code; returns (the text
        from the command on, exit code)."""
        start = len(self.text())
        mark = "code-%d" % int(time.time() * 1000)
        self.type(command)
        # The next prompt, once the command is done (or at once when cmd does not wait).
        self.wait_for(lambda t: command in t[start:] and t[start:].rstrip().endswith(self.prompt), timeout)
        self.type("echo %s %%errorlevel%%" % mark)
        pattern = re.compile(re.escape(mark) + r" (-?\d+)\n")
        self.wait_for(lambda t: pattern.search(t[start:]), timeout)
        seen = self.text()[start:]
        m = pattern.search(seen)
        if not m:
            raise AssertionError("no exit code seen:\n" + seen)
        return seen, int(m.group(1))

    def close(self):
        try:
            self.type("exit")
            self.proc.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


@unittest.skipUnless(harness.PLATFORM == "windows", "consoles are Windows'")
class ConsoleTest(unittest.TestCase):

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vorn-console-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.dir = os.path.join(self.root, FOLDER_NAME)
        os.makedirs(self.dir)
        for name in ("revevuveduvo.exe", "revevuveduvo.com"):
            shutil.copy2(os.path.join(harness.DIST, "windows", name), self.dir)
        self.console = Console(self.dir)
        self.addCleanup(self.console.close)

    def ini(self, auth_port=None):
        with open(os.path.join(self.dir, "launcher.ini"), "wb") as f:
            f.write(harness.ini_text(auth_port=auth_port))

    def test_companion_waits_and_shows_unicode(self):
        self.ini()
        seen, code = self.console.run("revevuveduvo -serial 7 -write-only")
        self.assertEqual(code, 0, seen)
        # The launcher's lines come before the next prompt, the folder as it is named.
        self.assertRegex(seen, r"handoff written to [A-Z]:\\.*\\%s \(world " % re.escape(FOLDER_NAME))
        self.assertLess(seen.index("write-only: not starting the client"), seen.index("code-"), seen)

        seen, code = self.console.run("revevuveduvo -serial 7")
        self.assertEqual(code, 1, seen)
        self.assertIn("client not found at ", seen)
        self.assertIn(FOLDER_NAME + "\\Vorn.bin \u2014 put revevuveduvo.exe in your Vorn client folder", seen)

        seen, code = self.console.run("revevuveduvo update")
        self.assertEqual(code, 2, seen)
        self.assertIn('revevuveduvo: unexpected argument "update" (flags start with -; see -h)', seen)

        # The .exe alone still writes UTF-16 to the console it attaches to.
        seen, _ = self.console.run("revevuveduvo.exe -serial 7 -write-only")
        self.console.wait_for(lambda t: "write-only: not starting" in t, 30)
        self.assertIn("\\" + FOLDER_NAME + " (world ", self.console.text())

    def test_password_typed_at_the_console(self):
        accounts = tempfile.mkdtemp(prefix="vorn-console-srv-")
        self.addCleanup(shutil.rmtree, accounts, True)
        with open(os.path.join(accounts, "accounts.txt"), "w", encoding="utf-8") as f:
            f.write("who@vorn.example\t%s\t4242\tWho\n" % PASSWORD)
        server = DevServer(accounts)
        self.addCleanup(server.stop)
        self.ini(auth_port=server.port)
        start = len(self.console.text())
        self.console.type("revevuveduvo -email who@vorn.example -password - -write-only")
        time.sleep(3)
        self.console.type(PASSWORD)
        seen, code = self.console.run("")
        seen = self.console.text()[start:]
        self.assertIn("signed in as who@vorn.example -> account id 4242", seen)
        self.assertEqual(code, 0, seen)
        self.assertNotIn(PASSWORD, seen)


if __name__ == "__main__":
    unittest.main()
