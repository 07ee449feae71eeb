"""The launcher window, in a real window: the .exe under Wine on a private
Xvfb screen, driven with xdotool (real mouse and keys), read back with
vorn-uispy (the controls' texts, enabled states and focus) and with
screenshots (pixels). The server is vorn-devserver on loopback.

Windows build only. Screenshots are kept under test-artifacts/window/.
"""
import contextlib
import http.server
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from test_hostile_update import test_file_bytes
from test_self_update import UPDATED

WINDOWS = harness.PLATFORM == "windows"
NEEDED = ("Xvfb", "xdotool", "xprop", "import", "wine", "wineboot", "wineserver")
MISSING = [t for t in NEEDED if not shutil.which(t)]
BUILD = os.environ.get("VORN_BUILD", os.path.join(harness.REPO, "build", "windows"))
SPY = os.path.join(BUILD, "bin", "vorn-uispy.exe")
STUB = harness.windows_tool("vorn-client-stub.exe")
DEVSERVER = harness.tool("vorn-devserver")
SHOTS = os.path.join(harness.ARTIFACTS, "window")

UNREACHABLE = "Could not reach server.\nCheck launcher.ini settings."
BAD_EMAIL = "That does not look like an email address.\nUse the address you signed up with."
ENTER_BOTH = "Enter your email and password."

# Control ids, and the order of the unnamed labels among the children.
EMAIL, PASSWORD, REMEMBER, LOGIN, CLOSE = 101, 102, 103, 104, 105

SCREEN_W, SCREEN_H = 1280, 1024


def setUpModule(prefix_name="wineprefix-window"):
    if not WINDOWS:
        raise unittest.SkipTest("the launcher window exists in the Windows build only")
    if MISSING:
        raise unittest.SkipTest("missing tools: " + ", ".join(MISSING))
    for p in (SPY, STUB, DEVSERVER, harness.launcher_build()):
        if not os.path.exists(p):
            raise unittest.SkipTest("not built: " + p)
    global SCREEN, PREFIX
    SCREEN = Screen()
    PREFIX = os.path.join(BUILD, prefix_name)
    harness.make_wineprefix(wine_env())
    # A run cut short may have left another scale behind.
    set_dpi(96)
    os.makedirs(SHOTS, exist_ok=True)


def tearDownModule():
    if "PREFIX" in globals():
        subprocess.run(["wineserver", "-k"], env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if "SCREEN" in globals():
        SCREEN.stop()


class Screen:
    """A private X screen; Xvfb picks a free display number itself."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H), "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()  # written once the server accepts clients
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def wine_env():
    return harness.wine_env({"WINEPREFIX": PREFIX, "DISPLAY": SCREEN.display})


def set_dpi(dpi):
    # Once in a CI run, on a prefix made moments before, Wine's reg answered 1
    # and wrote nothing: it gets two more tries before the test gives up.
    for attempt in range(3):
        r = subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                            "/d", str(dpi), "/f"], env=wine_env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           encoding="utf-8", errors="replace", timeout=120)
        if r.returncode == 0:
            return
        time.sleep(2)
    raise AssertionError("wine reg add LogPixels=%d failed: %s" % (dpi, r.stdout))


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], env=dict(os.environ, DISPLAY=SCREEN.display), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


class View:
    """One reading of the window by vorn-uispy."""

    def __init__(self, text):
        self.window = None
        self.windows = 0  # launcher windows open; the one read is the top one
        self.foreground = False
        self.focus = 0
        self.controls = []  # (id, class, enabled, text) in creation order
        self.icon_group = None  # (id, [(size, "bmp" or "png")]) of the .exe
        self.style = 0
        self.iconic = False
        self.accessible = {}  # id -> (role, state, name), as a screen reader reads them
        self.accessible_list = []  # the same for every control, unnamed labels included
        self.events = []  # (id, text) of each name change heard
        for line in text.splitlines():
            parts = line.split(" ", 4)
            if parts[0] == "window":
                self.window = tuple(int(v) for v in parts[1:5])
            elif parts[0] == "style":
                self.style = int(parts[1], 16)
            elif parts[0] == "iconic":
                self.iconic = parts[1] == "1"
            elif parts[0] == "acc" and len(parts) >= 4 and parts[2] != "none":
                name = unescape(parts[4]) if len(parts) > 4 else ""
                self.accessible[int(parts[1])] = (int(parts[2], 16), int(parts[3], 16), name)
                self.accessible_list.append(self.accessible[int(parts[1])])
            elif parts[0] == "event":
                bits = line.split(" ", 2)
                self.events.append((int(bits[1]), unescape(bits[2]) if len(bits) > 2 else ""))
            elif parts[0] == "focus":
                self.focus = int(parts[1])
            elif parts[0] == "windows":
                self.windows = int(parts[1])
            elif parts[0] == "foreground":
                self.foreground = parts[1] == "1"
            elif parts[0] == "control":
                self.controls.append((int(parts[1]), parts[2], parts[3] == "1",
                                      unescape(parts[4]) if len(parts) > 4 else ""))
            elif parts[0] == "icon-group" and parts[1] != "none":
                images = [tuple(p.split(":")) for p in line.split()[2:]]
                self.icon_group = (int(parts[1]), [(int(size), kind) for size, kind in images])

    def by_id(self, cid):
        return next(c for c in self.controls if c[0] == cid)

    def text(self, cid):
        return self.by_id(cid)[3]

    def enabled(self, cid):
        return self.by_id(cid)[2]

    def labels(self):
        return [c[3] for c in self.controls if c[0] == 0 and c[1].lower() == "static"]

    @property
    def message(self):
        return self.labels()[-4]

    @property
    def status(self):
        return self.labels()[-2]

    @property
    def detail(self):
        return self.labels()[-1]


def unescape(raw):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), raw)


def x_icons(title):
    """The icons the window manager gets for the window titled `title` (Wine
    hands it the window class's large and small icons): {size: ARGB pixels}."""
    env = dict(os.environ, DISPLAY=SCREEN.display)
    wid = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=env, stdout=subprocess.PIPE,
                         encoding="utf-8", check=True, timeout=30).stdout.split()[0]
    out = subprocess.run(["xprop", "-id", wid, "-notype", "32c", "_NET_WM_ICON"], env=env, stdout=subprocess.PIPE,
                         encoding="utf-8", check=True, timeout=30).stdout
    nums = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []
    icons = {}
    while len(nums) >= 2:
        w, h = nums[0], nums[1]
        icons[w] = nums[2:2 + w * h]
        nums = nums[2 + w * h:]
    return icons


def ico_images(path):
    """The 32-bit DIB images of an .ico file as {size: ARGB pixels, top row first}."""
    with open(path, "rb") as f:
        data = f.read()
    images = {}
    for i in range(struct.unpack_from("<H", data, 4)[0]):
        _, _, _, _, _, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        header, width = struct.unpack_from("<Ii", data, offset)
        if bits != 32 or header != 40:
            continue  # the PNG-compressed 256 px image
        rows = [data[offset + 40 + y * width * 4:offset + 40 + (y + 1) * width * 4] for y in range(width)]
        images[width] = [struct.unpack_from("<I", row, 4 * x)[0] for row in reversed(rows) for x in range(width)]
    return images


def spy(exe=None, *options):
    """One reading of the window; given the launcher's .exe, with its icons.
    `options` are vorn-uispy's (--msaa, --minimize, ...)."""
    args = [SPY] + [str(o) for o in options] + (["Z:" + exe.replace("/", "\\")] if exe else [])
    p = subprocess.run(["wine"] + args, env=wine_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       encoding="utf-8", errors="replace", timeout=60)
    return View(p.stdout) if p.returncode == 0 else None


def shot(name=None):
    """The screen as rows of RGB bytes; saved as PNG under test-artifacts when named."""
    env = dict(os.environ, DISPLAY=SCREEN.display)
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=env, stdout=subprocess.PIPE,
                         check=True, timeout=60).stdout
    if name:
        subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name + ".png")], env=env, check=True,
                       timeout=60)
    return Pixels(raw, SCREEN_W)


class Pixels:
    def __init__(self, raw, width):
        self.raw, self.width = raw, width

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.raw[i:i + 3])

    def mean(self, x0, y0, x1, y1):
        n, total = 0, 0.0
        for y in range(y0, y1):
            for x in range(x0, x1):
                r, g, b = self.at(x, y)
                total += 0.299 * r + 0.587 * g + 0.114 * b
                n += 1
        return total / n

    def count(self, x0, y0, x1, y1, pred):
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if pred(self.at(x, y)))


def red(p):
    return p[0] > 170 and p[1] < 110 and p[2] < 110


def light(p):
    """The label colour's light grey, or near it."""
    return min(p) > 170


def green(p):
    return p[1] > 150 and p[0] < 130 and p[2] < 130


def wait_for(what, probe, timeout=30):
    """Calls probe until it returns something true; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(0.2)
    raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))


class DevServer:
    def __init__(self, accounts, extra=()):
        self.dir = tempfile.mkdtemp(prefix="vorn-devserver-")
        with open(os.path.join(self.dir, "accounts.txt"), "w") as f:
            f.write(accounts)
        self.log = open(os.path.join(self.dir, "stderr.log"), "w+")
        self.proc = subprocess.Popen([DEVSERVER, "--listen", "127.0.0.1:0", "--version", "7.1.3"] + list(extra) +
                                     [self.dir], stdout=subprocess.PIPE, stderr=self.log, encoding="utf-8")
        line = self.proc.stdout.readline()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            self.stop()
            raise RuntimeError("vorn-devserver did not start: %r" % line)
        self.port = int(m.group(1))

    def sign_ins(self):
        self.log.flush()
        with open(self.log.name) as f:
            return [l for l in f if "sign-in" in l]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Launcher:
    """The launcher in a fresh client folder, with the client stub as its game."""

    def __init__(self, test, port):
        self.folder = harness.ClientFolder()
        test.addCleanup(self.folder.cleanup)
        shutil.copy2(STUB, self.folder.file("vorn-client-stub.exe"))
        self.port = port
        self.write_ini()
        self.proc = None
        self.test = test

    def write_ini(self, url="", edition="3569", host="127.0.0.1"):
        # The launcher port moved, as a server's operator may move it: the
        # window's save must keep the line, or the next start finds no server.
        self.folder.write("launcher.ini", (
            "[Game]\nVersion = %s\n"
            "[Server]\nHost = %s\nAuthPort = %d\n"
            "[Client]\nClientBinary = vorn-client-stub.exe\n"
            "[Update]\nURL = %s\n" % (edition, host, self.port, url)).encode())

    def start(self, args=()):
        self.proc = self.folder.popen(list(args), env={"WINEPREFIX": PREFIX, "DISPLAY": SCREEN.display},
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.test.addCleanup(self.kill)
        # Found once every control exists, with the status word last.
        view = wait_for("the launcher window", lambda: (lambda v: v if v and len(v.labels()) >= 7 else None)(spy()),
                        timeout=60)
        x, y, w, h = view.window
        self.x, self.y, self.w, self.h = x, y, w, h
        self.scale = w / 800.0
        return view

    def spawn(self):
        """Starts the launcher without waiting for its window; returns the process."""
        p = self.folder.popen([], env={"WINEPREFIX": PREFIX, "DISPLAY": SCREEN.display},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.test.addCleanup(harness.stop_process, p)
        return p

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            view = spy()
            shot("still-open-" + self.test.id().split(".")[-1])
            raise AssertionError("the window stayed open; message line: %r" % (view and view.message))

    def point(self, ux, uy):
        """Screen position of a point given in window units (1/96 inch)."""
        return self.x + int(ux * self.scale + 0.5), self.y + int(uy * self.scale + 0.5)

    def click(self, ux, uy):
        xdo("mousemove", *self.point(ux, uy))
        xdo("click", 1)

    def park_mouse(self):
        # Over the form's empty panel: no hover, and keys go to this window.
        xdo("mousemove", *self.point(530, 330))

    def field(self, ux, uy, text):
        """Clicks into an edit field, clears it and types `text`."""
        self.click(ux, uy)
        xdo("key", "End", "shift+Home", "Delete")
        if text:
            xdo("type", "--delay", "15", text)
        self.park_mouse()

    def email(self, text):
        self.field(600, 105, text)

    def password(self, text):
        self.field(600, 139, text)

    def ini(self):
        # Saved with CR LF line ends, as Windows editors expect.
        return self.folder.read("launcher.ini").decode("utf-8", "replace").replace("\r\n", "\n")


def ini_value(text, key):
    m = re.search(r"^%s[ \t]*=[ \t]*(.*)$" % re.escape(key), text, re.M)
    return m.group(1).strip() if m else None


class WindowTest(unittest.TestCase):

    def test_offline_layout_art_focus_and_close_button(self):
        launcher = Launcher(self, harness.free_port())  # nothing listens there
        view = launcher.start()
        # 800 x 500 and centred on the 1280 x 1024 screen.
        self.assertEqual(view.window, (240, 262, 800, 500))
        # The controls exist a moment before the window is activated and gives the field its focus.
        wait_for("the focus in the e-mail field", lambda: (lambda v: v and v.focus == EMAIL)(spy()), timeout=10)
        view = wait_for("OFFLINE", lambda: (lambda v: v if v and v.status == "OFFLINE" else None)(spy()))
        self.assertEqual(view.message, UNREACHABLE)
        self.assertFalse(view.enabled(LOGIN))
        self.assertEqual(view.detail, "vorn3569-v0.2.0")

        launcher.park_mouse()
        px = shot("offline")
        X, Y = launcher.x, launcher.y
        # The status word in red.
        self.assertGreater(px.count(X + 540, Y + 478, X + 636, Y + 494, red), 15)
        self.assertEqual(px.count(X + 540, Y + 478, X + 636, Y + 494, green), 0)
        # The panel is darker than the art beside it.
        self.assertLess(px.mean(X + 515, Y + 300, X + 540, Y + 460), 0.6 * px.mean(X + 480, Y + 300, X + 505, Y + 460))
        # The 2-pixel accent line down the panel's left edge, blue over the art.
        for dx in (510, 511):
            r, g, b = px.at(X + dx, Y + 200)
            self.assertGreater(b, 120, "accent at x %d" % dx)
            self.assertGreater(b, r + 40, "accent at x %d" % dx)
        self.assertLess(px.at(X + 512, Y + 200)[2], px.at(X + 511, Y + 200)[2] - 30)
        # The footer band spans the width: its rows are darker than the rows above, left and right.
        for ux in (3, 400, 450, 505, 520, 796):
            above = px.mean(X + ux, Y + 462, X + ux + 3, Y + 470)
            band = px.mean(X + ux, Y + 473, X + ux + 3, Y + 477)
            self.assertLess(band, above * 0.8 + 1, "band at x %d" % ux)
        # A disabled LOGIN in its disabled colours, without reacting to a click.
        self.assertEqual(px.at(*launcher.point(552, 205)), (0x08, 0x10, 0x20))
        launcher.click(655, 205)
        launcher.park_mouse()
        self.assertEqual(spy().message, UNREACHABLE)

        # A press on the art moves the frameless window.
        xdo("mousemove", *launcher.point(200, 120))
        xdo("mousedown", 1)
        for step in range(1, 6):
            xdo("mousemove", *launcher.point(200 + 10 * step, 120 + 6 * step))
        xdo("mouseup", 1)
        moved = wait_for("the window to move", lambda: (lambda v: v if v.window[:2] != (240, 262) else None)(spy()))
        self.assertEqual(moved.window[2:], (800, 500))
        launcher.x, launcher.y = moved.window[:2]

        # The close button ends the process normally.
        launcher.click(779, 15)
        self.assertEqual(launcher.wait_exit(), 0)

    def test_sign_in_remember_and_forget(self):
        server = DevServer("hero@vorn.example\tgoodpass\t4242\tHero\n")
        self.addCleanup(server.stop)
        launcher = Launcher(self, server.port)
        launcher.start()
        view = wait_for("ONLINE", lambda: (lambda v: v if v and v.status == "ONLINE" else None)(spy()))
        self.assertTrue(view.enabled(LOGIN))
        self.assertEqual(view.message, "")
        self.assertEqual(view.detail, "vorn3569-v7.1.3")
        launcher.park_mouse()
        px = shot("online")
        X, Y = launcher.x, launcher.y
        self.assertGreater(px.count(X + 540, Y + 478, X + 636, Y + 494, green), 15)
        self.assertEqual(px.count(X + 540, Y + 478, X + 636, Y + 494, red), 0)
        self.assertEqual(px.at(*launcher.point(552, 205)), (0x10, 0x18, 0x30))  # LOGIN enabled

        # Tab goes through every control and wraps; Shift+Tab goes back (test_window_player has the rest).
        self.assertEqual(view.focus, EMAIL)
        seen = []
        for key in ("Tab", "Tab", "Tab", "Tab", "Tab", "shift+Tab", "shift+Tab"):
            xdo("key", key)
            want = [PASSWORD, REMEMBER, LOGIN, CLOSE, EMAIL, CLOSE, LOGIN][len(seen)]
            seen.append(wait_for("focus on %d" % want, lambda: (lambda f: f if f == want else None)(spy().focus),
                                 timeout=10))
        # Enter on "Remember me" signs in like anywhere in the form: here with nothing typed.
        xdo("key", "shift+Tab", "Return")
        wait_for("the empty-fields message", lambda: spy().message == ENTER_BOTH)

        # Empty fields.
        launcher.click(655, 205)
        wait_for("the empty-fields message", lambda: spy().message == ENTER_BOTH)
        # An account name is not an address: refused without asking the server.
        launcher.email("hero")
        launcher.password("goodpass")
        xdo("key", "Return")
        wait_for("the e-mail message", lambda: spy().message == BAD_EMAIL)
        self.assertEqual(server.sign_ins(), [])
        # A wrong password: the server's reason, and LOGIN comes back; nothing is saved.
        before = launcher.ini()
        launcher.email("hero@vorn.example")
        launcher.password("badpass")
        xdo("key", "Return")
        view = wait_for("the refusal", lambda: (lambda v: v if v.message == "wrong email or password" else None)(spy()))
        wait_for("LOGIN enabled again", lambda: spy().enabled(LOGIN))
        self.assertEqual(len(server.sign_ins()), 1)
        self.assertEqual(launcher.ini(), before)

        # Remember me, the right password, Enter: signed in, client started, window closed.
        launcher.click(560, 169)
        launcher.park_mouse()
        px = shot("remember-ticked")
        tick = lambda p: abs(p[0] - 0x68) < 30 and abs(p[1] - 0xB8) < 30 and abs(p[2] - 0xE8) < 30
        self.assertGreater(px.count(*launcher.point(548, 162), *launcher.point(560, 176), tick), 6)
        launcher.password("goodpass")
        xdo("key", "Return")
        self.assertEqual(launcher.wait_exit(), 0)
        report = wait_for("the client's report", lambda: os.path.exists(launcher.folder.file("vorn-client-report.txt")))
        report = launcher.folder.read("vorn-client-report.txt").decode("utf-8", "replace")
        self.assertRegex(report, r"(?m)^status\W+ok")
        self.assertRegex(report, r"(?m)^account_id\W+4242")
        self.assertRegex(report, r"(?m)^label\W+Hero")
        ini = launcher.ini()
        self.assertEqual(ini_value(ini, "Remember"), "true")
        self.assertEqual(ini_value(ini, "Email"), "hero@vorn.example")
        saved = ini_value(ini, "Password")
        self.assertTrue(saved)
        self.assertNotIn("goodpass", ini)
        self.assertEqual(re.findall(r"(?m)^;? *AuthPort *=.*$", ini), ["AuthPort     = %d" % server.port])

        # The next start (at the saved port) fills both fields in; unticked, a sign-in forgets them.
        os.remove(launcher.folder.file("vorn-client-report.txt"))
        view = launcher.start()
        self.assertEqual(view.text(EMAIL), "hero@vorn.example")
        self.assertEqual(view.text(PASSWORD), "goodpass")
        wait_for("ONLINE", lambda: spy().enabled(LOGIN))
        launcher.click(560, 169)  # untick
        launcher.click(655, 205)  # LOGIN
        self.assertEqual(launcher.wait_exit(), 0)
        ini = launcher.ini()
        self.assertEqual(ini_value(ini, "Remember"), "false")
        self.assertEqual(ini_value(ini, "Email"), "")
        self.assertEqual(ini_value(ini, "Password"), "")
        wait_for("the client's report", lambda: os.path.exists(launcher.folder.file("vorn-client-report.txt")))

    def test_remember_me_saves_no_flag_of_the_run(self):
        # The file names a server that is not there; this run's flags point
        # the window at the real one. "Remember me" saves the credentials,
        # over the file as it was: the flags were for this run only.
        server = DevServer("hero@vorn.example\tgoodpass\t4242\tHero\n")
        self.addCleanup(server.stop)
        launcher = Launcher(self, 1)
        launcher.write_ini(host="vorn-host.invalid")
        launcher.start(["-ip", "127.0.0.1", "-authport", str(server.port), "-port", "30000"])
        wait_for("ONLINE", lambda: (lambda v: v if v and v.status == "ONLINE" else None)(spy()))
        launcher.click(560, 169)  # Remember me
        launcher.email("hero@vorn.example")
        launcher.password("goodpass")  # Enter in the password field signs in
        xdo("key", "Return")
        self.assertEqual(launcher.wait_exit(), 0)
        raw = launcher.folder.read("launcher.ini")
        self.assertEqual(raw.count(b"\r\n"), raw.count(b"\n"))
        ini = launcher.ini()
        self.assertEqual(ini_value(ini, "Remember"), "true")
        self.assertEqual(ini_value(ini, "Email"), "hero@vorn.example")
        self.assertEqual(ini_value(ini, "Host"), "vorn-host.invalid")
        self.assertEqual(ini_value(ini, "Version"), "3569")
        self.assertEqual(re.findall(r"(?m)^;? *(?:Game|Auth)Port *=.*$", ini),
                         ["; GamePort     = 27800", "AuthPort     = 1"])
        wait_for("the client's report", lambda: os.path.exists(launcher.folder.file("vorn-client-report.txt")))

    def test_not_ready_server_is_offline_and_escape_closes(self):
        server = DevServer("", extra=["--not-ready"])
        self.addCleanup(server.stop)
        launcher = Launcher(self, server.port)
        launcher.start()
        view = wait_for("OFFLINE", lambda: (lambda v: v if v and v.status == "OFFLINE" else None)(spy()))
        self.assertEqual(view.message, UNREACHABLE)
        self.assertFalse(view.enabled(LOGIN))
        launcher.park_mouse()
        xdo("key", "Escape")
        self.assertEqual(launcher.wait_exit(), 0)

    def test_connecting_in_red_and_the_application_icon(self):
        # A launcher port that takes the connection and never answers holds the
        # first poll for its whole 6 seconds.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        self.addCleanup(silent.close)
        launcher = Launcher(self, silent.getsockname()[1])
        view = launcher.start()
        px = shot("connecting")
        # The status word still read CONNECTING after the picture was taken, so it shows that word.
        self.assertEqual(view.status, "CONNECTING")
        self.assertEqual(spy().status, "CONNECTING", "the first poll ended before the picture; too slow a machine?")
        X, Y = launcher.x, launcher.y
        self.assertGreater(px.count(X + 520, Y + 478, X + 636, Y + 494, red), 15)
        self.assertEqual(px.count(X + 520, Y + 478, X + 636, Y + 494, light), 0)

        # The .exe's first icon holds every size, the largest as PNG.
        view = spy(launcher.folder.exe)
        self.assertEqual(view.icon_group, (1, [(16, "bmp"), (20, "bmp"), (24, "bmp"), (32, "bmp"), (40, "bmp"),
                                               (48, "bmp"), (64, "bmp"), (256, "png")]))
        # The window class's large and small icons, as the desktop shows them,
        # are that icon's 32 and 16 px images, pixel for pixel.
        own = ico_images(os.path.join(harness.REPO, "assets", "revevuveduvo.ico"))
        shown = x_icons("VORN Launcher")
        self.assertEqual(sorted(shown), [16, 32])
        for size in (16, 32):
            self.assertTrue(shown[size] == own[size], "the %d px icon differs from the .exe's" % size)
        launcher.park_mouse()
        xdo("key", "Escape")
        self.assertEqual(launcher.wait_exit(), 0)

    def test_high_dpi_window(self):
        set_dpi(144)
        self.addCleanup(set_dpi, 96)
        launcher = Launcher(self, harness.free_port())
        view = launcher.start()
        self.assertEqual(view.window, (40, 137, 1200, 750))
        wait_for("OFFLINE", lambda: spy().status == "OFFLINE")
        xdo("mousemove", 45, 140)
        px = shot("dpi144")
        X, Y = 40, 137
        # The panel begins at 765; the footer band is still 28 pixels high.
        r, g, b = px.at(X + 765, Y + 300)
        self.assertGreater(b, r + 40)
        self.assertLess(px.mean(X + 772, Y + 400, X + 800, Y + 600), 0.6 * px.mean(X + 720, Y + 400, X + 760, Y + 600))
        for ux in (5, 700):
            self.assertLess(px.mean(X + ux, Y + 724, X + ux + 3, Y + 728),
                            0.8 * px.mean(X + ux, Y + 712, X + ux + 3, Y + 720) + 1)
        self.assertGreater(px.count(X + 810, Y + 717, X + 954, Y + 741, red), 15)
        xdo("mousemove", X + 600, Y + 400)
        xdo("key", "Escape")
        self.assertEqual(launcher.wait_exit(), 0)

    def test_closing_during_an_update_is_clean(self):
        # Quick files and files that trickle in for half a minute: each round
        # closes the window while downloads run, at a random moment.
        server = DevServer("hero@vorn.example\tgoodpass\t4242\tHero\n")
        self.addCleanup(server.stop)
        site = harness.TestSite()
        self.addCleanup(site.stop)
        rels = ["ok/20000/quick%d" % i for i in range(4)] + ["slow/300/slow%d" % i for i in range(4)]
        new = {rel: test_file_bytes(rel.split("/")[-1], int(rel.split("/")[1])) for rel in rels}
        manifest = "".join("%s\t%s\t%d\n" % (harness.xxh64_of(new[r]), r, len(new[r])) for r in rels)
        launcher = Launcher(self, server.port)
        for rel in rels:
            launcher.folder.write(rel, b"old")
        launcher.write_ini("%s/m/%s" % (site.url, manifest.encode().hex()))
        rng = random.Random(7)
        for round in range(6):
            # A round that fails must not leave its window for the next.
            with self.subTest(round=round), contextlib.ExitStack() as stack:
                stack.callback(launcher.kill)
                launcher.start()
                wait_for("ONLINE", lambda: spy().enabled(LOGIN))
                launcher.email("hero@vorn.example")
                launcher.password("goodpass")
                xdo("key", "Return")
                wait_for("the download", lambda: spy().message.startswith("Downloading"))
                time.sleep(rng.uniform(0, 1.5))
                if round % 2:
                    launcher.click(779, 15)
                else:
                    launcher.park_mouse()
                    xdo("key", "Escape")
                start = time.monotonic()
                self.assertEqual(launcher.wait_exit(), 0)
                self.assertLess(time.monotonic() - start, 10)
                for rel in rels:
                    self.assertIn(launcher.folder.read(rel), (b"old", new[rel]), rel)
                # The player closed the window: the game was not started.
                self.assertFalse(os.path.exists(launcher.folder.file("vorn-client-report.txt")))
        self.assertTrue(all(launcher.folder.read(r) == b"old" for r in rels if r.startswith("slow")))

    def test_a_first_install_closed_halfway_goes_on(self):
        # The window closed while a first install runs: the folder then holds
        # client files but not yet the client program, which the list names
        # last. The next start's sign-in finishes the install and plays.
        from test_chunked_update import RangeSite
        server = DevServer("hero@vorn.example\tgoodpass\t4242\tHero\n")
        self.addCleanup(server.stop)
        root = tempfile.mkdtemp(prefix="vorn-window-install-")
        self.addCleanup(shutil.rmtree, root, True)
        client = os.path.join(root, "downloads", "client")
        os.makedirs(os.path.join(client, "Data"))
        files = {"Data/pack%02d.dat" % i: os.urandom(128 * 1024) for i in range(24)}
        with open(STUB, "rb") as f:
            files["vorn-client-stub.exe"] = f.read()
        for rel, data in files.items():
            with open(os.path.join(client, *rel.split("/")), "wb") as f:
                f.write(data)
        subprocess.run([harness.tool("vorn-manifest"), "-q", "-o", os.path.join(client, "manifest.txt"), client],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        site = RangeSite(root)
        self.addCleanup(site.stop)
        site.pace_files = 0.05
        launcher = Launcher(self, server.port)
        for rel in ("vorn-client-stub.exe", "Vorn.bin"):
            os.remove(launcher.folder.file(rel))
        launcher.write_ini(site.url)
        data = launcher.folder.file("Data")

        def sign_in():
            launcher.start()
            wait_for("ONLINE", lambda: spy().enabled(LOGIN))
            launcher.email("hero@vorn.example")
            launcher.password("goodpass")
            xdo("key", "Return")

        sign_in()
        wait_for("a few files", lambda: os.path.isdir(data) and len(os.listdir(data)) >= 4, timeout=60)
        launcher.click(779, 15)
        self.assertEqual(launcher.wait_exit(), 0)
        self.assertFalse(os.path.exists(launcher.folder.file("vorn-client-stub.exe")), "the install had finished")
        site.pace_files = 0
        sign_in()
        self.assertEqual(launcher.wait_exit(120), 0)
        wait_for("the client's report", lambda: os.path.exists(launcher.folder.file("vorn-client-report.txt")))
        for rel, body in files.items():
            self.assertEqual(launcher.folder.read(rel), body, rel)

    def test_second_start_brings_the_open_window_forward(self):
        first = Launcher(self, harness.free_port())
        first.start()
        # Another client folder's window (another edition, to tell them apart) opens over it.
        other = Launcher(self, harness.free_port())
        other.write_ini(edition="347")
        other.spawn()
        on_top = lambda key: (lambda v: v if v and len(v.labels()) >= 7 and v.detail.startswith(key + "-v")
                              else None)(spy())
        view = wait_for("the other window on top", lambda: on_top("vorn347"), timeout=60)
        self.assertEqual(view.windows, 2)
        # A second start in the first folder opens nothing, brings that
        # folder's window to the front and ends at once.
        started = time.monotonic()
        again = first.spawn()
        self.assertEqual(again.wait(30), 0)
        self.assertLess(time.monotonic() - started, 15)
        view = wait_for("the first window on top", lambda: on_top("vorn3569"), timeout=10)
        self.assertEqual(view.windows, 2)
        self.assertTrue(view.foreground)
        self.assertIsNone(first.proc.poll())
        shot("brought-forward")

    def test_sign_in_shows_a_launcher_update(self):
        server = DevServer("hero@vorn.example\tgoodpass\t4242\tHero\n")
        self.addCleanup(server.stop)
        site = LauncherSite(self)
        launcher = Launcher(self, server.port)
        launcher.write_ini(site.url)
        launcher.start()
        wait_for("ONLINE", lambda: spy().enabled(LOGIN))
        launcher.email("hero@vorn.example")
        launcher.password("goodpass")
        xdo("key", "Return")
        # Every text the message line shows, in order, until the window goes.
        seen = []
        deadline = time.monotonic() + 120
        while launcher.proc.poll() is None and time.monotonic() < deadline:
            view = spy()
            if view and len(view.labels()) >= 7 and (not seen or seen[-1] != view.message):
                seen.append(view.message)
        self.assertEqual(launcher.wait_exit(), 0, seen)
        self.assertIn(UPDATED, seen)
        after = seen[seen.index(UPDATED) + 1:]
        self.assertTrue(any(t.startswith("Downloading... ") for t in after), seen)
        self.assertFalse(any(t.startswith("Downloading... ") for t in seen[:seen.index(UPDATED)]), seen)
        # The new launcher is in place for the next start, the client file arrived, the game started.
        self.assertEqual(launcher.folder.read(harness.LAUNCHER_NAME), site.launcher)
        self.assertEqual(launcher.folder.read("slow.dat"), site.slow)
        wait_for("the client's report", lambda: os.path.exists(launcher.folder.file("vorn-client-report.txt")))


class LauncherSite:
    """An update site on loopback publishing the next launcher build and one
    client file that trickles in over about four seconds, so the window's
    download texts stay long enough to be read."""

    def __init__(self, test):
        root = tempfile.mkdtemp(prefix="vorn-site-")
        test.addCleanup(shutil.rmtree, root, True)
        launcher_dir = os.path.join(root, "downloads", "launcher")
        client_dir = os.path.join(root, "downloads", "client")
        os.makedirs(launcher_dir)
        os.makedirs(client_dir)
        shutil.copy2(os.path.join(BUILD, "bin", "revevuveduvo-next.exe"), os.path.join(launcher_dir, harness.LAUNCHER_NAME))
        with open(os.path.join(launcher_dir, harness.LAUNCHER_NAME), "rb") as f:
            self.launcher = f.read()
        self.slow = os.urandom(200 * 1024)
        with open(os.path.join(client_dir, "slow.dat"), "wb") as f:
            f.write(self.slow)
        manifest = harness.tool("vorn-manifest")
        subprocess.run([manifest, "-q", "--launcher", launcher_dir, "-o", os.path.join(launcher_dir, "manifest.txt")],
                       check=True, stderr=subprocess.DEVNULL)
        subprocess.run([manifest, "-q", client_dir, "-o", os.path.join(client_dir, "manifest.txt")], check=True,
                       stderr=subprocess.DEVNULL)

        class Handler(harness.HTTPHandler):
            def do_GET(self):
                path = os.path.join(root, *[p for p in self.path.split("?")[0].split("/") if p not in ("", "..")])
                if not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    data = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                step = 8192 if path.endswith("slow.dat") else len(data)
                for at in range(0, len(data), step):
                    self.wfile.write(data[at:at + step])
                    self.wfile.flush()
                    if step < len(data):
                        time.sleep(0.15)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        test.addCleanup(self.server.server_close)
        test.addCleanup(self.server.shutdown)


if __name__ == "__main__":
    unittest.main()
