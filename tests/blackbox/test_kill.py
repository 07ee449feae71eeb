"""The launcher killed at random moments, hundreds of times: during an -update
of a few hundred files against vorn-devserver, during resumed transfers of a
large file from a slow test site, during chunked builds of a large file from
its old version and byte ranges, during the first start's save
of launcher.ini, and during the hand-off write of -serial. Natively the
launcher gets SIGKILL; under Wine the Linux process that is the Windows
process (wine's loader becomes it) gets SIGKILL, so no Windows code runs on
the way out and wineserver drops its handles as after TerminateProcess.

After every kill each file at a target path holds its complete old or its
complete new content, launcher.ini is absent or whole, the hand-off file is
the previous or the new one, and leftovers (".part", temporary files) are
never taken for the real files; the next full run finishes the job.

Each scenario runs for a time budget (shorter loops than the budget natively,
fewer kills under Wine, where a run costs far more), or on to three budgets on
a slow machine until its least number of kills has landed, and reports its
figures on standard error; VORN_KILL_SCALE multiplies the budgets.
"""
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
import test_update

WINE = harness.PLATFORM == "windows"


def setUpModule():
    # Under Wine, a process killed in the middle of a transfer can leave the
    # wineserver polling its socket for ever, taking a whole processor. The
    # kills get a prefix and a server of their own, ended with this file, so
    # the tests that run beside or after it keep both processors.
    if WINE:
        os.environ["WINEPREFIX"] = os.path.join(harness.BUILD, "wineprefix-kill")
        harness.make_wineprefix(harness.wine_env())
        harness.keep_wineserver()


def tearDownModule():
    if WINE:
        subprocess.run(["wineserver", "-k"], env=harness.wine_env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
SCALE = float(os.environ.get("VORN_KILL_SCALE", "1"))
# Seconds per scenario, and the least number of kills that counts as a test
# (the loop runs past its budget to reach it).
BUDGET = {"update": 30 if WINE else 20, "ini": 15 if WINE else 12, "handoff": 15 if WINE else 12,
          "resume": 20 if WINE else 10, "self": 20 if WINE else 10, "chunked": 20 if WINE else 10,
          "self2": 30 if WINE else 15, "move": 20 if WINE else 10, "install": 20 if WINE else 10}
# Low enough for a busy 2-core machine; an idle one does several times more.
MIN_KILLS = {"update": 20 if WINE else 40, "ini": 15 if WINE else 50, "handoff": 15 if WINE else 50,
             "resume": 5 if WINE else 8, "self": 5 if WINE else 15, "chunked": 5 if WINE else 8,
             "self2": 3 if WINE else 5, "move": 5 if WINE else 10, "install": 5 if WINE else 10}
STALE_TEMP = re.compile(r"\.\d+-\d+\.tmp$")


def digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except FileNotFoundError:
        return None


def report(name, figures):
    sys.stderr.write("\n[kill %s %s] %s\n" % (harness.PLATFORM, name,
                                               ", ".join("%s=%s" % kv for kv in figures.items())))


def own_processes(exe):
    """Linux pids whose command line names `exe`: under Wine, what is left of a launcher."""
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if os.path.basename(exe) in cmd and os.path.dirname(exe).replace("/", "\\") in cmd.replace("/", "\\"):
            pids.append(int(pid))
    return pids


def as_launcher_path(path):
    """A path as the launcher takes and names it: Wine shows the Unix root as Z:."""
    return "Z:" + os.path.realpath(path).replace("/", "\\") if WINE else os.path.realpath(path)


class KillTest(unittest.TestCase):

    def setUp(self):
        self.rng = random.Random(int(os.environ.get("VORN_KILL_SEED", "0")) or None)
        self.folder = harness.ClientFolder()
        self.addCleanup(self.folder.cleanup)

    def start(self, args):
        return self.folder.popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def timed_run(self, args):
        t = time.monotonic()
        r = self.folder.run(args, timeout=120)
        return r, time.monotonic() - t

    def kill_after(self, args, delay, once=None):
        """Starts the launcher, kills it after `delay` seconds (counted from
        the moment once() first holds, when given); True when the kill landed
        (the run had not ended by itself, whose exit code is then
        self.last_rc)."""
        p = self.start(args)
        try:
            while once and p.poll() is None and not once():
                time.sleep(0.005)
            self.last_rc = p.wait(delay)
            return False
        except subprocess.TimeoutExpired:
            pass
        p.send_signal(signal.SIGKILL)
        p.wait(30)
        if WINE:
            # The pid Popen saw is the Windows process itself: nothing of it may survive.
            deadline = time.monotonic() + 5
            while own_processes(self.folder.exe) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(own_processes(self.folder.exe), [], "the killed launcher lives on")
        return True

    def loop(self, name, body):
        """Calls body(i) until the scenario's budget or kill count is used up.
        A slow machine lands fewer kills in the budget, so the loop runs on,
        up to three budgets, until the least number of kills has landed."""
        started = time.monotonic()
        deadline = started + BUDGET[name] * SCALE
        overtime = started + 3 * BUDGET[name] * SCALE
        limit = int(400 * SCALE)
        least = MIN_KILLS[name] * min(SCALE, 1)
        i = 0
        kills = 0
        while kills < limit:
            now = time.monotonic()
            if now >= overtime or (now >= deadline and kills >= least):
                break
            kills += 1 if body(i) else 0
            i += 1
        return kills, i, time.monotonic() - started

    def log_gains(self, text):
        """A probe: whether the launcher's log has gained `text` since now."""
        path = self.folder.file("revevuveduvo.log")
        start = os.path.getsize(path) if os.path.exists(path) else 0

        def probe():
            try:
                with open(path, "rb") as f:
                    f.seek(start)
                    return text.encode() in f.read()
            except OSError:
                return False

        return probe

    def kill_in_rounds(self, name, reset, full, after, busy=None):
        """Kills -update runs at moments drawn from a run's length `full`; a
        run that ends by itself ends a round, and the next starts from
        reset(). after(landed, figures) checks the folder after each run and
        says whether the kill landed. With busy(), every other kill is drawn
        from the moment it first holds: a loaded machine's start alone can
        take a whole run's length. Returns the loop's figures and these."""
        figures = {"rounds": 0}
        self.round_done = True

        def body(i):
            if self.round_done:
                reset()
                figures["rounds"] += 1
            landed = self.kill_after(["-update"], self.rng.uniform(0.0, full), busy if i % 2 else None)
            self.round_done = not landed
            return after(landed, figures)

        return self.loop(name, body) + (figures,)

    # -- -update --------------------------------------------------------------

    def make_update_site(self):
        """A published client of 300 files of mixed sizes and an older local
        copy: most files differ, some are equal, some are missing, and some
        live in folders the local copy lacks."""
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        rnd = random.Random(1)
        self.new, self.old, self.old_digest = {}, {}, {}
        for i in range(300):
            if i < 250:
                size = rnd.randint(512, 12 * 1024)
            elif i < 290:
                size = rnd.randint(16 * 1024, 128 * 1024)
            else:
                size = rnd.randint(256 * 1024, 1024 * 1024)
            folder = ["Data", "Data/Maps", "System", "Sound/Fx", "New/Deep/Folder"][i % 5]
            rel = "%s/f%03d.dat" % (folder, i)
            data = rnd.randbytes(size)
            site.write(rel, data)
            self.new[rel] = hashlib.sha256(data).hexdigest()
            kind = i % 10
            if folder.startswith("New") or kind == 0:
                old = None  # missing locally
            elif kind in (1, 2):
                old = data
            else:
                old = rnd.randbytes(rnd.randint(100, size))
            self.old[rel] = old
            self.old_digest[rel] = None if old is None else hashlib.sha256(old).hexdigest()
        self.extra = {"Saves/slot1.sav": b"the player's own file", "Data/notes.txt": b"not published"}
        return site

    def restore_old(self):
        for rel, data in self.old.items():
            p = self.folder.file(*rel.split("/"))
            if data is None:
                if os.path.exists(p):
                    os.remove(p)
            elif digest(p) != self.old_digest[rel]:
                self.folder.write(rel, data)

    def check_update_state(self):
        """Every target old or new in full; returns (new, old) counts."""
        n_new = n_old = 0
        for rel, new in self.new.items():
            got = digest(self.folder.file(*rel.split("/")))
            old_digest = self.old_digest[rel]
            self.assertIn(got, (old_digest, new), "%s is neither its old nor its new content" % rel)
            if got == new and old_digest != new:
                n_new += 1
            elif got != new:
                n_old += 1
        for rel, data in self.extra.items():
            self.assertEqual(self.folder.read(rel), data, rel)
        self.assertEqual(self.folder.read("launcher.ini"), self.ini)
        self.assertEqual(digest(self.folder.exe), self.program, "the launcher's program changed")
        cache = self.folder.file("manifest.txt")
        if os.path.exists(cache):
            with open(cache, "rb") as f:
                self.assertEqual(f.read(), self.manifest, "a partial manifest.txt")
        return n_new, n_old

    def test_update_killed(self):
        site = self.make_update_site()
        published = subprocess.run([harness.tool("vorn-manifest"), "-q", site.path], stdout=subprocess.PIPE,
                                   check=True).stdout
        # The site also lists the launcher's program of either build and the
        # files of its own update: whenever a run dies, the program is whole.
        lines = published.splitlines(keepends=True) + [
            b"0123456789abcdef\t%s\t5\n" % name.encode() for name in (
                "revevuveduvo", "revevuveduvo.exe", "Revevuveduvo.new", "revevuveduvo.exe.old", "revevuveduvo.part")]
        # In the order the launcher writes its cache.
        self.manifest = b"".join(sorted(lines, key=lambda line: line.split(b"\t")[1]))
        site.write("manifest.txt", self.manifest)
        self.program = digest(self.folder.exe)
        server = test_update.Site(site.path)
        self.addCleanup(server.stop)
        self.ini = harness.ini_text(server.url)
        self.folder.write("launcher.ini", self.ini)
        for rel, data in self.extra.items():
            self.folder.write(rel, data)

        # Runs without a kill: they work, and they say how long a run lasts
        # (the median, as the first run pays for cold caches).
        took = []
        for _ in range(3):
            self.restore_old()
            r, t = self.timed_run(["-update"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.check_update_state()
            took.append(t)
        full = sorted(took)[1]
        figures = {"mid_update": 0, "part_left": 0, "rounds": 0}

        # Each kill leaves less to do, so the next delay is drawn from what a
        # run would still need; drawn from a full run it mostly lands too late.
        self.left = full

        def body(i):
            if i == 0 or self.round_done:
                self.restore_old()
                figures["rounds"] += 1
                self.left = full
                self.done_before = 0
            delay = self.rng.uniform(0.0, self.left)
            # Every other kill is drawn from the moment the downloads begin: a
            # loaded machine's start alone can take the length of a whole run.
            landed = self.kill_after(["-update"], delay, self.log_gains("Downloading... ") if i % 2 else None)
            self.round_done = not landed
            n_new, n_old = self.check_update_state()
            # A kill that landed before the downloads (Wine's start, the manifest
            # and the check take half a run) leaves as much to do as before.
            if n_new > self.done_before:
                self.left = max(self.left - delay, full / 2)
            self.done_before = n_new
            if landed and n_new and n_old:
                figures["mid_update"] += 1
            if landed and any(f.endswith(".part") for f in harness.leftovers(self.folder.path)):
                figures["part_left"] += 1
            return landed

        self.round_done = False
        kills, runs, took = self.loop("update", body)
        stale = harness.leftovers(self.folder.path)

        # The run after the last kill finishes the update; the next finds it current.
        r = self.folder.run(["-update"], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = self.folder.run(["-update"], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("  Client is up to date", r.stdout.splitlines())
        for rel, new in self.new.items():
            self.assertEqual(digest(self.folder.file(*rel.split("/"))), new, rel)
        self.assertEqual(harness.leftovers(self.folder.path), [])
        report("update", dict(kills=kills, runs=runs, seconds="%.1f" % took, full_run="%.2f" % full,
                              stale_before_final=len(stale), **figures))
        self.assertGreaterEqual(kills, MIN_KILLS["update"] * min(SCALE, 1))
        self.assertGreater(figures["mid_update"], 0, "no kill landed during the downloads")

    # -- files a publish moved, one of them edited by the player -------------

    def test_local_move_killed(self):
        """The last verified list named Data/a.pak and Data/b.pak; the next
        lists their bytes as Data/moved-a.pak and Data/moved-b.pak, and the
        player has edited Data/b.pak. Whenever a run dies, the edit is still
        Data/b.pak, and the moved bytes are somewhere whole; the next run
        finishes with the edit in place."""
        from test_moved_and_removed import randbytes
        from test_chunked_update import RangeSite
        root = tempfile.mkdtemp(prefix="vorn-kill-move-")
        self.addCleanup(shutil.rmtree, root, True)
        site = RangeSite(root)
        self.addCleanup(site.stop)
        self.folder.write("launcher.ini", harness.ini_text(site.url, server=False))
        a, b = randbytes(8 << 20, 21), randbytes(8 << 20, 22)
        edited = b[:-5] + b"edit!"

        def publish(files):
            client = os.path.join(root, "downloads", "client")
            shutil.rmtree(client, ignore_errors=True)
            os.makedirs(os.path.join(client, "Data"))
            for rel, data in files.items():
                with open(os.path.join(client, *rel.split("/")), "wb") as f:
                    f.write(data)
            subprocess.run([harness.tool("vorn-manifest"), "-q", "-o", os.path.join(client, "manifest.txt"), client],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

        first = {"Vorn.bin": b"client", "Data/a.pak": a, "Data/b.pak": b}
        second = {"Vorn.bin": b"client", "Data/moved-a.pak": a, "Data/moved-b.pak": b}

        def fresh():
            # The first list verified by the launcher itself, then the player's edit.
            publish(first)
            r = self.folder.run(["-update"], timeout=300)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(self.folder.read("Data/b.pak"), b)
            self.folder.write("Data/b.pak", edited)
            publish(second)

        def check():
            self.assertEqual(self.folder.read("Data/b.pak"), edited, "the player's edit left its name")
            for rel, data in (("Data/moved-a.pak", a), ("Data/moved-b.pak", b), ("Data/a.pak", a)):
                got = digest(self.folder.file(*rel.split("/")))
                self.assertIn(got, (None, hashlib.sha256(data).hexdigest()), rel)

        fresh()
        r, full = self.timed_run(["-update"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("  Moved Data/a.pak to Data/moved-a.pak: the same bytes were on disk", r.stdout.splitlines())
        check()
        def after(landed, figures):
            check()
            if landed and not os.path.exists(self.folder.file("Data", "a.pak")):
                figures["moved"] = figures.get("moved", 0) + 1
            return landed

        kills, runs, took, figures = self.kill_in_rounds("move", fresh, full, after)
        r = self.folder.run(["-update"], timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        check()
        self.assertEqual(self.folder.read("Data/moved-a.pak"), a)
        self.assertEqual(self.folder.read("Data/moved-b.pak"), b)
        report("move", dict(kills=kills, runs=runs, seconds="%.1f" % took, full_run="%.2f" % full, **figures))
        self.assertGreaterEqual(kills, MIN_KILLS["move"] * min(SCALE, 1))

    # -- a first install into an empty folder --------------------------------

    def test_first_install_killed(self):
        """A first install killed anywhere goes on with the next run: the
        folder then holds some client files but not yet the client program,
        which the list names last."""
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        rnd = random.Random(2)
        files = {"Data/f%03d.dat" % i: rnd.randbytes(rnd.randint(1024, 256 * 1024)) for i in range(60)}
        files["Vorn.bin"] = rnd.randbytes(512 * 1024)
        for rel, data in files.items():
            site.write(rel, data)
        server = test_update.Site(site.path)
        self.addCleanup(server.stop)
        self.folder.write("launcher.ini", harness.ini_text(server.url))
        mine = {"launcher.ini", os.path.basename(self.folder.exe)} | set(harness.LOG_NAMES)

        def empty():
            for name in os.listdir(self.folder.path):
                if name not in mine:
                    path = self.folder.file(name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

        def check():
            for rel, data in files.items():
                got = digest(self.folder.file(*rel.split("/")))
                self.assertIn(got, (None, hashlib.sha256(data).hexdigest()), rel)

        empty()
        r, full = self.timed_run(["-update"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        def after(landed, figures):
            if not landed:
                # A run that ended by itself finished the install, halfway or not.
                self.assertEqual(self.last_rc, 0, "a run after a killed first install failed")
                for rel, data in files.items():
                    self.assertEqual(digest(self.folder.file(*rel.split("/"))), hashlib.sha256(data).hexdigest(), rel)
                return False
            check()
            if any(os.path.exists(self.folder.file(*rel.split("/"))) for rel in files) and \
                    not os.path.exists(self.folder.file("Vorn.bin")):
                figures["halfway"] = figures.get("halfway", 0) + 1
            return True

        data = self.folder.file("Data")
        arrived = lambda: os.path.isdir(data) and any(not n.startswith(".") for n in os.listdir(data))
        kills, runs, took, figures = self.kill_in_rounds("install", empty, full, after, arrived)
        r = self.folder.run(["-update"], timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for rel, data in files.items():
            self.assertEqual(self.folder.read(rel), data, rel)
        report("install", dict(kills=kills, runs=runs, seconds="%.1f" % took, full_run="%.2f" % full, **figures))
        self.assertGreaterEqual(kills, MIN_KILLS["install"] * min(SCALE, 1))
        self.assertGreater(figures.get("halfway", 0), 0, "no kill landed halfway through the install")

    # -- a large file resumed again and again ---------------------------------

    def test_resumed_transfer_killed(self):
        """One 8 MiB file from a slow test site: each kill leaves a ".part"
        that the next run resumes, and most kills land in such a resumed
        transfer. The file is always absent or whole and verified; a ".part"
        is always a prefix of it."""
        from test_hostile_update import test_file_bytes
        site = harness.TestSite()
        self.addCleanup(site.stop)
        size = 8 << 20
        name = "big-%d" % os.getpid()
        data = test_file_bytes(name, 1 << 20) * (size >> 20)
        want = hashlib.sha256(data).hexdigest()
        rel = "f+slow20/%d/%s" % (size, name)
        line = "%s\t%s\t%d\n" % (harness.xxh64_of(data), rel, size)
        self.folder.write("launcher.ini", harness.ini_text(site.url + "/m/" + line.encode().hex(), server=False))
        target = self.folder.file(*rel.split("/"))
        part = self.folder.file(harness.partial(rel))

        r, full = self.timed_run(["-update"])
        self.assertEqual(r.returncode, 0, r.stderr)
        figures = {"resumed_kills": 0, "done_by_itself": 0}

        def body(i):
            if os.path.exists(target):
                os.remove(target)
                if os.path.exists(self.folder.file("manifest.txt")):
                    os.remove(self.folder.file("manifest.txt"))
            resuming = os.path.exists(part)
            # A resumed run only has the rest of the file to fetch: its kill
            # is drawn from that much of a full run, or it would mostly come
            # after the run ended on a busy machine.
            left = 1.0 - os.path.getsize(part) / size if resuming else 1.0
            landed = self.kill_after(["-update"], self.rng.uniform(0.0, full * max(left, 0.05)))
            if os.path.exists(target):
                self.assertEqual(digest(target), want, "the file was put in place unverified")
                figures["done_by_itself"] += not landed
            if os.path.exists(part):
                with open(part, "rb") as f:
                    kept = f.read()
                self.assertTrue(data.startswith(kept), "a .part that is not a prefix of the file")
            if landed and resuming:
                figures["resumed_kills"] += 1
            return landed

        kills, runs, took = self.loop("resume", body)
        r = self.folder.run(["-update"], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(digest(target), want)
        self.assertEqual(harness.leftovers(self.folder.path), [])
        report("resume", dict(kills=kills, runs=runs, seconds="%.1f" % took, full_run="%.2f" % full, **figures))
        self.assertGreaterEqual(kills, MIN_KILLS["resume"] * min(SCALE, 1))
        self.assertGreater(figures["resumed_kills"], 0, "no kill landed in a resumed transfer")

    # -- a chunked build -------------------------------------------------------

    def test_chunked_build_killed(self):
        """An 8 MiB file with 24 scattered edits, built from its old version and
        byte ranges of a paced site: the file is always its old or its new
        content, a ".part" is always a prefix of the new one, and the run
        after a kill goes on from it."""
        import test_chunked_update as chunked
        root = tempfile.mkdtemp(prefix="vorn-kill-chunked-")
        self.addCleanup(shutil.rmtree, root, True)
        rnd = random.Random(2)
        size = 8 << 20
        old = rnd.randbytes(size)
        new = bytearray(old)
        for k in range(24):
            at = (k * size) // 24 + rnd.randrange(0, 100000)
            new[at:at + 4096] = rnd.randbytes(4096)
        new = bytes(new)
        rel = "Data/pack.pak"
        client = os.path.join(root, "downloads", "client")
        os.makedirs(os.path.join(client, "Data"))
        with open(os.path.join(client, "Data", "pack.pak"), "wb") as f:
            f.write(new)
        subprocess.run([harness.tool("vorn-manifest"), "-q", "-o", os.path.join(client, "manifest.txt"), client],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        site = chunked.RangeSite(root)
        self.addCleanup(site.stop)
        site.pace = 0.01
        self.folder.write("launcher.ini", harness.ini_text(site.url, server=False))
        want, was = hashlib.sha256(new).hexdigest(), hashlib.sha256(old).hexdigest()
        target = self.folder.file(*rel.split("/"))
        part = self.folder.file(harness.partial(rel))

        def fresh():
            self.folder.write(rel, old)
            if os.path.exists(self.folder.file("manifest.txt")):
                os.remove(self.folder.file("manifest.txt"))

        fresh()
        r, full = self.timed_run(["-update"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(digest(target), want)
        self.assertIn("bytes transferred", r.stdout.splitlines()[-1])
        self.assertLess(site.total(), size // 4, "the first run did not build the file from chunks")
        figures = {"resumed_kills": 0, "done_by_itself": 0}

        def body(i):
            if digest(target) == want:
                fresh()
            resuming = os.path.exists(part)
            landed = self.kill_after(["-update"], self.rng.uniform(0.0, full))
            self.assertIn(digest(target), (was, want), "the file is neither its old nor its new content")
            figures["done_by_itself"] += not landed
            if os.path.exists(part):
                with open(part, "rb") as f:
                    kept = f.read()
                self.assertTrue(new.startswith(kept), "a .part that is not a prefix of the new file")
            if landed and resuming:
                figures["resumed_kills"] += 1
            return landed

        kills, runs, took = self.loop("chunked", body)
        r = self.folder.run(["-update"], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(digest(target), want)
        self.assertEqual(harness.leftovers(self.folder.path), [])
        report("chunked", dict(kills=kills, runs=runs, seconds="%.1f" % took, full_run="%.2f" % full, **figures))
        self.assertGreaterEqual(kills, MIN_KILLS["chunked"] * min(SCALE, 1))
        self.assertGreater(figures["resumed_kills"], 0, "no kill landed in a resumed build")

    # -- the launcher replacing itself -----------------------------------------

    def test_self_update_killed(self):
        """A published launcher build (another version string) and kills at
        random points of the -update that swaps it in: the program at the
        launcher's path always starts, as the old build or the new one; on
        Windows a kill between the two renames may instead leave both whole
        beside it."""
        import test_self_update
        server = test_self_update.serve_next_build(self)
        self.folder.write("launcher.ini", harness.ini_text(server.url, server=False))
        with open(self.folder.exe, "rb") as f:
            original = f.read()

        def version():
            r = self.folder.run(["-version"], timeout=120)
            self.assertEqual(r.returncode, 0, "the launcher does not start after a kill: " + r.stderr)
            return r.stdout.split()[1]

        r, full = self.timed_run(["-update"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(version(), "0.2.9")
        figures = {"swapped": 0, "old_kept": 0, "between_renames": 0}
        with open(self.folder.exe, "rb") as f:
            published = f.read()

        def between_renames():
            """Windows cannot replace a running program in one step: a kill
            between its two renames leaves no program at the path, only the
            old one whole as <name>.old and the new one whole as <name>.new."""
            if not WINE or os.path.exists(self.folder.exe):
                return False
            for left, want in ((".old", original), (".new", published)):
                with open(self.folder.exe + left, "rb") as f:
                    self.assertEqual(f.read(), want, "a kill between the renames left %s not whole" % left)
            return True

        def body(i):
            if i == 0 or not os.path.exists(self.folder.exe) or version() == "0.2.9":
                with open(self.folder.exe, "wb") as f:
                    f.write(original)
            landed = self.kill_after(["-update"], self.rng.uniform(0.0, full))
            if between_renames():
                figures["between_renames"] += 1
                return landed
            v = version()
            self.assertIn(v, ("0.2.0", "0.2.9"))
            if landed:
                figures["swapped" if v == "0.2.9" else "old_kept"] += 1
            return landed

        kills, runs, took = self.loop("self", body)
        with open(self.folder.exe, "wb") as f:
            f.write(original)
        r = self.folder.run(["-update"], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(version(), "0.2.9")
        for left in (".old", ".new"):
            self.assertFalse(os.path.exists(self.folder.exe + left), left)
        # A download a kill broke was taken up again and finished.
        self.assertEqual(harness.leftovers(self.folder.path), [])
        report("self-update", dict(kills=kills, runs=runs, seconds="%.1f" % took, full_run="%.2f" % full, **figures))
        self.assertGreaterEqual(kills, MIN_KILLS["self"] * min(SCALE, 1))
        # The moment between the renames is short: a kill rarely finds it.
        self.assertLessEqual(figures["between_renames"], max(1, kills // 10))

    def test_two_folder_self_update_killed(self):
        """One program, two runs at once for two client folders, the
        published launcher sent slowly, and one of the two runs killed at a
        random point: the program at the launcher's path is always whole (the
        old build or the new one) and starts, the run left alive ends well,
        and a final run swaps the new build in."""
        import test_self_update
        from test_chunked_update import RangeSite
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        test_self_update.second_build(site.file("next"))
        published = site.read("next")
        os.remove(site.file("next"))
        with open(self.folder.exe, "rb") as f:
            original = f.read()

        def line(rel, data):
            return "%s\t%s\t%d\tsha256:%s\n" % (harness.xxh64_of(data), rel, len(data),
                                                 hashlib.sha256(data).hexdigest())

        site.write("downloads/launcher/" + harness.LAUNCHER_NAME, published)
        site.write("downloads/launcher/manifest.txt", line(harness.LAUNCHER_NAME, published).encode())
        site.write("downloads/client/a.dat", b"client data\n")
        site.write("downloads/client/manifest.txt", line("a.dat", b"client data\n").encode())

        class SlowSite(RangeSite):
            """Sends the launcher's program after a pause, in 64 KiB pieces over more than a second."""

            def send(self, h, status, headers, body):
                if not h.path.startswith("/downloads/launcher/") or h.path.endswith("/manifest.txt"):
                    return RangeSite.send(self, h, status, headers, body)
                h.send_response(status)
                for k, v in [kv for kv in headers if kv[0] != "Content-Length"] + [("Content-Length", str(len(body)))]:
                    h.send_header(k, v)
                h.end_headers()
                # A slow start too: the partial file stays empty for a while after its label.
                time.sleep(0.4)
                pause = 1.2 * 65536 / len(published)
                for at in range(0, len(body), 65536):
                    time.sleep(pause)
                    h.wfile.write(body[at:at + 65536])

        server = SlowSite(site.path)
        self.addCleanup(server.stop)
        self.folder.write("launcher.ini", harness.ini_text(server.url, server=False))
        folders = [harness.ClientFolder(launcher=False) for _ in range(2)]
        for f in folders:
            self.addCleanup(f.cleanup)
            f.write("Vorn.bin", b"the client\n")  # a client folder, so every run may update it

        def put_original():
            tmp = self.folder.exe + ".test"
            with open(tmp, "wb") as f:
                f.write(original)
            os.chmod(tmp, 0o755)
            os.replace(tmp, self.folder.exe)

        def check_program():
            if WINE and not os.path.exists(self.folder.exe):
                # A kill between the two renames of Windows: both programs stay whole beside it.
                for left, want in ((".old", original), (".new", published)):
                    with open(self.folder.exe + left, "rb") as f:
                        self.assertEqual(f.read(), want, "a kill between the renames left %s not whole" % left)
                return "between_renames"
            with open(self.folder.exe, "rb") as f:
                now = f.read()
            self.assertTrue(now in (original, published),
                            "the program is torn: %d bytes, the builds have %d and %d" %
                            (len(now), len(original), len(published)))
            r = self.folder.run(["-version"], timeout=120)
            self.assertEqual(r.returncode, 0, "the launcher does not start: " + r.stderr)
            v = r.stdout.split()[1]
            self.assertEqual(v, "0.2.9" if now == published else "0.2.0")
            return "swapped" if now == published else "old_kept"

        def update(folder, keep):
            """Starts an -update of `folder`; with `keep`, its output is read at its end."""
            return self.folder.popen(["-update", "-client", as_launcher_path(folder.path)],
                                     stdout=subprocess.PIPE if keep else subprocess.DEVNULL,
                                     stderr=subprocess.STDOUT if keep else subprocess.DEVNULL, encoding="utf-8",
                                     errors="replace")

        t = time.monotonic()
        r = self.folder.run(["-update", "-client", as_launcher_path(folders[0].path)], timeout=120)
        full = time.monotonic() - t
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(check_program(), "swapped")
        figures = {"swapped": 0, "old_kept": 0, "between_renames": 0, "skipped": 0}

        def body(i):
            put_original()
            victim = self.rng.randrange(2)
            runs = [None, None]
            runs[0] = update(folders[0], victim != 0)
            time.sleep(self.rng.uniform(0.0, full / 2))
            runs[1] = update(folders[1], victim != 1)
            landed = False
            try:
                # The second run is soon done when it skips the self-update.
                runs[victim].wait(self.rng.uniform(0.0, full if victim == 0 else full / 3))
            except subprocess.TimeoutExpired:
                runs[victim].send_signal(signal.SIGKILL)
                landed = True
            runs[victim].wait(30)
            out, _ = runs[1 - victim].communicate(timeout=180)
            self.assertEqual(runs[1 - victim].returncode, 0, "the run left alive failed:\n" + out)
            if "another launcher is updating " + as_launcher_path(self.folder.exe) in out:
                figures["skipped"] += 1
            if WINE:
                deadline = time.monotonic() + 5
                while own_processes(self.folder.exe) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(own_processes(self.folder.exe), [], "a launcher lives on")
            figures[check_program()] += 1
            return landed

        kills, runs, took = self.loop("self2", body)
        put_original()
        for suffix in (".old", ".new"):
            if os.path.exists(self.folder.exe + suffix):
                os.remove(self.folder.exe + suffix)
        r = self.folder.run(["-update", "-client", as_launcher_path(folders[1].path)], timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(check_program(), "swapped")
        self.assertEqual(harness.leftovers(self.folder.path), [])
        report("two-folder self-update", dict(kills=kills, runs=runs, seconds="%.1f" % took, full_run="%.2f" % full,
                                              **figures))
        self.assertGreaterEqual(kills, MIN_KILLS["self2"] * min(SCALE, 1))

    # -- launcher.ini on the first start --------------------------------------

    def test_first_start_save_killed(self):
        r, full = self.timed_run(["-version"])
        self.assertEqual(r.returncode, 0, r.stderr)
        template = self.folder.read("launcher.ini")
        self.assertIn(b"[Update]", template)
        ini = self.folder.file("launcher.ini")
        figures = {"written": 0, "temp_left": 0}

        def body(i):
            if os.path.exists(ini):
                os.remove(ini)
            landed = self.kill_after(["-version"], self.rng.uniform(0.0, full * 1.2))
            if os.path.exists(ini):
                self.assertEqual(self.folder.read("launcher.ini"), template, "launcher.ini half written")
                figures["written"] += landed
            if landed and any(STALE_TEMP.search(f) for f in os.listdir(self.folder.path)):
                figures["temp_left"] += 1
            return landed

        kills, runs, took = self.loop("ini", body)
        stale = [f for f in os.listdir(self.folder.path) if STALE_TEMP.search(f)]

        # A later start writes the file whole and clears what killed saves left.
        if os.path.exists(ini):
            os.remove(ini)
        r = self.folder.run(["-version"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertEqual(self.folder.read("launcher.ini"), template)
        self.assertEqual(harness.leftovers(self.folder.path), [])
        report("launcher.ini", dict(kills=kills, runs=runs, seconds="%.1f" % took, full_run="%.3f" % full,
                                    stale_before_final=len(stale), **figures))
        self.assertGreaterEqual(kills, MIN_KILLS["ini"] * min(SCALE, 1))

    # -- the hand-off file ------------------------------------------------------

    def test_handoff_write_killed(self):
        self.folder.write("launcher.ini", harness.ini_text())
        handoff = self.folder.file("System", "DefaultSet.tmp")
        want = {}
        full = 0.0
        for serial in ("7", "8"):
            r, took = self.timed_run(["-serial", serial, "-account", "tester", "-write-only"])
            self.assertEqual(r.returncode, 0, r.stderr)
            want[serial] = self.folder.read("System/DefaultSet.tmp")
            full = max(full, took)
        self.assertNotEqual(want["7"], want["8"])
        figures = {"replaced": 0, "temp_left": 0}

        def body(i):
            serial = "7" if i % 2 else "8"
            before = self.folder.read("System/DefaultSet.tmp")
            landed = self.kill_after(["-serial", serial, "-account", "tester", "-write-only"],
                                     self.rng.uniform(0.0, full * 1.2))
            after = self.folder.read("System/DefaultSet.tmp")
            self.assertIn(after, (before, want[serial]), "DefaultSet.tmp is neither the previous nor the new file")
            if landed and after != before:
                figures["replaced"] += 1
            if landed and any(STALE_TEMP.search(f) for f in os.listdir(os.path.dirname(handoff))):
                figures["temp_left"] += 1
            return landed

        kills, runs, took = self.loop("handoff", body)
        stale = [f for f in os.listdir(os.path.dirname(handoff)) if STALE_TEMP.search(f)]

        r = self.folder.run(["-serial", "7", "-account", "tester", "-write-only"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.folder.read("System/DefaultSet.tmp"), want["7"])
        self.assertEqual(harness.leftovers(self.folder.path), [])
        report("handoff", dict(kills=kills, runs=runs, seconds="%.1f" % took, full_run="%.3f" % full,
                               stale_before_final=len(stale), **figures))
        self.assertGreaterEqual(kills, MIN_KILLS["handoff"] * min(SCALE, 1))


if __name__ == "__main__":
    unittest.main()
