"""Driver of bench/run.sh: makes the data, starts nginx on loopback, times
each contender a few times (best of N, page cache warm for hashing) and
prints the ratios."""
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# The black-box tests' helpers: importing them starts nothing unless VORN_PLATFORM is windows.
sys.path.insert(0, os.path.join(REPO, "tests", "blackbox"))
from harness import CLIENT_PROGRAM, TestSite, free_port, ini_text, wine_env  # noqa: E402

OUT = os.path.join(REPO, "bench", "out")
LAUNCHER = os.path.join(REPO, "dist", "linux", "revevuveduvo")
MANIFEST = os.path.join(REPO, "dist", "linux", "vorn-manifest")
SMALL = "--small" in sys.argv
WINE = "--wine" in sys.argv
# Only the .exe against the reference WinHTTP client (the first part of a --wine run).
WINHTTP = "--winhttp" in sys.argv
WINE_EXE = os.path.join(REPO, "dist", "windows", "revevuveduvo.exe")
RUNS = 3

MiB = 1 << 20


def write_random(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 4 * MiB)
            f.write(os.urandom(n))
            left -= n


def win_path(path):
    return "Z:" + path.replace("/", "\\")


def update_cmd(exe, client):
    if exe.endswith(".exe"):
        return ["wine", exe, "-update", "-client", win_path(client)]
    return [exe, "-update", "-client", client]


def timed(cmd, **kw):
    start = time.monotonic()
    env = wine_env() if cmd[0] == "wine" else None
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, **kw)
    return time.monotonic() - start


def best(label, make_cmd, prepare=None):
    times = []
    for _ in range(RUNS):
        if prepare:
            prepare()
        times.append(timed(make_cmd()))
    t = min(times)
    print("  %-34s %7.2f s  (runs: %s)" % (label, t, ", ".join("%.2f" % x for x in times)), flush=True)
    return t


class Nginx:
    """nginx serving `root` on a loopback port; with `access_log`, one line per
    request with the bytes it sent (headers included) goes to that file."""

    def __init__(self, root, access_log=None, rate=None, name="nginx"):
        self.port = free_port()
        prefix = os.path.join(OUT, name)
        os.makedirs(prefix, exist_ok=True)
        conf = os.path.join(prefix, "nginx.conf")
        log = ("log_format sent '$bytes_sent $status $request'; access_log %s sent;" % access_log if access_log
               else "access_log off;")
        with open(conf, "w") as f:
            f.write("""
daemon off;
worker_processes 2;
user %s;
pid %s/nginx.pid;
error_log stderr warn;
events { worker_connections 1024; }
http {
  %s
  log_not_found off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path %s/tmp; proxy_temp_path %s/tmp; fastcgi_temp_path %s/tmp;
  uwsgi_temp_path %s/tmp; scgi_temp_path %s/tmp;
  server { listen 127.0.0.1:%d; root %s; %s }
}
""" % (os.environ.get("USER") or subprocess.run(["id", "-un"], stdout=subprocess.PIPE, encoding="utf-8").stdout.strip(),
       prefix, log, prefix, prefix, prefix, prefix, prefix, self.port, root,
       "limit_rate %s;" % rate if rate else ""))
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", prefix])
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("nginx did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def launcher_dir(url, program=LAUNCHER, name=None):
    d = os.path.join(OUT, "launcher-" + (name or os.path.basename(program)))
    os.makedirs(d, exist_ok=True)
    shutil.copy2(program, os.path.join(d, os.path.basename(program)))
    with open(os.path.join(d, "launcher.ini"), "wb") as f:
        f.write(ini_text(url, server=False))
    return os.path.join(d, os.path.basename(program))


def publish(client_dir, site_root):
    os.makedirs(os.path.dirname(site_root), exist_ok=True)
    if os.path.lexists(site_root):
        os.remove(site_root)
    os.symlink(client_dir, site_root)
    manifest = subprocess.run([MANIFEST, "-q", client_dir], stdout=subprocess.PIPE, check=True).stdout
    with open(os.path.join(client_dir, "manifest.txt"), "wb") as f:
        f.write(manifest)
    return manifest.decode().splitlines()


def hashing(exe, wine_exe, client):
    print("hashing a current client folder", flush=True)
    files = sorted(os.path.join(dp, f) for dp, _, fs in os.walk(client) for f in fs
                   if f not in ("manifest.txt", CLIENT_PROGRAM))
    total = sum(os.path.getsize(f) for f in files)
    print("  %d files, %.2f GiB, page cache warm" % (len(files), total / (1 << 30)), flush=True)
    subprocess.run(["cat"] + files, stdout=subprocess.DEVNULL, check=True)
    ours = best("revevuveduvo -update", lambda: update_cmd(exe, client))
    ref = best("xxhsum -H1", lambda: ["xxhsum", "-H1"] + files)
    print("  ratio -update / xxhsum: %.2fx (target <= 1.1x)" % (ours / ref), flush=True)
    if wine_exe:
        w = best("revevuveduvo.exe -update (Wine)", lambda: update_cmd(wine_exe, client))
        print("  ratio .exe under Wine / xxhsum: %.2fx" % (w / ref), flush=True)


def aria2_cmd(url, paths, listname, target):
    """Writes aria2c's input file for `paths` below `url` and returns its command line."""
    listfile = os.path.join(OUT, listname)
    with open(listfile, "w") as f:
        for p in paths:
            f.write("%s/downloads/client/%s\n  out=%s\n" % (url, p, p))
    return ["aria2c", "-j8", "-x1", "-i", listfile, "-d", target, "--allow-overwrite=true",
            "--auto-file-renaming=false", "--file-allocation=none", "--console-log-level=warn",
            "--summary-interval=0", "--download-result=hide", "-q"]


def paired(label_a, make_a, label_b, make_b, prepare):
    """Times two commands in turn (A B A B ...), so that both meet the same
    load of the machine; best of RUNS each."""
    times = ([], [])
    for _ in range(RUNS):
        for t, make in zip(times, (make_a, make_b)):
            prepare()
            t.append(timed(make()))
    for label, t in zip((label_a, label_b), times):
        print("  %-34s %7.2f s  (runs: %s)" % (label, min(t), ", ".join("%.2f" % x for x in t)), flush=True)
    return min(times[0]), min(times[1])


def xxh64_only(client_dir, site_root):
    """Publishes the files of `client_dir` at `site_root` under a manifest
    without the SHA-256 field, as lists were before it."""
    d = os.path.join(site_root, "downloads", "client")
    os.makedirs(d)
    for name in os.listdir(client_dir):
        if name != "manifest.txt":
            os.symlink(os.path.join(client_dir, name), os.path.join(d, name))
    with open(os.path.join(client_dir, "manifest.txt")) as f, open(os.path.join(d, "manifest.txt"), "w") as out:
        for line in f:
            out.write("\t".join(line.rstrip("\n").split("\t")[:3]) + "\n")


def downloading(exe, wine_exe, url, lines, plain_exe):
    print("downloading into an empty folder from nginx on loopback", flush=True)
    total = sum(int(l.split("\t")[2]) for l in lines)
    print("  %d files, %.0f MiB" % (len(lines), total / MiB), flush=True)
    target = os.path.join(OUT, "target")

    def empty():
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)

    paths = [l.split("\t")[1] for l in lines]
    aria = aria2_cmd(url, paths, "aria2.txt", target)
    curlcfg = os.path.join(OUT, "curl.txt")
    with open(curlcfg, "w") as f:
        for p in paths:
            f.write('url = "%s/downloads/client/%s"\noutput = "%s"\n' % (url, p, os.path.join(target, p)))

    # The same files with and without the SHA-256 in the manifest: what checking it costs.
    ours, plain = paired("revevuveduvo -update", lambda: update_cmd(exe, target),
                         "revevuveduvo -update, XXH64 only", lambda: update_cmd(plain_exe, target), empty)
    print("  ratio with SHA-256 / XXH64 only: %.2fx (target <= 1.1x)" % (ours / plain), flush=True)
    w = best("revevuveduvo.exe -update (Wine)", lambda: update_cmd(wine_exe, target), empty) if wine_exe else None
    a = best("aria2c -j8", lambda: aria, empty)
    c = best("curl --parallel --parallel-max 8",
             lambda: ["curl", "-s", "--no-progress-meter", "--fail", "--parallel", "--parallel-max", "8", "--create-dirs", "-K", curlcfg],
             empty)
    print("  ratio -update / faster of the two: %.2fx (target <= 0.8x)" % (ours / min(a, c)), flush=True)
    if w:
        print("  ratio .exe under Wine / faster of the two: %.2fx" % (w / min(a, c)), flush=True)

    empty()
    r = subprocess.run(["/usr/bin/time", "-v", exe, "-update", "-client", target], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, encoding="utf-8", check=True)
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))
    print("  peak memory of -update: %.1f MiB (target < 32 MiB)" % (rss / 1024), flush=True)


def paced_sha256(site):
    """The SHA-256 pair again from an nginx that paces each connection to
    125 Mbit/s, so at most 1 Gbit/s over the launcher's 8 download slots: on
    loopback the two processors set the pace, on a real network the transfer."""
    print("the same download from nginx paced to 125 Mbit/s per connection (1 Gbit/s over 8 slots)", flush=True)
    ng = Nginx(site, rate="16m", name="nginx-paced")
    try:
        url = "http://127.0.0.1:%d" % ng.port
        exe = launcher_dir(url, name="paced")
        plain_exe = launcher_dir(url + "/xxh64", name="paced-xxh64-only")
        target = os.path.join(OUT, "target")

        def empty():
            shutil.rmtree(target, ignore_errors=True)
            os.makedirs(target)

        ours, plain = paired("revevuveduvo -update", lambda: update_cmd(exe, target),
                             "revevuveduvo -update, XXH64 only", lambda: update_cmd(plain_exe, target), empty)
        print("  ratio with SHA-256 / XXH64 only: %.2fx (target <= 1.1x)" % (ours / plain), flush=True)
    finally:
        ng.stop()


def flaky(wine):
    """-update and aria2c -j8 against the same flaky vorn-testsite: 5 % of all
    transfers break off halfway (the site picks them at random)."""
    print("downloading from a flaky site (5 % of transfers break off halfway)", flush=True)
    site = TestSite()
    try:
        small, big, big_size = (200, 1, 16 * MiB) if SMALL else (2000, 3, 128 * MiB)
        url = "%s/gen/f.pct5-%d-%d-%d-%d" % (site.url, small, 64 * 1024, big, big_size)
        with urllib.request.urlopen(url + "/downloads/client/manifest.txt") as r:
            lines = r.read().decode().splitlines()
        listed = sum(int(l.split("\t")[2]) for l in lines)
        print("  %d files, %.0f MiB" % (len(lines), listed / MiB), flush=True)

        def sent():
            with urllib.request.urlopen(site.url + "/sent/*") as r:
                return int(r.read())

        target = os.path.join(OUT, "flaky-target")

        def empty():
            shutil.rmtree(target, ignore_errors=True)
            os.makedirs(target)

        def run(label, program):
            prog = launcher_dir(url, program)
            times, moved = [], []
            for _ in range(RUNS):
                empty()
                before = sent()
                cmd = update_cmd(prog, target)
                env = wine_env() if cmd[0] == "wine" else None
                start = time.monotonic()
                r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8", env=env)
                times.append(time.monotonic() - start)
                moved.append(sent() - before)
                if r.returncode != 0:
                    print("  %s did not complete in one run: %s" % (label, r.stderr.strip()), flush=True)
            print("  %-34s %7.2f s  (runs: %s; sent %.3fx the listed bytes at most)" % (
                label, min(times), ", ".join("%.2f" % x for x in times), max(moved) / listed), flush=True)
            return min(times)

        ours = run("revevuveduvo -update", LAUNCHER)
        w = run("revevuveduvo.exe -update (Wine)", WINE_EXE) if wine else None
        aria = aria2_cmd(url, [l.split("\t")[1] for l in lines], "aria2-flaky.txt", target)
        a = best("aria2c -j8", lambda: aria, empty)
        print("  ratio -update / aria2c: %.2fx (target <= 1.0x)" % (ours / a), flush=True)
        if w:
            print("  ratio .exe under Wine / aria2c: %.2fx" % (w / a), flush=True)
    finally:
        site.stop()


def main():
    if not shutil.which("nginx") or not shutil.which("aria2c") or not shutil.which("xxhsum"):
        raise SystemExit("bench: run scripts/deps.sh bench first")
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    if WINE or WINHTTP:
        import wine_pair
        try:
            wine_pair.run(SMALL)
        finally:
            if WINHTTP:
                shutil.rmtree(OUT, ignore_errors=True)
        if WINHTTP:
            return
    site = os.path.join(OUT, "site")
    ng = Nginx(site)
    try:
        url = "http://127.0.0.1:%d" % ng.port
        exe = launcher_dir(url)
        wine_exe = launcher_dir(url, WINE_EXE) if WINE else None

        # Hashing: a few hundred files of 2 GiB in all, every one current.
        client = os.path.join(OUT, "hash-client")
        count, size = (16, 4 * MiB) if SMALL else (256, 8 * MiB)
        for i in range(count):
            write_random(os.path.join(client, "Data", "pack%03d.dat" % i), size)
        publish(client, os.path.join(site, "downloads", "client"))
        # The launcher updates only a folder that holds the client program;
        # a stand-in, not listed, so only the published files are hashed.
        with open(os.path.join(client, CLIENT_PROGRAM), "wb") as f:
            f.write(b"client stand-in\n")
        hashing(exe, wine_exe, client)
        shutil.rmtree(client)

        # Downloading: ~2000 files of 64 KiB and a few large ones.
        source = os.path.join(OUT, "dl-source")
        small, big, big_size = (200, 1, 16 * MiB) if SMALL else (2000, 3, 128 * MiB)
        for i in range(small):
            write_random(os.path.join(source, "Data", "d%02d" % (i % 40), "f%04d.dat" % i), 64 * 1024)
        for i in range(big):
            write_random(os.path.join(source, "Big", "big%d.pak" % i), big_size)
        lines = publish(source, os.path.join(site, "downloads", "client"))
        xxh64_only(source, os.path.join(site, "xxh64"))
        plain_exe = launcher_dir(url + "/xxh64", name="xxh64-only")
        downloading(exe, wine_exe, url, lines, plain_exe)
        paced_sha256(site)
        shutil.rmtree(source)
        flaky(WINE)
    finally:
        ng.stop()
        shutil.rmtree(OUT, ignore_errors=True)


if __name__ == "__main__":
    main()
