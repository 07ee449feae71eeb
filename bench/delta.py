"""Driver of bench/run.sh delta: the four delta cases (a pack with 20 assets
replaced, 1 MiB inserted in the middle, 64 scattered 4 KiB overwrites,
nothing in common), each fetched by zsync and casync from the same loopback
nginx, which counts the bytes it sends, beside what a chunked update would
fetch (vorn-deltaplan: the index, the joined ranges and the time to chunk the
old file) for each set of chunk sizes tried."""
import argparse
import hashlib
import math
import os
import random
import shutil
import subprocess
import time

from run import MiB, OUT, REPO, Nginx, write_random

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
                    n = log_uniform(rng, 4 * KiB, 4 * MiB)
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
    """The bytes nginx sent since the last call, from its access log."""

    def __init__(self, log):
        self.log = log
        self.at = 0

    def take(self):
        with open(self.log) as f:
            f.seek(self.at)
            lines = f.read()
            self.at = f.tell()
        return sum(int(l.split()[0]) for l in lines.splitlines() if l.strip())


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


def run_case(case, size, params_list, url, site, counter, tools):
    folder = os.path.join(OUT, "delta", case)
    os.makedirs(folder, exist_ok=True)
    desc = make_case(case, size, folder)
    old, new = os.path.join(folder, "old.bin"), os.path.join(folder, "new.bin")
    new_size = os.path.getsize(new)
    print("%s) %s; old %d bytes, new %d bytes" % (case, desc, os.path.getsize(old), new_size), flush=True)
    want = sha256(new)
    shutil.rmtree(site, ignore_errors=True)
    os.makedirs(site)
    os.link(new, os.path.join(site, "new.bin"))
    subprocess.run(["cat", old, new], stdout=subprocess.DEVNULL, check=True)  # page cache warm for everyone
    results = {}

    counter.take()
    got = os.path.join(folder, "whole.bin")
    t = timed(["curl", "-s", "--fail", "-o", got, url + "/new.bin"])
    results["whole"] = (counter.take(), t)
    row("whole file (curl)", *results["whole"])
    os.remove(got)

    for params in params_list:
        fig = plan(old, new, params)
        label = "chunked plan %d/%d/%d KiB" % tuple(p // KiB for p in params)
        results[label] = (int(fig["bytes"]), fig["plan_seconds"])
        row(label, int(fig["bytes"]), fig["plan_seconds"],
            "(head %d + rows %d of %d bytes, %d ranges%s; the publisher's index took %.2f s)" % (
                fig["head_bytes"], fig["index_bytes"] - fig["head_bytes"], fig["table_bytes"], fig["ranges"],
                ", whole file" if fig["whole"] else "", fig["index_seconds"]))

    if "zsync" in tools:
        t_make = timed(["zsyncmake", "-o", os.path.join(site, "new.bin.zsync"), "-u", "new.bin",
                        os.path.join(site, "new.bin")])
        work = os.path.join(folder, "zsync")
        os.makedirs(work)
        counter.take()
        t = timed(["zsync", "-q", "-i", old, "-o", os.path.join(work, "out.bin"), url + "/new.bin.zsync"], cwd=work)
        results["zsync"] = (counter.take(), t)
        ok = sha256(os.path.join(work, "out.bin")) == want
        row("zsync -i OLD URL", *results["zsync"], "(zsyncmake took %.2f s)%s" % (t_make, "" if ok else " WRONG FILE"))
        shutil.rmtree(work)

    if "casync" in tools:
        store = os.path.join(site, "store")
        t_make = timed(["casync", "make", "--store=" + store, os.path.join(site, "new.caibx"), new])
        out = os.path.join(folder, "casync.bin")
        counter.take()
        t = timed(["casync", "extract", "--store=" + url + "/store", "--seed=" + old, url + "/new.caibx", out])
        results["casync"] = (counter.take(), t)
        ok = sha256(out) == want
        row("casync extract --seed OLD", *results["casync"],
            "(casync make took %.2f s)%s" % (t_make, "" if ok else " WRONG FILE"))
        os.remove(out)
    shutil.rmtree(folder)
    return results


def main():
    ap = argparse.ArgumentParser(prog="bench/run.sh delta")
    ap.add_argument("delta")
    ap.add_argument("--size", type=int, default=1024, help="size of each case's file in MiB (default 1024)")
    ap.add_argument("--cases", default="abcd")
    ap.add_argument("--avg", default="16,32,64,128",
                    help="average chunk sizes to plan with, KiB (minimum a quarter, maximum four times)")
    ap.add_argument("--tools", default="zsync,casync", help="the other tools to run (zsync,casync or none)")
    args = ap.parse_args()
    for t in ("nginx", "zsync", "zsyncmake", "casync", "curl"):
        if not shutil.which(t):
            raise SystemExit("bench: %s is missing: run scripts/deps.sh bench first" % t)
    params_list = [(a * KiB // 4, a * KiB, a * KiB * 4) for a in (int(x) for x in args.avg.split(","))]
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    site_root = os.path.join(OUT, "delta-site")
    site = os.path.join(site_root, "d")
    os.makedirs(site)
    log = os.path.join(OUT, "access.log")
    open(log, "w").close()
    ng = Nginx(site_root, access_log=log)
    try:
        url = "http://127.0.0.1:%d/d" % ng.port
        size = args.size * MiB
        print("delta updates, %d MiB per file, loopback nginx; bytes as the site counted them (headers included;"
              " the plans add %d bytes per request)" % (args.size, HEADER_BYTES), flush=True)
        for case in args.cases:
            run_case(case, size, params_list, url, site, Counter(log), args.tools.split(","))
    finally:
        ng.stop()
        shutil.rmtree(OUT, ignore_errors=True)


if __name__ == "__main__":
    main()
