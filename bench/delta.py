"""Driver of bench/run.sh delta: the six delta cases (a pack with 20 assets
replaced, 1 MiB inserted in the middle, 64 scattered 4 KiB overwrites,
nothing in common, one byte changed every 128 KiB, the file renamed), each updated from the same loopback nginx, which counts
the bytes it sends, by the launcher (`-update` of a client folder holding the
old file, from a site with chunk indexes and from the same site without them),
by zsync and by casync; the targets are printed beside the figures. Case a)
is also updated through a proxy that paces the whole site to 100 Mbit/s.
Optionally, what vorn-deltaplan plans for other chunk sizes."""
import argparse
import hashlib
import math
import os
import random
import re
import shutil
import socket
import subprocess
import threading
import time

from run import CLIENT_PROGRAM, LAUNCHER, MANIFEST, MiB, OUT, REPO, Nginx, launcher_dir, write_random

DELTAPLAN = os.path.join(REPO, "build", "linux", "bin", "vorn-deltaplan")
KiB = 1 << 10
GiB = 1 << 30
# What nginx sends before the body of one answer (status line and headers),
# added per request to the plan's bytes, which count bodies only.
HEADER_BYTES = 250


def copy_range(src, dst, offset, length):
    src.seek(offset)
    while length:
        b = src.read(min(length, 4 * MiB))
        dst.write(b)
        length -= len(b)


def log_uniform(rng, lo, hi):
    return int(math.exp(rng.uniform(math.log(lo), math.log(hi))))


def make_case(case, size, folder):
    """Writes folder/old.bin and folder/new.bin; returns what the case is."""
    rng = random.Random(20)
    old, new = os.path.join(folder, "old.bin"), os.path.join(folder, "new.bin")
    if case == "a":
        count = max(100, round(2000 * size / GiB))
        sizes = [log_uniform(rng, 4 * KiB, 4 * MiB) for _ in range(count)]
        scale = size / sum(sizes)
        sizes = [min(4 * MiB, max(4 * KiB, int(s * scale))) for s in sizes]
        with open(old, "wb") as f:
            for s in sizes:
                f.write(os.urandom(s))
        replaced = set(rng.sample(range(count), 20))
        changed = 0
        with open(old, "rb") as src, open(new, "wb") as dst:
            offset = 0
            for i, s in enumerate(sizes):
                if i in replaced:
                    # A smaller pack gets smaller new versions, the same share of it.
                    n = max(4 * KiB, int(log_uniform(rng, 4 * KiB, 4 * MiB) * min(1, size / GiB)))
                    dst.write(os.urandom(n))
                    changed += n
                else:
                    copy_range(src, dst, offset, s)
                offset += s
        return "a pack of %d assets of 4 KiB to 4 MiB, 20 replaced by new versions (%.1f MiB of new assets)" % (
            count, changed / MiB)
    write_random(old, size)
    if case == "b":
        with open(old, "rb") as src, open(new, "wb") as dst:
            copy_range(src, dst, 0, size // 2)
            dst.write(os.urandom(MiB))
            copy_range(src, dst, size // 2, size - size // 2)
        return "1 MiB inserted in the middle"
    if case == "e":
        # Edits closer than a group of the chunk index: no group stays whole.
        shutil.copyfile(old, new)
        with open(new, "r+b") as f:
            for offset in range(64 * KiB, size, 128 * KiB):
                f.seek(offset)
                b = f.read(1)
                f.seek(offset)
                f.write(bytes([b[0] ^ 0x5A]))
        return "one byte changed every 128 KiB"
    if case == "f":
        os.link(old, new)
        return "the file renamed (%s listed as %s), the same bytes" % (PACK, RENAMED)
    if case == "c":
        shutil.copyfile(old, new)
        with open(new, "r+b") as f:
            for offset in sorted(rng.randrange(0, size - 4 * KiB) for _ in range(64)):
                f.seek(offset)
                f.write(os.urandom(4 * KiB))
        return "64 scattered 4 KiB overwrites"
    write_random(new, size)
    return "nothing in common"


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(4 * MiB)
            if not b:
                return h.hexdigest()
            h.update(b)


class Counter:
    """What nginx sent since the last call, from its access log: bytes
    (headers included), requests and partial (206) answers."""

    def __init__(self, log):
        self.log = log
        self.at = 0

    def take(self):
        # nginx logs a request once its answer is sent, which may be a moment
        # after the client has it all.
        time.sleep(0.1)
        with open(self.log) as f:
            f.seek(self.at)
            lines = [l.split() for l in f.read().splitlines() if l.strip()]
            self.at = f.tell()
        return (sum(int(l[0]) for l in lines), len(lines), sum(1 for l in lines if l[1] == "206"))


class Pacer:
    """A TCP proxy on loopback in front of the site that sends the site's
    answers at `mbit` Mbit/s over all connections together (one shared
    budget), as a player's line would: nginx's limit_rate paces each
    connection on its own, and the launcher opens up to 8."""

    BURST = 0.005  # seconds of line time an idle line may send at once

    def __init__(self, upstream_port, mbit):
        self.upstream = upstream_port
        self.rate = mbit * 1e6 / 8
        self.lock = threading.Lock()
        self.free_at = time.monotonic()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            try:
                site = socket.create_connection(("127.0.0.1", self.upstream))
            except OSError:
                client.close()
                continue
            # As nginx does (tcp_nodelay): a small write after another must not
            # wait for the peer's delayed acknowledgement.
            for sock in (client, site):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            ends = [2]
            lock = threading.Lock()
            for src, dst, paced in ((client, site, False), (site, client, True)):
                threading.Thread(target=self.pipe, args=(src, dst, paced, ends, lock), daemon=True).start()

    def wait(self, n):
        with self.lock:
            now = time.monotonic()
            start = max(self.free_at, now - self.BURST)
            self.free_at = start + n / self.rate
            due = self.free_at
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)

    def pipe(self, src, dst, paced, ends, lock):
        try:
            while True:
                b = src.recv(16 * KiB)
                if not b:
                    break
                if paced:
                    self.wait(len(b))
                dst.sendall(b)
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        with lock:
            ends[0] -= 1
            last = ends[0] == 0
        if last:
            src.close()
            dst.close()

    def stop(self):
        self.sock.close()


def timed(cmd, cwd=None):
    start = time.monotonic()
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="utf-8",
                       errors="replace")
    if r.returncode != 0:
        raise SystemExit("bench: %s failed:\n%s" % (" ".join(cmd), r.stdout[-2000:]))
    return time.monotonic() - start


def plan(old, new, params):
    mn, avg, mx = params
    out = subprocess.run([DELTAPLAN, "--min", str(mn), "--avg", str(avg), "--max", str(mx), old, new],
                         stdout=subprocess.PIPE, encoding="utf-8", check=True).stdout
    fig = {k: float(v) for k, v in (l.split() for l in out.splitlines())}
    # The head, the rows of the chunk table the old file lacks, the ranges of
    # the file (or, with nothing in common, the head and the whole file).
    requests = 1 + fig["ranges"] + (0 if fig["whole"] else fig["row_ranges"])
    fig["index_bytes"] = fig["head_bytes"] + (0 if fig["whole"] else fig["row_bytes"])
    fig["bytes"] = fig["index_bytes"] + fig["fetch_bytes"] + HEADER_BYTES * requests
    return fig


def row(label, nbytes, seconds, note=""):
    print("  %-36s %14d bytes  %7.2f s  %s" % (label, nbytes, seconds, note), flush=True)


# The client file every case updates, as the manifest lists it.
PACK = "Data/pack.pak"
# The name case f) lists the old file's bytes under.
RENAMED = "Data/renamed.pak"


class Launcher:
    """The native launcher set up for one site (a launcher.ini of its own),
    updating a fresh client folder that holds the old file."""

    def __init__(self, name, url, client, old, want, counter, target=PACK, cache=None):
        """`target`: where the new file is listed; `cache`: a manifest the
        folder was last verified against (none: a folder without one)."""
        self.exe = launcher_dir(url, LAUNCHER, name=name)
        self.client, self.old, self.want, self.counter = client, old, want, counter
        self.target, self.cache = target, cache

    def run(self):
        """One -update: seconds, (bytes, requests, ranges) as nginx counted, and the summary line."""
        shutil.rmtree(self.client, ignore_errors=True)
        os.makedirs(os.path.dirname(os.path.join(self.client, PACK)))
        # A hard link: the launcher writes the new file beside it and renames
        # it into place, so the old file itself stays as it is (checked below).
        os.link(self.old, os.path.join(self.client, PACK))
        # The launcher updates only a folder that holds the client program.
        with open(os.path.join(self.client, CLIENT_PROGRAM), "wb") as f:
            f.write(b"client stand-in\n")
        if self.cache:
            shutil.copyfile(self.cache, os.path.join(self.client, "manifest.txt"))
        before = os.stat(self.old)
        self.counter.take()
        start = time.monotonic()
        # GNU time's peak memory goes to a file of its own, the launcher's errors to its output.
        rss_file = os.path.join(OUT, "rss")
        r = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", rss_file, self.exe, "-update", "-client",
                            self.client], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="utf-8",
                           errors="replace")
        t = time.monotonic() - start
        sent = self.counter.take()
        lines = r.stdout.splitlines()
        summary = ([l for l in lines if l.startswith("checked ")] or [""])[-1]
        if r.returncode != 0 or not summary:
            raise SystemExit("bench: %s -update failed (exit code %d):\n%s" % (self.exe, r.returncode, r.stdout[-3000:]))
        with open(rss_file) as f:
            self.peak_mib = int(f.read().split()[-1]) / 1024
        # Anything beyond progress and the summary (a refused index, a fall-back) is worth seeing.
        self.remarks = [l.strip() for l in lines if not re.match(
            r"(updating |  (Checking|Downloading\.\.\.|Verifying|Updated |Client is up|Hashing|Copying)|checked )",
            l)]
        after = os.stat(self.old)
        if (after.st_size, after.st_mtime_ns) != (before.st_size, before.st_mtime_ns):
            raise SystemExit("bench: %s -update changed the old file through its hard link" % self.exe)
        if sha256(os.path.join(self.client, self.target)) != self.want:
            raise SystemExit("bench: %s -update left a wrong file: %s" % (self.exe, summary))
        shutil.rmtree(self.client)
        return t, sent, summary


def launcher_note(launcher, sent, summary):
    m = re.search(r"; (\d+) bytes transferred", summary)
    said = ("it says %s bytes transferred" % m.group(1)) if m else "it says nothing transferred beyond the listed bytes"
    note = "(%d requests, %d of them ranges; %s; peak memory %.1f MiB)" % (sent[1], sent[2], said, launcher.peak_mib)
    return note + "".join("\n      it printed: %s" % l for l in launcher.remarks[:5])


def paired(a, b, runs):
    """Runs two launchers in turn (A B A B ...), so both meet the same load
    of the machine. Per launcher: the times, the bytes of the last run, the
    note of the last run."""
    out = [[[], None, None], [[], None, None]]
    for _ in range(runs):
        for o, launcher in zip(out, (a, b)):
            t, sent, summary = launcher.run()
            o[0].append(t)
            o[1], o[2] = sent, summary
    return out


class Verdicts:
    def __init__(self):
        self.all = []

    def add(self, case, what, ok):
        self.all.append((case, what, ok))
        print("  target: %s: %s" % (what, "pass" if ok else "FAIL"), flush=True)


def run_case(case, size, args, urls, site_root, counter, verdicts):
    folder = os.path.join(OUT, "delta", case)
    os.makedirs(folder, exist_ok=True)
    desc = make_case(case, size, folder)
    old, new = os.path.join(folder, "old.bin"), os.path.join(folder, "new.bin")
    print("%s) %s; old %d bytes, new %d bytes" % (case, desc, os.path.getsize(old), os.path.getsize(new)), flush=True)
    want = sha256(new)

    # The launcher's site: the client folder with the new file and its
    # manifest, the chunk indexes beside it; the whole-file site is the same
    # client folder without them.
    shutil.rmtree(site_root, ignore_errors=True)
    client_site = os.path.join(site_root, "c", "downloads", "client")
    target = RENAMED if case == "f" else PACK
    os.makedirs(os.path.dirname(os.path.join(client_site, target)))
    os.link(new, os.path.join(client_site, target))
    cache = None
    if case == "f":
        # The manifest the player's folder was last verified against, listing the old name.
        published = os.path.join(folder, "published")
        os.makedirs(os.path.dirname(os.path.join(published, PACK)))
        os.link(old, os.path.join(published, PACK))
        cache = os.path.join(folder, "manifest-before.txt")
        timed([MANIFEST, "-q", "--no-chunks", "-o", cache, published])
    t_manifest = timed([MANIFEST, "-q", "-o", os.path.join(client_site, "manifest.txt"), client_site])
    os.makedirs(os.path.join(site_root, "w", "downloads"))
    os.symlink(client_site, os.path.join(site_root, "w", "downloads", "client"))
    tools_site = os.path.join(site_root, "t")
    os.makedirs(tools_site)
    os.link(new, os.path.join(tools_site, "new.bin"))
    os.sync()  # the written cases go to disk now, not in the middle of a timed run
    subprocess.run(["cat", old, new], stdout=subprocess.DEVNULL, check=True)  # page cache warm for everyone
    results = {}

    client = os.path.join(folder, "client")
    chunked = Launcher("chunked", urls["site"] + "/c", client, old, want, counter, target, cache)
    # For the rename, what it cost before: a folder without the list it was verified against.
    whole = Launcher("whole", urls["site"] + "/w", client, old, want, counter, target)
    (ct, cs, csum), (wt, ws, wsum) = paired(chunked, whole, args.runs)
    results["chunked"] = (cs[0], min(ct), max(ct))
    results["whole"] = (ws[0], min(wt), max(wt))
    runs = lambda ts: "runs: %s" % ", ".join("%.2f" % x for x in ts)
    row("-update, chunk indexes", cs[0], min(ct), "(%s; vorn-manifest took %.2f s) %s" % (runs(ct), t_manifest,
                                                                                  launcher_note(chunked, cs, csum)))
    row("-update, whole file" + (" (no cached manifest)" if cache else ""), ws[0], min(wt),
        "(%s) %s" % (runs(wt), launcher_note(whole, ws, wsum)))

    for avg in args.avg:
        params = (avg * KiB // 4, avg * KiB, avg * KiB * 4)
        fig = plan(old, new, params)
        label = "plan %d/%d/%d KiB" % tuple(p // KiB for p in params)
        row(label, int(fig["bytes"]), fig["plan_seconds"],
            "(head %d + rows %d of %d bytes, %d ranges%s; the publisher's index took %.2f s)" % (
                fig["head_bytes"], fig["index_bytes"] - fig["head_bytes"], fig["table_bytes"], fig["ranges"],
                ", whole file" if fig["whole"] else "", fig["index_seconds"]))

    url = urls["site"] + "/t"
    if "zsync" in args.tools:
        t_make = timed(["zsyncmake", "-o", os.path.join(tools_site, "new.bin.zsync"), "-u", "new.bin",
                        os.path.join(tools_site, "new.bin")])
        work = os.path.join(folder, "zsync")
        os.makedirs(work)
        counter.take()
        t = timed(["zsync", "-q", "-i", old, "-o", os.path.join(work, "out.bin"), url + "/new.bin.zsync"], cwd=work)
        results["zsync"] = (counter.take()[0], t)
        ok = sha256(os.path.join(work, "out.bin")) == want
        row("zsync -i OLD URL", *results["zsync"], "(zsyncmake took %.2f s)%s" % (t_make, "" if ok else " WRONG FILE"))
        shutil.rmtree(work)

    if "casync" in args.tools:
        store = os.path.join(tools_site, "store")
        t_make = timed(["casync", "make", "--store=" + store, os.path.join(tools_site, "new.caibx"), new])
        out = os.path.join(folder, "casync.bin")
        counter.take()
        t = timed(["casync", "extract", "--store=" + url + "/store", "--seed=" + old, url + "/new.caibx", out])
        results["casync"] = (counter.take()[0], t)
        ok = sha256(out) == want
        row("casync extract --seed OLD", *results["casync"],
            "(casync make took %.2f s)%s" % (t_make, "" if ok else " WRONG FILE"))
        os.remove(out)

    if case == "a" and urls.get("paced"):
        pc = Launcher("chunked-paced", urls["paced"] + "/c", client, old, want, counter)
        pw = Launcher("whole-paced", urls["paced"] + "/w", client, old, want, counter)
        (pct, pcs, pcsum), (pwt, pws, pwsum) = paired(pc, pw, 1)
        results["chunked paced"] = (pcs[0], pct[0])
        results["whole paced"] = (pws[0], pwt[0])
        row("-update, chunk indexes, %g Mbit/s" % args.pace, pcs[0], pct[0], launcher_note(pc, pcs, pcsum))
        row("-update, whole file, %g Mbit/s" % args.pace, pws[0], pwt[0], launcher_note(pw, pws, pwsum))

    ours = results["chunked"]
    others = [(k, results[k]) for k in ("zsync", "casync") if k in results]
    if case in "abd" and others:
        best_bytes = min(others, key=lambda kv: kv[1][0])
        verdicts.add(case, "bytes %d < the better of %s (%s %d)" % (
            ours[0], " and ".join(k for k, _ in others), best_bytes[0], best_bytes[1][0]), ours[0] < best_bytes[1][0])
        fastest = min(others, key=lambda kv: kv[1][1])
        verdicts.add(case, "slowest run %.2f s < %s (%s %.2f s)" % (
            ours[2], "either" if len(others) > 1 else "it", fastest[0], fastest[1][1]), ours[2] < fastest[1][1])
    if case == "e":
        w = results["whole"]
        verdicts.add(case, "bytes %.3fx the whole-file -update (< 0.33x)" % (ours[0] / w[0]), ours[0] < w[0] / 3)
    if case == "f" and others:
        best_bytes = min(others, key=lambda kv: kv[1][0])
        verdicts.add(case, "bytes %d < the better of %s (%s %d)" % (
            ours[0], " and ".join(k for k, _ in others), best_bytes[0], best_bytes[1][0]), ours[0] < best_bytes[1][0])
    if case == "d":
        w = results["whole"]
        verdicts.add(case, "bytes %.4fx the whole-file -update (<= 1.05x)" % (ours[0] / w[0]), ours[0] <= 1.05 * w[0])
        verdicts.add(case, "time %.3fx the whole-file -update, best of %d each (<= 1.05x)" % (
            ours[1] / w[1], args.runs), ours[1] <= 1.05 * w[1])
    if "chunked paced" in results:
        p, w = results["chunked paced"][1], results["whole paced"][1]
        verdicts.add(case, "at %g Mbit/s %.2f s = %.3fx the whole-file -update (< 0.1x)" % (args.pace, p, p / w),
                     p < 0.1 * w)
    shutil.rmtree(folder)
    shutil.rmtree(site_root)
    return results


def print_table(table, verdicts, args):
    """The figures again as a Markdown table, for the README."""
    cell = lambda r: "%.2f MB, %.2f s" % (r[0] / 1e6, r[1]) if r else ""
    cols = [("chunked", "`-update`, chunk indexes"), ("whole", "`-update`, whole file"), ("zsync", "`zsync`"),
            ("casync", "`casync`")]
    print("\n| case | %s | targets |" % " | ".join(label for _, label in cols))
    print("|---|%s---|" % ("---|" * len(cols)))
    for case, results in table.items():
        mine = [v for v in verdicts.all if v[0] == case]
        met = "%d of %d met" % (sum(1 for v in mine if v[2]), len(mine)) if mine else "figures only"
        print("| %s) | %s | %s |" % (case, " | ".join(cell(results.get(k)) for k, _ in cols), met))
        if "chunked paced" in results:
            print("| %s) at %g Mbit/s | %s | %s | | | |" % (case, args.pace, cell(results["chunked paced"]),
                                                         cell(results["whole paced"])))
    print()


def main():
    ap = argparse.ArgumentParser(prog="bench/run.sh delta")
    ap.add_argument("delta")
    ap.add_argument("--size", type=int, default=1024, help="size of each case's file in MiB (default 1024)")
    ap.add_argument("--cases", default="abcdef", help="which cases to run (default abcdef)")
    ap.add_argument("--runs", type=int, default=3,
                    help="-update runs per launcher and case, chunked and whole file in turn (default 3)")
    ap.add_argument("--pace", type=float, default=100,
                    help="also update case a) through a proxy pacing the site to this many Mbit/s in all"
                         " (default 100; 0 for none)")
    ap.add_argument("--tools", default="zsync,casync", help="the other tools to run (zsync,casync or none)")
    ap.add_argument("--avg", default="",
                    help="also print vorn-deltaplan's plans for these average chunk sizes, KiB, comma-separated"
                         " (minimum a quarter, maximum four times)")
    args = ap.parse_args()
    args.tools = args.tools.split(",")
    args.avg = [int(x) for x in args.avg.split(",") if x]
    if not set(args.cases) <= set("abcdef") or not args.cases:
        raise SystemExit("bench: --cases takes letters of abcdef")
    if args.size < 8 or args.runs < 1:
        raise SystemExit("bench: --size is at least 8 (MiB) and --runs at least 1")
    needed = ["nginx"] + (["zsync", "zsyncmake"] if "zsync" in args.tools else []) + (
        ["casync"] if "casync" in args.tools else [])
    for t in needed:
        if not shutil.which(t):
            raise SystemExit("bench: %s is missing: run scripts/deps.sh bench first" % t)
    for p in [LAUNCHER, MANIFEST] + ([DELTAPLAN] if args.avg else []):
        if not os.path.exists(p):
            raise SystemExit("bench: %s is missing: run scripts/build.sh linux first" % p)
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    site_root = os.path.join(OUT, "delta-site")
    os.makedirs(site_root)
    log = os.path.join(OUT, "access.log")
    open(log, "w").close()
    ng = Nginx(site_root, access_log=log)
    pacer = Pacer(ng.port, args.pace) if args.pace > 0 and "a" in args.cases else None
    verdicts = Verdicts()
    try:
        urls = {"site": "http://127.0.0.1:%d" % ng.port}
        if pacer:
            urls["paced"] = "http://127.0.0.1:%d" % pacer.port
        print("delta updates, %d MiB per file, from loopback nginx; bytes as the site counted them (headers"
              " included); -update best of %d runs, chunk indexes and whole file in turn%s" % (
                  args.size, args.runs, "; plans add %d bytes per request" % HEADER_BYTES if args.avg else ""),
              flush=True)
        start = time.monotonic()
        table = {}
        for case in args.cases:
            table[case] = run_case(case, args.size * MiB, args, urls, site_root, Counter(log), verdicts)
        print_table(table, verdicts, args)
        failed = [v for v in verdicts.all if not v[2]]
        print("targets: %d of %d met%s (the whole run took %.0f s)" % (
            len(verdicts.all) - len(failed), len(verdicts.all),
            "".join("; missed in %s) %s" % (c, w) for c, w, _ in failed), time.monotonic() - start), flush=True)
    finally:
        if pacer:
            pacer.stop()
        ng.stop()
        shutil.rmtree(OUT, ignore_errors=True)


if __name__ == "__main__":
    main()
