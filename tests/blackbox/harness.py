"""Shared helpers for black-box tests: run the finished programs the way a
player or an operator does, in a fresh temporary folder, and talk to them only
over loopback.

Environment (set by CTest, defaults for running by hand from the repo):
  VORN_PLATFORM  "linux" (the native launcher) or "windows" (the .exe under Wine)
  VORN_DIST      the dist folder (default: <repo>/dist)
"""
import http.server
import os
import shutil
import socket
import subprocess
import tempfile
import unittest
import urllib.request

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PLATFORM = os.environ.get("VORN_PLATFORM", "linux")
DIST = os.environ.get("VORN_DIST", os.path.join(REPO, "dist"))
ARTIFACTS = os.path.join(REPO, "test-artifacts")

LAUNCHER_NAME = "revevuveduvo.exe" if PLATFORM == "windows" else "revevuveduvo"
# The program the launcher starts; a folder without it is no client folder.
CLIENT_PROGRAM = "Vorn.bin"
# The launcher's log beside launcher.ini, which every run appends to: tests
# that compare a folder before and after a run leave it out.
LOG_NAMES = ("revevuveduvo.log", "revevuveduvo.log.1")
# The launcher's record of what it installed in a client folder.
STATE_FILE = "revevuveduvo.state"
# The build folder of the platform under test (its testkey/ and bin/ programs).
BUILD = os.environ.get("VORN_BUILD", os.path.join(REPO, "build", PLATFORM))
# How the launcher starts its error lines.
PREFIX = "revevuveduvo: "
# Ends the error of a file whose bytes were still not the listed ones when
# asked for past every cache on the way.
STALE = " (the site or a cache in front of it serves other bytes than the manifest lists)"


def wine_env(extra=None):
    """The environment for Wine runs: the project's own prefix, no debug
    output, no Mono or Gecko prompts, and never WINEPATH."""
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(REPO, "build", "wineprefix"))
    env["WINEDEBUG"] = "-all"
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    env.pop("WINEPATH", None)
    if extra:
        env.update(extra)
    return env


def keep_wineserver():
    """Starts (or keeps) a persistent wineserver and Wine's services for the
    prefix, writing nowhere: a fresh server costs seconds per run, and services
    started by a test's own Wine process would inherit its output pipes and
    keep them open after it ends."""
    if PLATFORM == "windows":
        quiet = dict(env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, check=False)
        subprocess.run(["wineserver", "-p", "900"], **quiet)
        subprocess.run(["wine", "cmd", "/c", "exit"], timeout=120, **quiet)


keep_wineserver()


def wineserver_pid():
    """The process id of the Wine server of the prefix the tests use, None
    when none runs (or natively). A Wine program whose server goes away or
    fails to start ends at once with exit code 0 or 1 and not a word, so a
    run that says nothing is checked against this before and after it. The
    server works in its own folder, named after the prefix's device and
    inode."""
    if PLATFORM != "windows":
        return None
    try:
        st = os.stat(wine_env()["WINEPREFIX"])
    except OSError:
        return None
    folder = "/server-%x-%x" % (st.st_dev, st.st_ino)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if not os.readlink("/proc/%s/cwd" % pid).endswith(folder):
                continue
            with open("/proc/%s/comm" % pid) as f:
                if f.read().startswith("wineserver"):
                    return int(pid)
        except OSError:
            continue
    return None


def make_wineprefix(env):
    """Makes the prefix env["WINEPREFIX"] unless it is already there."""
    prefix = env["WINEPREFIX"]
    if os.path.exists(os.path.join(prefix, "system.reg")):
        return
    os.makedirs(prefix, exist_ok=True)
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run(["wineboot", "-i"], **quiet)
    # As scripts/wine-env.sh does: the new prefix is whole only once its server has ended.
    subprocess.run(["wineserver", "-w"], **quiet)


def launcher_build():
    """Path of the launcher program of the platform under test, in dist."""
    return os.path.join(DIST, PLATFORM, LAUNCHER_NAME)


class HTTPHandler(http.server.BaseHTTPRequestHandler):
    """The base of the tests' own HTTP sites. It writes headers and body in two
    sends, so with Nagle's algorithm each small answer waited for the
    launcher's delayed ACK: 40 ms a request, 20 s for a chunked update."""

    def setup(self):
        super().setup()
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass  # a test reads what it needs from its own records, not the site's log


def tool(name):
    """A native tool (vorn-devserver, vorn-manifest, ...) from dist/linux."""
    return os.path.join(DIST, "linux", name)


def windows_tool(name):
    """A Windows build of a tool (for example the client stub) from dist/windows."""
    return os.path.join(DIST, "windows", name)


def _xxh64_in(folder):
    """The XXH64 of the one file in `folder`, through vorn-manifest, the tool
    operators publish with."""
    out = subprocess.run([tool("vorn-manifest"), "-q", folder], stdout=subprocess.PIPE, encoding="utf-8",
                         check=True).stdout
    return out.split("\t")[0]


def xxh64_of(data):
    """The XXH64 of `data` as hex."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "f"), "wb") as f:
            f.write(data)
        return _xxh64_in(d)


def xxh64_of_file(path):
    """The XXH64 of a file as hex, without copying it where a link will do."""
    with tempfile.TemporaryDirectory() as d:
        try:
            os.link(path, os.path.join(d, "f"))
        except OSError:
            shutil.copyfile(path, os.path.join(d, "f"))
        return _xxh64_in(d)


_P1, _P2, _M = 0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, (1 << 64) - 1


def _xxh64_lanes(data):
    """XXH64's four lanes (seed 0) after the whole 32-byte stripes of `data`."""
    rotl = lambda x, r: ((x << r) | (x >> (64 - r))) & _M
    v = [(_P1 + _P2) & _M, _P2, 0, -_P1 & _M]
    for at in range(0, len(data) - len(data) % 32, 32):
        for i in range(4):
            lane = int.from_bytes(data[at + 8 * i:at + 8 * i + 8], "little")
            v[i] = rotl((v[i] + lane * _P2) & _M, 31) * _P1 & _M
    return v


def forge_xxh64(original, prefix):
    """Bytes as long as `original`, with its XXH64, that begin with `prefix`:
    each lane round of XXH64 (rotl(acc + word * P2, 31) * P1) is a bijection
    of its word, so one 32-byte block after the (zero-padded) prefix brings
    the lanes back onto the original's state, and the original's tail does
    the rest. What XXH64 alone is worth against a site that picks the bytes."""
    head = prefix + b"\0" * (-len(prefix) % 32)
    assert len(original) >= len(head) + 32, "the original is too short for this prefix"
    want, have = _xxh64_lanes(original[:len(head) + 32]), _xxh64_lanes(head)
    rotr = lambda x, r: ((x >> r) | (x << (64 - r))) & _M
    inv = lambda x: pow(x, -1, 1 << 64)
    block = b"".join(((rotr(w * inv(_P1) & _M, 31) - h) * inv(_P2) & _M).to_bytes(8, "little")
                     for w, h in zip(want, have))
    return head + block + original[len(head) + 32:]


def stop_process(proc, timeout=10):
    """Ends `proc` if it still runs: asked first, killed after `timeout` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_nginx(test, root, server_extra=""):
    """Debian's nginx serving `root` on a free loopback port until `test`
    ends, its access log in root/access.log; `server_extra` goes into its
    server block. Returns the port; skips `test` when nginx is not installed."""
    import shutil as _shutil
    import time
    nginx = _shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if not nginx:
        test.skipTest("nginx is not installed (scripts/deps.sh test installs nginx-light)")
    port = free_port()
    conf = os.path.join(root, "nginx.conf")
    tmp = os.path.join(root, "tmp")
    os.makedirs(tmp, exist_ok=True)
    with open(conf, "w") as f:
        f.write("daemon off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
                "events { worker_connections 64; }\n"
                "http { access_log %s/access.log; default_type application/octet-stream;\n"
                "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s; uwsgi_temp_path %s;\n"
                "  scgi_temp_path %s;\n"
                "  server { listen 127.0.0.1:%d; root %s; %s } }\n"
                % ((root,) * 3 + (tmp,) * 5 + (port, root, server_extra)))
    proc = subprocess.Popen([nginx, "-c", conf, "-p", root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(stop_process, proc)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    return port


class TestSite:
    """The native vorn-testsite on a free loopback port (`args`: its options)."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([tool("vorn-testsite")] + list(args), stdout=subprocess.PIPE, encoding="utf-8")
        self.url = self.proc.stdout.readline().split()[-1]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


# DLLs Windows always loads from System32 (the KnownDLLs, plus ntdll): the only
# static imports an .exe of ours may have.
KNOWN_DLLS = frozenset({
    "advapi32", "clbcatq", "combase", "comdlg32", "coml2", "gdi32", "gdiplus", "imagehlp", "imm32", "kernel32",
    "msctf", "msvcrt", "normaliz", "nsi", "ntdll", "ole32", "oleaut32", "psapi", "rpcrt4", "sechost", "setupapi",
    "shcore", "shell32", "shlwapi", "user32", "wldap32", "ws2_32"})


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ini_text(url=None, auth_port=None, server=True):
    """The bytes of a test's launcher.ini: edition 3569, with `server` the game
    server on loopback (and its launcher port when `auth_port` is given), and
    the update site `url` (None leaves nothing after "URL =")."""
    text = "[Game]\nVersion = 3569\n"
    if server:
        text += "[Server]\nHost = 127.0.0.1\n"
        if auth_port is not None:
            text += "AuthPort = %d\n" % auth_port
    text += "[Update]\nURL =\n" if url is None else "[Update]\nURL = %s\n" % url
    return text.encode()


def leftovers(root, suffixes=(".part", ".tmp"), skip=("DefaultSet.tmp",)):
    """Sorted "/" relative paths of the files below `root` that end in one of
    `suffixes` (what an interrupted download or save leaves), but for names in
    `skip`: the hand-off file is the launcher's own, not a leftover."""
    out = []
    for d, _, files in os.walk(root):
        for f in files:
            if f.endswith(suffixes) and f not in skip:
                out.append(os.path.relpath(os.path.join(d, f), root).replace(os.sep, "/"))
    return sorted(out)


# The launcher's folder of partial downloads, in the client folder (and in
# the launcher's folder for its own program).
PARTIAL_DIR = "_partial"


def partial(rel):
    """Where the launcher keeps the partial download of the listed "/" path
    `rel` (clean, as tests write them): "_partial/<XXH64 of the path>.part",
    the letter case folded where file names ignore it; its label is the same
    path with ".info" added."""
    key = rel.lower() if PLATFORM == "windows" else rel
    return "%s/%s.part" % (PARTIAL_DIR, xxh64_of(key.encode()))


def without_launcher_warning(stderr):
    """Standard error without the one warning line of the launcher's own
    update: a site that cannot be reached warns once about the launcher
    manifest, then fails the client update."""
    lines = stderr.splitlines(keepends=True)
    if lines and lines[0].startswith("revevuveduvo: launcher update: "):
        lines = lines[1:]
    return "".join(lines)


def read_only(path):
    """Whether Windows programs under Wine see the file read-only. Wine keeps
    the attribute in the file's Unix write bits: GetFileAttributesW reports it
    when none of them is set, `attrib +r` (SetFileAttributesW) clears them all
    and taking the attribute away sets the owner's again. Read here rather than
    through `wine cmd /c attrib`, which once printed nothing while other Wine
    tests ran."""
    return not os.stat(path).st_mode & 0o222


def set_read_only(path):
    """Gives the file the read-only attribute as `attrib +r` does under Wine."""
    os.chmod(path, os.stat(path).st_mode & ~0o222)


def run_report(code, stdout, stderr, log, servers=None):
    """A run of the launcher told in full, for the message of a failed test:
    the folder and its log are gone once the test ends. `servers`: the Wine
    server's process id before and after the run (wineserver_pid)."""
    text = "exit code %s\n-- standard output:\n%s\n-- standard error:\n%s\n-- its lines of %s:\n%s" % (
        code, stdout, stderr, LOG_NAMES[0], log or "(none: the launcher did not start, or wrote nothing there)")
    if servers and PLATFORM == "windows":
        before, after = servers
        text += "\n-- Wine's server: %s" % ("process %s throughout" % before if before == after and before else
                                             "process %s before the run, %s after it" % (before, after))
    return text


def command(exe, args):
    """The argument list that runs `exe` (a Windows .exe goes through wine)."""
    if exe.lower().endswith(".exe"):
        return ["wine", exe] + list(args)
    return [exe] + list(args)


# What stands in for the game client in a test's client folder: the launcher
# updates and hands off only to a folder that holds the client program (or
# nothing but its own files).
CLIENT_PLACEHOLDER = b"the game client\n"


class ClientFolder:
    """A fresh temporary client folder holding a copy of the launcher and,
    with it, a stand-in client program (Vorn.bin), as a player's folder does.
    Without the launcher it is an empty folder (a site's, say)."""

    def __init__(self, launcher=True):
        self.path = tempfile.mkdtemp(prefix="vorn-bb-")
        self.exe = os.path.join(self.path, LAUNCHER_NAME)
        if launcher:
            shutil.copy2(launcher_build(), self.exe)
            with open(os.path.join(self.path, CLIENT_PROGRAM), "wb") as f:
                f.write(CLIENT_PLACEHOLDER)

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def write(self, rel, data, mode="wb"):
        p = self.file(*rel.split("/"))
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, mode) as f:
            f.write(data)
        return p

    def read(self, rel):
        with open(self.file(*rel.split("/")), "rb") as f:
            return f.read()

    def run(self, args, timeout=60, env=None, stdin=None, input=None):
        """Runs the launcher in this folder; returns CompletedProcess with
        text stdout/stderr (UTF-8, undecodable bytes replaced). `input` (text)
        goes to its standard input through a pipe."""
        full_env = wine_env(env) if PLATFORM == "windows" else dict(os.environ, **(env or {}))
        feed = dict(input=input) if input is not None else dict(stdin=stdin if stdin is not None else subprocess.DEVNULL)
        return subprocess.run(command(self.exe, args), cwd=self.path, env=full_env, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8", errors="replace",
                              **feed)

    def popen(self, args, env=None, **kw):
        full_env = wine_env(env) if PLATFORM == "windows" else dict(os.environ, **(env or {}))
        return subprocess.Popen(command(self.exe, args), cwd=self.path, env=full_env, **kw)

    def log_size(self):
        """How long the launcher's log is now (0 when there is none yet)."""
        try:
            return os.path.getsize(self.file(LOG_NAMES[0]))
        except FileNotFoundError:
            return 0

    def log_since(self, size):
        """What the launcher's log gained after it was `size` bytes long (all
        of it when it rotated in between)."""
        try:
            with open(self.file(LOG_NAMES[0]), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return ""
        return (data[size:] if len(data) >= size else data).decode("utf-8", "replace")

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


class LauncherTest(unittest.TestCase):
    """Base class: self.folder is a fresh client folder with the launcher."""

    def setUp(self):
        self.folder = ClientFolder()
        self.addCleanup(self.folder.cleanup)

    def run_launcher(self, *args, **kw):
        return self.folder.run(list(args), **kw)


class ForwardProxy:
    """A forward HTTP proxy on a free loopback port, as a school or office
    network runs one: plain requests in absolute form, and CONNECT tunnels for
    https. It alone knows the names in `hosts` ({name: loopback port}), so a
    client that goes around it cannot reach them. Every request it is asked
    is kept in `log` ("GET http://name:port/path", "CONNECT name:port"); with
    `refuse` it answers each with 403 instead."""

    def __init__(self, hosts, refuse=False):
        import threading
        self.hosts = dict(hosts)
        self.refuse = refuse
        self.log = []
        self._lock = threading.Lock()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(64)
        self.port = self._listener.getsockname()[1]
        self.address = "127.0.0.1:%d" % self.port
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self._listener.close()

    def requests(self):
        with self._lock:
            return list(self.log)

    def _accept(self):
        import threading
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _upstream(self, authority, default_port):
        host, _, port = authority.rpartition(":") if ":" in authority else (authority, "", str(default_port))
        if host not in self.hosts or int(port) != self.hosts[host]:
            return None
        return socket.create_connection(("127.0.0.1", self.hosts[host]), timeout=30)

    def _serve(self, conn):
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                head += chunk
            head, _, rest = head.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, target, version = lines[0].split(" ", 2)
            with self._lock:
                self.log.append("%s %s" % (method, target))
            if self.refuse:
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            if method == "CONNECT":
                up = self._upstream(target, 443)
                if up is None:
                    conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                up.sendall(rest)
            else:
                if not target.startswith("http://"):
                    conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                authority, slash, path = target[len("http://"):].partition("/")
                up = self._upstream(authority, 80)
                if up is None:
                    conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    return
                # One request per connection: every request passes through here and is logged.
                headers = [l for l in lines[1:] if not l.lower().startswith(("connection:", "proxy-connection:"))]
                request = "\r\n".join(["%s /%s %s" % (method, path, version)] + headers + ["Connection: close", "", ""])
                up.sendall(request.encode("latin-1") + rest)
            self._pipe(conn, up)

    @staticmethod
    def _pipe(a, b):
        import threading

        def copy(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            for s in (dst,):
                try:
                    s.shutdown(socket.SHUT_WR)
                except OSError:
                    pass

        with b:
            t = threading.Thread(target=copy, args=(b, a), daemon=True)
            t.start()
            copy(a, b)
            t.join(60)


class SiteTest(LauncherTest):
    """A launcher test against one vorn-testsite for the whole class, which
    counts the requests of each path: each test takes names of its own."""

    @classmethod
    def setUpClass(cls):
        cls.site = TestSite()
        cls.serial = 0

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def unique(self, name):
        """A file name the site has not seen: it counts requests per path."""
        type(self).serial += 1
        return "%s-%d-%d" % (name, os.getpid(), self.serial)

    def sent(self, name):
        with urllib.request.urlopen("%s/sent/%s" % (self.site.url, name), timeout=30) as r:
            return int(r.read())
