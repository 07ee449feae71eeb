"""Every command shown in README.md and in every .md file under docs/ (its
subfolders too) runs as written, so a documented command cannot rot; and every
relative link and image of those files leads to a file, and a "#" link to a
heading, that is there, with every page under docs/ linked from the README.

The rules for whoever writes the docs:

- Commands go in ```sh blocks, one per line ("\\" at the end joins the next
  line, "# ..." is a comment). Output, file contents and syntax lines go in
  ```text blocks. Unlabelled or indented code blocks are refused.
- Each ```sh block runs on its own, top to bottom, with bash, in a fresh folder
  that is also its HOME, on the native (Linux) build, and each command must
  end with exit code 0.
- The folder holds the launcher as `revevuveduvo` and as `revevuveduvo.exe`
  (both the native launcher), the client stub as `Vorn.bin`, a launcher.ini
  pointing at the standard dev server (Host 127.0.0.1, launcher port 27801,
  URL http://127.0.0.1:8080), an operator's client folder `client/`, and the
  programs under `dist/linux/` (on PATH too, for the bare tool names; the
  launcher there has the same launcher.ini).
- HOME holds the signing key pair `~/vorn-keys/` that
  `vorn-manifest --keygen ~/vorn-keys` makes, unless the block makes it itself.
- The standard dev server runs on its default ports unless the block starts a
  vorn-devserver of its own: accounts you@example.com and player@vorn.example,
  password hunter2 (also in $VORN_PASSWORD), and a published client.
- A command that starts vorn-devserver or vorn-testsite, or ends in "&", keeps
  running until the block ends; the next command starts once it has printed
  "listening on".
- Each block runs in a network namespace of its own: loopback only, so the
  documented fixed ports are free and nothing leaves the machine.
- `scripts/build.sh linux|windows --key FILE` (the keyed build) runs for real,
  in the repository's build folders (only the keyed launcher is built, into
  the repository's dist/keyed/, which the block's dist/keyed/ leads to).
- What cannot run here is in SKIP below, with its reason; keep it short (an
  entry that no command needs any more fails the test).
"""
import fcntl
import glob
import json
import os
import queue
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness

README = os.path.join(harness.REPO, "README.md")
DOCS = [README] + sorted(glob.glob(os.path.join(harness.REPO, "docs", "**", "*.md"), recursive=True))

# Commands whose start (after any VAR=value) matches a pattern here are not run.
SKIP = [
    (r"scripts/(?!build\.sh (linux|windows) --key )",
     "the project's scripts: packages, builds, the whole test run, the demos (minutes each)"),
    (r"bench/", "the benchmark: minutes, and packages of its own"),
    (r"fuzz/", "fuzzing: scripts/test.sh runs the quick form"),
    (r"tools/artgen/regen\.sh", "rewrites the art in the repository"),
    (r"(cd tests/blackbox|ninja|ctest|cmake|build/|python3 -m unittest)", "builds or runs the test suites"),
    (r".*\bwine\b", "the Windows build under Wine, by hand"),
    (r".*\b[A-Z]:\\", "a Windows path"),
]

SERVERS = ("vorn-devserver", "vorn-testsite")
# A keyed build compiles one file and links it when the build folder is
# there, but configures and builds the launcher from scratch when it is not.
BUILD_TIMEOUT = 1200

STANDARD_INI = (b"[Game]\nVersion = 3569\n[Server]\nHost = 127.0.0.1\n[Client]\nClientBinary = Vorn.bin\n"
                b"[Update]\nURL = http://127.0.0.1:8080\n")
ACCOUNTS = "you@example.com\thunter2\t4242\tYou\nplayer@vorn.example\thunter2\t4242\tPlayer One\n"


def code_blocks(path):
    """The fenced blocks of a Markdown file as (line, language, lines), and
    the lines that break the rules (unlabelled fence, indented code)."""
    blocks, problems = [], []
    fence = None
    prev_blank = True
    in_indented = False
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for n, line in enumerate(text.split("\n"), 1):
        m = re.match(r"^(\s*)(```+|~~~+)\s*(\S*)", line)
        if fence is not None:
            if m and m.group(2).startswith(fence[0]) and not m.group(3):
                blocks.append((fence[1], fence[2], fence[3]))
                fence = None
                prev_blank, in_indented = False, False
            else:
                fence[3].append(line[len(fence[4]):] if line.startswith(fence[4]) else line.lstrip())
            continue
        if m:
            fence = (m.group(2), n, m.group(3), [], m.group(1))
            if not m.group(3):
                problems.append("%s:%d: a code block without a language (sh or text)" % (path, n))
            continue
        indented = bool(re.match(r"^( {4,}|\t)\S", line))
        if indented and (prev_blank or in_indented):
            problems.append("%s:%d: an indented code block (use ```sh or ```text)" % (path, n))
            in_indented = True
        elif line.strip():
            in_indented = False
        prev_blank = not line.strip()
    return blocks, problems


def prose_lines(path):
    """The lines of a Markdown file outside its fenced blocks, as (line, text)."""
    blocks, _ = code_blocks(path)
    fenced = set()
    for start, _, lines in blocks:
        fenced.update(range(start, start + len(lines) + 2))
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for n, line in enumerate(text.split("\n"), 1):
        if n not in fenced:
            yield n, line


def anchors(path):
    """The "#" names of a Markdown file's headings, as GitHub makes them."""
    seen, out = {}, set()
    for _, line in prose_lines(path):
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        name = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
        n = seen.get(name, 0)
        seen[name] = n + 1
        out.add(name if n == 0 else "%s-%d" % (name, n))
    return out


def links(path):
    """The link and image targets of a Markdown file's prose, as (line, target)."""
    for n, line in prose_lines(path):
        line = re.sub(r"`+[^`]*`+", "", line)  # code spans show text, not links
        for m in re.finditer(r"\]\(([^)\s]+)\)|<img\s[^>]*\bsrc=\"([^\"]+)\"", line):
            yield n, m.group(1) or m.group(2)


def commands(lines):
    """The commands of a ```sh block: continuation lines joined, comment
    lines and blank lines dropped."""
    out, pending = [], ""
    for line in lines:
        line = pending + line
        if line.endswith("\\"):
            pending = line[:-1] + " "
            continue
        pending = ""
        if line.strip() and not line.strip().startswith("#"):
            out.append(line.strip())
    return out


def bare(cmd):
    """The command without the variable assignments before its program."""
    return re.sub(r"^([A-Za-z_][A-Za-z0-9_]*=\S*\s+)*", "", cmd)


def skip_reason(cmd):
    for pattern, reason in SKIP:
        if re.match(pattern, bare(cmd)):
            return reason
    return None


def program(cmd):
    """The name of the program a command starts."""
    words = bare(cmd).split()
    return os.path.basename(words[0]) if words else ""


def background(cmd):
    """The command without its "&" when it keeps running; None otherwise."""
    m = re.match(r"^(.*[^&])&\s*(#.*)?$", cmd)
    if m:
        return m.group(1).strip()
    return cmd if program(cmd) in SERVERS else None


def link(src, dst):
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    try:
        os.link(src, dst)  # the launcher finds launcher.ini beside the name it was started by
    except OSError:
        shutil.copy2(src, dst)


def make_folder(root):
    linux = os.path.join(harness.DIST, "linux")
    for name in os.listdir(linux):
        if name != "launcher.ini":
            link(os.path.join(linux, name), os.path.join(root, "dist", "linux", name))
    launcher = os.path.join(linux, "revevuveduvo")
    link(launcher, os.path.join(root, "revevuveduvo"))
    link(launcher, os.path.join(root, "revevuveduvo.exe"))
    link(os.path.join(linux, "vorn-client-stub"), os.path.join(root, "Vorn.bin"))
    # The launcher updates only a client folder: the one beside dist/linux's launcher holds a client too.
    link(os.path.join(linux, "vorn-client-stub"), os.path.join(root, "dist", "linux", "Vorn.bin"))
    for ini in ("launcher.ini", "dist/linux/launcher.ini"):
        with open(os.path.join(root, ini), "wb") as f:
            f.write(STANDARD_INI)
    for rel, data in (("client/Vorn.bin", b"the game\n"), ("client/Data/a.dat", b"\0\1\2" * 100)):
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
    # The keyed build runs in the repository; the block sees its script and its output.
    keyed = os.path.join(harness.REPO, "dist", "keyed")
    os.makedirs(keyed, exist_ok=True)
    os.makedirs(os.path.join(root, "scripts"))
    os.symlink(os.path.join(harness.REPO, "scripts", "build.sh"), os.path.join(root, "scripts", "build.sh"))
    os.symlink(keyed, os.path.join(root, "dist", "keyed"))
    server = os.path.join(root, ".standard-server")
    os.makedirs(os.path.join(server, "client", "Data"))
    with open(os.path.join(server, "accounts.txt"), "w") as f:
        f.write(ACCOUNTS)
    for rel, data in (("notes.txt", b"patch notes\n"), ("Data/map.dat", b"map" * 1000)):
        with open(os.path.join(server, "client", rel), "wb") as f:
            f.write(data)
    return server


# ---- inside the network namespace ----

def loopback_up():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ifreq = struct.pack("16sH", b"lo", 0)
    flags = struct.unpack("16sH", fcntl.ioctl(sock, 0x8913, ifreq)[:18])[1]  # SIOCGIFFLAGS
    fcntl.ioctl(sock, 0x8914, struct.pack("16sH", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
    sock.close()


class Server:
    def __init__(self, cmd, cwd, env):
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["bash", "-c", "exec " + cmd], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self.log, encoding="utf-8", errors="replace")
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def wait_listening(self):
        """True once a "listening on" line came (and the next, if one comes at once)."""
        out, seen = "", False
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.3 if seen else deadline - time.monotonic())
            except queue.Empty:
                break
            if line is None:
                break
            out += line
            seen = seen or "listening on" in line
        self.output = out
        return seen

    def stop(self):
        harness.stop_process(self.proc)
        self.log.seek(0)
        return self.output + self.log.read().decode("utf-8", "replace")


def run_block(job):
    loopback_up()
    # HOME is the block's folder: "~/..." in a command never reaches the real one.
    env = dict(os.environ, VORN_PASSWORD="hunter2", HOME=job["cwd"],
               PATH=os.pathsep.join([job["cwd"], os.path.join(job["cwd"], "dist", "linux"),
                                     os.environ.get("PATH", "")]))
    servers, results = [], []
    if not any("--keygen" in c for c in job["commands"]):
        subprocess.run([os.path.join(job["cwd"], "dist", "linux", "vorn-manifest"), "--keygen",
                        os.path.join(job["cwd"], "vorn-keys")], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
    try:
        if not any(program(c) == "vorn-devserver" for c in job["commands"]):
            standard = Server(shlex.join([os.path.join(job["cwd"], "dist", "linux", "vorn-devserver"),
                                          job["server"]]), job["cwd"], env)
            servers.append(standard)
            if not standard.wait_listening():
                return [{"cmd": "(the standard dev server)", "code": -1, "output": standard.stop()}]
        for cmd in job["commands"]:
            bg = background(cmd)
            if bg is not None:
                server = Server(bg, job["cwd"], env)
                servers.append(server)
                ok = server.wait_listening() and server.proc.poll() is None
                results.append({"cmd": cmd, "code": 0 if ok else -1, "output": "" if ok else server.stop()})
                continue
            try:
                r = subprocess.run(["bash", "-o", "pipefail", "-c", cmd], cwd=job["cwd"], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   timeout=BUILD_TIMEOUT if program(cmd) == "build.sh" else 60)
                results.append({"cmd": cmd, "code": r.returncode,
                                "output": r.stdout.decode("utf-8", "replace")[-3000:]})
            except subprocess.TimeoutExpired:
                results.append({"cmd": cmd, "code": -1, "output": "still running after its time limit"})
    finally:
        for s in servers:
            if s.proc.poll() is None:
                s.stop()
    return results


# ---- the test ----

def setUpModule():
    if harness.PLATFORM != "linux":
        raise unittest.SkipTest("the documented commands run on the native build (the .exe takes the same flags)")
    for name in ("revevuveduvo", "vorn-devserver", "vorn-client-stub"):
        if not os.path.exists(harness.tool(name)):
            raise unittest.SkipTest("not built: " + harness.tool(name))
    if subprocess.run(["unshare", "-rn", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        raise unittest.SkipTest("needs a network namespace (unshare -rn) for a private loopback")


class DocsTest(unittest.TestCase):

    def test_code_blocks_are_labelled(self):
        problems = []
        for path in DOCS:
            problems += code_blocks(path)[1]
        self.assertEqual(problems, [])

    def test_links_lead_somewhere(self):
        """A relative link names a file that is there and, after "#", one of its
        headings; a page nobody links is a page nobody finds."""
        problems, linked = [], set()
        for path in DOCS:
            for line, target in links(path):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # a web address
                where = "%s:%d: %s" % (os.path.relpath(path, harness.REPO), line, target)
                file, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
                if not os.path.exists(dest):
                    problems.append(where + ": no such file")
                    continue
                if path == README:
                    linked.add(dest)
                if anchor and (not dest.endswith(".md") or anchor not in anchors(dest)):
                    problems.append(where + ": no such heading")
        self.assertEqual(problems, [])
        self.assertEqual([os.path.relpath(p, harness.REPO) for p in DOCS[1:] if p not in linked], [],
                         "pages the README does not link")

    def test_documented_commands_run(self):
        used = set()
        ran = 0
        for path in DOCS:
            for line, lang, lines in code_blocks(path)[0]:
                if lang != "sh":
                    continue
                cmds = []
                for cmd in commands(lines):
                    reason = skip_reason(cmd)
                    if reason:
                        used.add(reason)
                    else:
                        cmds.append(cmd)
                if not cmds:
                    continue
                where = "%s:%d" % (os.path.relpath(path, harness.REPO), line)
                with self.subTest(where):
                    results = self.run_in_namespace(cmds)
                    for r in results:
                        self.assertEqual(r["code"], 0, "%s: %s\n%s" % (where, r["cmd"], r["output"]))
                    self.assertEqual(len(results), len(cmds), results)
                    ran += len(results)
        self.assertEqual(sorted(set(reason for _, reason in SKIP) - used), [], "skip rules no command needs")
        self.assertGreater(ran, 10)

    def run_in_namespace(self, cmds):
        root = tempfile.mkdtemp(prefix="vorn-docs-")
        self.addCleanup(shutil.rmtree, root, True)
        server = make_folder(root)
        job = os.path.join(root, ".job.json")
        with open(job, "w") as f:
            json.dump({"cwd": root, "server": server, "commands": cmds}, f)
        r = subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__), "--block", job],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8",
                           timeout=300 + BUILD_TIMEOUT * sum(program(c) == "build.sh" for c in cmds))
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--block"]:
        with open(sys.argv[2]) as f:
            print(json.dumps(run_block(json.load(f))))
    else:
        unittest.main()
