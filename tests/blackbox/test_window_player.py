"""The launcher window as a player relies on it: a failed update that waits
for them, messages that stay readable, every control by keyboard and by
screen reader, sharp at every scale, minimised and restored. The same Wine
prefix, screen and helpers as test_window.

Windows build only. Screenshots are kept under test-artifacts/window/.
"""
import os
import re
import subprocess
import time
import unittest

import harness
import test_window as tw
from test_hostile_update import test_file_bytes
from test_window import (CLOSE, EMAIL, ENTER_BOTH, LOGIN, PASSWORD, REMEMBER, SHOTS, DevServer, Launcher, shot, spy,
                         wait_for, xdo)

ACCOUNT = "hero@vorn.example\tgoodpass\t4242\tHero\n"
LATER = ". Press LOGIN to play without the update."

# MSAA roles and states.
ROLE_STATICTEXT, ROLE_PUSHBUTTON, ROLE_CHECKBUTTON, ROLE_TEXT = 0x29, 0x2B, 0x2C, 0x2A
STATE_UNAVAILABLE, STATE_CHECKED, STATE_PROTECTED = 0x1, 0x10, 0x20000000


def setUpModule():
    # Room for the window at twice the scale.
    tw.SCREEN_W, tw.SCREEN_H = 1920, 1200
    # A prefix of its own: its scale changes must not reach the other window
    # tests, and it runs beside them.
    tw.setUpModule("wineprefix-window-player")


def tearDownModule():
    tw.tearDownModule()


def light(p):
    return min(p) > 150


def view_with(what, pred, timeout=30):
    return wait_for(what, lambda: (lambda v: v if v and len(v.labels()) >= 7 and pred(v) else None)(spy()), timeout)


def crop(name, x, y, w, h, to=None):
    """A saved screenshot's rectangle as RGB bytes, scaled to `to` (w, h) when given."""
    args = ["convert", os.path.join(SHOTS, name + ".png"), "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
    if to:
        args += ["-filter", "box", "-resize", "%dx%d!" % to]
    return subprocess.run(args + ["-depth", "8", "rgb:-"], stdout=subprocess.PIPE, check=True, timeout=60).stdout


def logged(launcher):
    """What the window showed, as its log (revevuveduvo.log beside launcher.ini) kept it."""
    try:
        data = launcher.folder.read("revevuveduvo.log").decode("utf-8", "replace")
    except OSError:
        return []
    return [line.split("window shows: ", 1)[1] for line in data.splitlines() if "window shows: " in line]


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


class PlayerTest(unittest.TestCase):

    def signed_in_launcher(self, url="", binary=None):
        server = DevServer(ACCOUNT)
        self.addCleanup(server.stop)
        launcher = Launcher(self, server.port)
        if url:
            launcher.write_ini(url)
        if binary:
            ini = launcher.ini().replace("ClientBinary = vorn-client-stub.exe", "ClientBinary = " + binary)
            launcher.folder.write("launcher.ini", ini.encode())
        launcher.start()
        wait_for("ONLINE", lambda: spy().enabled(LOGIN))
        return server, launcher

    def test_a_failed_update_waits_for_the_player(self):
        site = harness.TestSite()
        self.addCleanup(site.stop)
        rels = ["ok/2000/quick", "404/1000/gone"]
        manifest = "".join("%s\t%s\t%d\n" % (harness.xxh64_of(test_file_bytes(r.split("/")[-1], int(r.split("/")[1]))),
                                               r, int(r.split("/")[1])) for r in rels)
        server, launcher = self.signed_in_launcher("%s/m/%s" % (site.url, manifest.encode().hex()))
        launcher.folder.write("404/1000/gone", b"old")
        launcher.email("hero@vorn.example")
        launcher.password("goodpass")
        xdo("key", "Return")
        view = view_with("the update's failure", lambda v: v.message.startswith("Update failed: "), timeout=60)
        self.assertTrue(view.message.endswith(LATER), view.message)
        wait_for("LOGIN enabled", lambda: spy().enabled(LOGIN))
        # A status poll (every 10 s) comes and goes: the failure stays, the window stays, no game started.
        time.sleep(11)
        view = spy()
        self.assertTrue(view.message.startswith("Update failed: ") and view.message.endswith(LATER), view.message)
        self.assertEqual(view.status, "ONLINE")
        self.assertIsNone(launcher.proc.poll())
        self.assertFalse(os.path.exists(launcher.folder.file("vorn-client-report.txt")))
        shot("update-failed")
        self.assertTrue(any(m.startswith("Update failed: ") and m.endswith(LATER) for m in logged(launcher)))
        # The second LOGIN plays the old client without trying the update again.
        requests = len(server.sign_ins())
        launcher.click(655, 205)
        self.assertEqual(launcher.wait_exit(), 0)
        wait_for("the client's report", lambda: os.path.exists(launcher.folder.file("vorn-client-report.txt")))
        self.assertEqual(launcher.folder.read("404/1000/gone"), b"old")
        self.assertEqual(len(server.sign_ins()), requests + 1)

    def test_refusals_stay_and_long_messages_fit(self):
        # A client deep in a folder: the longest text the window shows.
        deep = "\\".join(["a-folder-of-games-%02d" % i for i in range(9)]) + "\\Vorn.bin"
        server, launcher = self.signed_in_launcher(binary=deep)
        self.assertGreater(len(launcher.folder.path) + len(deep), 200)
        launcher.email("hero@vorn.example")
        launcher.password("badpass")
        xdo("key", "Return")
        view_with("the refusal", lambda v: v.message == "wrong email or password")
        # A poll later the refusal is still there; typing lets the next poll clear it.
        time.sleep(11)
        self.assertEqual(spy().message, "wrong email or password")

        # The client is not in the folder: the refusal names the deep path, cut
        # in the middle, and the advice after it is all on screen.
        launcher.password("goodpass")
        xdo("key", "Return")
        refusal = " is not a Vorn client folder (no "
        advice = "): put revevuveduvo.exe into the client folder, or into an empty folder to install the client there"
        view = view_with("the refusal of the folder", lambda v: refusal in v.message)
        text = view.message
        self.assertTrue(text.endswith(advice), text)
        self.assertIn("...", text)
        self.assertNotIn("a-folder-of-games-05", text)
        launcher.park_mouse()
        px = shot("long-message")
        # Every line is on screen: below the last line of text the area stays empty for at least two lines.
        x0, x1 = launcher.point(546, 0)[0], launcher.point(764, 0)[0]
        top, bottom = launcher.point(0, 218)[1], launcher.point(0, 218 + 196)[1]
        rows = [y for y in range(top, bottom) if px.count(x0, y, x1, y + 1, light) > 0]
        self.assertTrue(rows, "no text in the message area")
        self.assertGreater(len(set(r // 15 for r in rows)), 5, "the text should take several lines")
        self.assertLess(max(rows), bottom - 30, "the text reaches the bottom of its area: cut off?")
        # The log keeps every message whole, the path uncut.
        shown = logged(launcher)
        self.assertIn("wrong email or password", shown)
        self.assertTrue(any(refusal in m and "a-folder-of-games-05" in m and m.endswith(advice) for m in shown), shown)

    def test_settings_notices_show_at_start(self):
        launcher = Launcher(self, harness.free_port())
        # An edition the launcher does not know: it says so and goes on with defaults.
        launcher.write_ini(edition="9999")
        launcher.start()
        view = view_with("the notice", lambda v: v.message.startswith('unknown Version "9999" in launcher.ini'))
        self.assertTrue(view.message.endswith("(using defaults)"), view.message)
        # The poll that fails replaces no notice.
        wait_for("OFFLINE", lambda: spy().status == "OFFLINE")
        self.assertEqual(spy().message, view.message)
        self.assertIn(view.message, logged(launcher))

    def test_keyboard_and_focus_rings(self):
        server, launcher = self.signed_in_launcher()
        launcher.park_mouse()
        # Tab through every control and around; Shift+Tab back.
        order = [PASSWORD, REMEMBER, LOGIN, CLOSE, EMAIL, CLOSE, LOGIN, REMEMBER, PASSWORD, EMAIL]
        keys = ["Tab"] * 5 + ["shift+Tab"] * 5
        pictures = {}
        for key, want in zip(keys, order):
            xdo("key", key)
            wait_for("focus on %d" % want, lambda: spy().focus == want, timeout=10)
            if key == "Tab":
                pictures[want] = shot()
        # Each owner-drawn control looks different with the focus on it.
        X, Y = launcher.x, launcher.y
        boxes = {REMEMBER: (546, 160, 764, 178), LOGIN: (546, 188, 764, 222), CLOSE: (766, 4, 792, 26)}
        for cid, (x0, y0, x1, y1) in boxes.items():
            with self.subTest(control=cid):
                focused, other = pictures[cid], pictures[EMAIL]
                differ = sum(1 for y in range(Y + y0, Y + y1) for x in range(X + x0, X + x1)
                             if focused.at(x, y) != other.at(x, y))
                self.assertGreater(differ, 20)
        # Space ticks the box and unticks it; Enter on it signs in.
        xdo("key", "Tab", "Tab")
        wait_for("focus on the box", lambda: spy().focus == REMEMBER, timeout=10)
        tick = lambda p: abs(p[0] - 0x68) < 30 and abs(p[1] - 0xB8) < 30 and abs(p[2] - 0xE8) < 30
        inside = launcher.point(549, 163) + launcher.point(559, 175)
        before = shot().count(*inside, tick)
        xdo("key", "space")
        wait_for("the tick", lambda: shot().count(*inside, tick) > before + 6, timeout=10)
        xdo("key", "space")
        wait_for("no tick", lambda: shot().count(*inside, tick) <= before, timeout=10)
        xdo("key", "Return")
        wait_for("the empty-fields message", lambda: spy().message == ENTER_BOTH)
        # Enter signs in from the password field too.
        launcher.email("hero@vorn.example")
        launcher.password("goodpass")
        xdo("key", "Return")
        self.assertEqual(launcher.wait_exit(), 0)

    def test_screen_reader_names_roles_states_and_announcements(self):
        server, launcher = self.signed_in_launcher()
        view = spy(None, "--msaa")
        acc = view.accessible
        self.assertEqual(acc[EMAIL][2], "Email")
        self.assertEqual(acc[EMAIL][0], ROLE_TEXT)
        self.assertEqual(acc[PASSWORD][2], "Password")
        self.assertTrue(acc[PASSWORD][1] & STATE_PROTECTED, hex(acc[PASSWORD][1]))
        self.assertEqual(acc[REMEMBER][:1] + acc[REMEMBER][2:], (ROLE_CHECKBUTTON, "Remember me"))
        self.assertFalse(acc[REMEMBER][1] & STATE_CHECKED)
        self.assertEqual(acc[CLOSE][0::2], (ROLE_PUSHBUTTON, "Close"))
        self.assertEqual(acc[LOGIN][0::2], (ROLE_PUSHBUTTON, "LOGIN"))
        launcher.click(560, 169)
        launcher.park_mouse()
        acc = wait_for("the box checked", lambda: (lambda a: a if a[REMEMBER][1] & STATE_CHECKED else None)(
            spy(None, "--msaa").accessible), timeout=10)
        # The message line is announced when it changes.
        listener = subprocess.Popen(["wine", tw.SPY, "--events", "6000"], env=tw.wine_env(), stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, encoding="utf-8", errors="replace")
        self.addCleanup(lambda: listener.poll() is None and listener.kill())
        self.assertEqual(listener.stdout.readline().strip(), "listening 1")
        launcher.click(655, 205)
        out = listener.communicate(timeout=60)[0]
        heard = tw.View(out).events
        self.assertIn(ENTER_BOTH, [text for _, text in heard], out)
        acc = spy(None, "--msaa").accessible
        message = [a for a in spy(None, "--msaa").accessible_list if a[2] == ENTER_BOTH]
        self.assertTrue(message, acc)
        self.assertEqual(message[0][0], ROLE_STATICTEXT)

    def test_every_scale_looks_the_same_only_sharper(self):
        with open(harness.launcher_build(), "rb") as f:
            self.assertTrue(b"PerMonitorV2" in f.read(), "the manifest declares no per-monitor awareness")
        looks = {}
        for dpi in (96, 144, 192):
            with self.subTest(dpi=dpi):
                tw.set_dpi(dpi)
                self.addCleanup(tw.set_dpi, 96)
                launcher = Launcher(self, harness.free_port())
                view = launcher.start()
                scale = dpi / 96
                self.assertEqual(view.window[2:], (int(800 * scale), int(500 * scale)))
                wait_for("OFFLINE", lambda: spy().status == "OFFLINE")
                xdo("mousemove", 1, 1)
                shot("scale%d" % dpi)
                x, y, w, h = view.window
                looks[dpi] = crop("scale%d" % dpi, x, y, w, h, (400, 250))
                # The tick box is 14 units wide at every scale: its blue edge spans 14 * scale pixels.
                edge = crop("scale%d" % dpi, *launcher.point(546, 160), int(24 * scale), int(18 * scale))
                blue = [i // 3 % int(24 * scale) for i in range(0, len(edge), 3)
                        if edge[i + 2] > 150 and edge[i + 2] > edge[i] + 60]
                self.assertAlmostEqual(max(blue) - min(blue) + 1, 14 * scale, delta=1.5)
                # The close glyph is drawn in the window's font: as tall as its font at this scale.
                glyph = crop("scale%d" % dpi, *launcher.point(766, 4), int(26 * scale), int(22 * scale))
                rows = {i // 3 // int(26 * scale) for i in range(0, len(glyph), 3) if min(glyph[i:i + 3]) > 140}
                self.assertGreater(max(rows) - min(rows) + 1, 7 * scale, "close glyph height")
                launcher.park_mouse()
                xdo("key", "Escape")
                self.assertEqual(launcher.wait_exit(), 0)
        for dpi in (144, 192):
            self.assertLess(mean_difference(looks[dpi], looks[96]), 12, "dpi %d looks unlike 96" % dpi)
        # A window told its screen's scale changed is laid out again, art and fonts included.
        tw.set_dpi(96)
        launcher = Launcher(self, harness.free_port())
        launcher.start()
        wait_for("OFFLINE", lambda: spy().status == "OFFLINE")
        view = spy(None, "--dpi", "144")
        self.assertEqual(view.window[2:], (1200, 750))
        xdo("mousemove", 1, 1)
        shot("rescaled144")
        x, y, w, h = view.window
        self.assertLess(mean_difference(crop("rescaled144", x, y, w, h, (400, 250)), looks[144]), 8)

    def test_minimise_and_restore(self):
        launcher = Launcher(self, harness.free_port())
        launcher.start()
        wait_for("OFFLINE", lambda: spy().status == "OFFLINE")
        launcher.park_mouse()
        X, Y = launcher.x, launcher.y
        before = shot("before-minimise")
        view = spy(None, "--minimize")
        self.assertTrue(view.iconic, "the window offers no minimising (style %x)" % view.style)
        view = spy(None, "--restore")
        self.assertFalse(view.iconic)
        time.sleep(1)
        after = shot("restored")
        # Nothing is left unpainted: the form looks as it did, the box's row above all.
        # (The fields are left out: the caret blinks in one of them.)
        for (x0, y0, x1, y1) in ((546, 160, 764, 178), (520, 230, 790, 460), (520, 40, 790, 80)):
            dark = after.count(X + x0, Y + y0, X + x1, Y + y1, lambda p: max(p) < 8)
            self.assertLessEqual(dark, before.count(X + x0, Y + y0, X + x1, Y + y1, lambda p: max(p) < 8) + 5)
        xdo("key", "Escape")
        self.assertEqual(launcher.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
