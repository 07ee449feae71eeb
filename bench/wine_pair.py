"""The .exe under Wine against vorn-winhttp-ref, the plainest WinHTTP client
(bench/winhttp_ref.cc), in the same run: 2003 files of 16 to 500 KiB and one
file of 500 MiB from one loopback nginx into an empty folder. The two run in
turn (A B, B A, A B), so both meet the same load of the machine; the median of
3 each, and the ratio with its target."""
import os
import random
import shutil
import statistics
import subprocess

import run as r

REF = os.path.join(r.REPO, "build", "windows", "bin", "vorn-winhttp-ref.exe")
TARGET = 1.3


def make_sets(root, small):
    """Writes the two sets below `root` (set/ and big/, each an update site)
    and returns their manifests' paths."""
    rnd = random.Random(2003)
    count, big = (200, 32 * r.MiB) if small else (2003, 500 * r.MiB)
    files = os.path.join(root, "set-files")
    for i in range(count):
        r.write_random(os.path.join(files, "Data", "d%02d" % (i % 40), "f%04d.dat" % i),
                       rnd.randint(16, 500) * 1024)
    bigfiles = os.path.join(root, "big-files")
    r.write_random(os.path.join(bigfiles, "Big", "big.pak"), big)
    manifests = []
    for name, d in (("set", files), ("big", bigfiles)):
        r.publish(d, os.path.join(root, "site", name, "downloads", "client"))
        manifests.append(os.path.join(d, "manifest.txt"))
    return manifests


def pair(label, exe, ref_cmd, target):
    def empty():
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)

    times = {"exe": [], "ref": []}
    cmds = {"exe": lambda: r.update_cmd(exe, target), "ref": ref_cmd}
    for round_ in range(r.RUNS):
        order = ("exe", "ref") if round_ % 2 == 0 else ("ref", "exe")
        for who in order:
            empty()
            times[who].append(r.timed(cmds[who]()))
    shutil.rmtree(target, ignore_errors=True)
    med = {k: statistics.median(v) for k, v in times.items()}
    print("  %s" % label, flush=True)
    for who, name in (("exe", "revevuveduvo.exe -update (Wine)"), ("ref", "vorn-winhttp-ref (Wine)")):
        print("    %-34s %7.2f s  (median; runs: %s)" % (name, med[who], ", ".join("%.2f" % x for x in times[who])),
              flush=True)
    ratio = med["exe"] / med["ref"]
    print("    ratio .exe / reference: %.2fx (target <= %.1fx)" % (ratio, TARGET), flush=True)
    return ratio


def run(small):
    print("the .exe under Wine against the plainest WinHTTP client, from nginx on loopback", flush=True)
    root = os.path.join(r.OUT, "winhttp")
    os.makedirs(root, exist_ok=True)
    manifests = make_sets(root, small)
    ng = r.Nginx(os.path.join(root, "site"), name="nginx-winhttp")
    try:
        target = os.path.join(root, "target")
        for name, manifest in zip(("set", "big"), manifests):
            url = "http://127.0.0.1:%d/%s" % (ng.port, name)
            exe = r.launcher_dir(url, r.WINE_EXE, name="winhttp-" + name)
            with open(manifest) as f:
                lines = f.read().splitlines()
            total = sum(int(l.split("\t")[2]) for l in lines)
            ref_cmd = ["wine", REF, str(ng.port), "/%s/downloads/client" % name, r.win_path(manifest),
                       r.win_path(target)]
            pair("%d file(s), %.0f MiB" % (len(lines), total / r.MiB), exe, lambda: ref_cmd, target)
    finally:
        ng.stop()
        shutil.rmtree(root, ignore_errors=True)
