"""Chunked updates of the real launcher (native, or the .exe under Wine): a
site published by vorn-manifest (client files and their chunk indexes) is
served by a small static server of the test's own that answers byte ranges
and counts what it sends, and that can be told to misbehave. A large file
whose older version is on disk is built from the old file and byte ranges of
the new one; every edit (start, middle, end, an insertion, a removal, a file
grown or shrunk) ends with the new bytes after far fewer bytes than the file.
A hostile index or a site that botches ranges makes the launcher fetch the
file whole, with one line saying why; a site without indexes updates exactly
as before. Natively, one run goes against Debian's nginx serving the
published folder."""
import hashlib
import http.server
import mmap
import os
import random
import re
import shutil
import socketserver
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import harness

MiB = 1 << 20
SIZE = 3 * MiB
NAME = "Data/big.pak"
SMALL = "small.dat"
WHOLE_LINE = "  Downloading %s whole: " % NAME
UNSHARED = "the old file shares no chunk with the new one"


def randbytes(n, seed):
    return random.Random(seed).randbytes(n)


def xxhsum(data, algo):
    """xxHash of `data` as its canonical hex (-H2: XXH3-128, -H3: XXH3-64)."""
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        out = subprocess.run(["xxhsum", "-H%d" % algo, f.name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             encoding="utf-8", check=True).stdout
    return out.split()[-1] if "=" in out else out.split()[0]


class Index:
    """A published index taken apart, to be changed and put together again
    with its group hashes and checksum right (xxhsum computes them)."""

    def __init__(self, head, table):
        self.fields = list(struct.unpack_from("<8sIIIIQQQ", head))
        self.sha = head[48:80]
        groups = self.fields[7]
        self.groups = [list(struct.unpack_from("<II", head, 80 + 24 * i)) for i in range(groups)]
        self.rows = [list(struct.unpack_from("<I16s", table, 20 * i)) for i in range(len(table) // 20)]

    def group_of(self, offset):
        """The group holding byte `offset` of the file, and its first chunk."""
        at, first = 0, 0
        for g, (chunks, size) in enumerate(self.groups):
            if offset < at + size:
                return g, first
            at, first = at + size, first + chunks
        raise ValueError(offset)

    def encode(self):
        table = b"".join(struct.pack("<I16s", n, h) for n, h in self.rows)
        head = struct.pack("<8sIIIIQQQ", *self.fields) + self.sha
        first = 0
        for chunks, size in self.groups:
            rows = table[20 * first:20 * (first + chunks)]
            head += struct.pack("<II", chunks, size) + bytes.fromhex(xxhsum(rows, 2))
            first += chunks
        head += struct.pack("<Q", int(xxhsum(head, 3), 16))
        return head, table


class Endless:
    def __init__(self, prefix):
        self.prefix = prefix


class RangeSite:
    """A static site over `root` (downloads/client/, downloads/chunks/) on a
    free loopback port: Range requests of one range, keep-alive, the body
    bytes it sent counted per path. `mode` makes its answers to Range
    requests for client files misbehave; `override` serves other bytes for a
    path (Endless: those bytes, then zeros without end)."""

    def __init__(self, root):
        self.root = root
        self.mode = ""
        self.override = {}
        self.pace = 0  # seconds before each 16 KiB of a range
        self.pace_files = 0  # seconds before each 16 KiB of a whole client file
        self.sent = {}
        self.requests = []
        self.lock = threading.Lock()
        site = self

        class Handler(harness.HTTPHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                site.serve(self)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

            def handle_error(self, request, address):
                pass  # a launcher that stops reading a body it refused is no error of the site

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def count(self, path, n, status=200):
        """Counts the body bytes of a file or an index, as the launcher counts them."""
        if status not in (200, 206) or path.endswith("/manifest.txt"):
            return
        with self.lock:
            self.sent[path] = self.sent.get(path, 0) + n

    def total(self):
        with self.lock:
            return sum(self.sent.values())

    def send(self, h, status, headers, body):
        h.send_response(status)
        for k, v in headers:
            h.send_header(k, v)
        h.end_headers()
        pace = self.pace if status == 206 else self.pace_files if h.path.startswith("/downloads/client/") else 0
        if pace and not h.path.endswith("/manifest.txt"):
            for at in range(0, len(body), 16384):
                time.sleep(pace)
                h.wfile.write(body[at:at + 16384])
        else:
            h.wfile.write(body)
        self.count(h.path, len(body), status)

    def serve(self, h):
        path = h.path
        rng = h.headers.get("Range")
        with self.lock:
            self.requests.append((path, rng))
        if path in self.override:
            body = self.override[path]
            if isinstance(body, Endless):
                # The launcher must stop reading at the bound of a head.
                h.send_response(200)
                h.send_header("Connection", "close")
                h.end_headers()
                h.close_connection = True
                try:
                    h.wfile.write(body.prefix)
                    for _ in range(4096):
                        h.wfile.write(b"\0" * 65536)
                        self.count(path, 65536)
                except OSError:
                    pass
                return
            data = body
        else:
            file = os.path.join(self.root, *path.lstrip("/").split("/"))
            if not path.startswith("/downloads/") or ".." in path or not os.path.isfile(file):
                return self.send(h, 404, [("Content-Length", "9")], b"not found")
            # Mapped, not read: a range of a large file costs only its own pages.
            with open(file, "rb") as f:
                if os.fstat(f.fileno()).st_size == 0:
                    data = b""
                else:
                    data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
            try:
                return self.answer(h, path, rng, data)
            finally:
                if isinstance(data, mmap.mmap):
                    data.close()
        return self.answer(h, path, rng, data)

    def answer(self, h, path, rng, data):
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", rng or "")
        if not m:
            return self.send(h, 200, [("Content-Length", str(len(data)))], data)
        first = int(m.group(1))
        last = min(int(m.group(2)) if m.group(2) else len(data) - 1, len(data) - 1)
        client = path.startswith("/downloads/client/")
        mode = self.mode if client else ""
        if mode == "norange":
            return self.send(h, 200, [("Content-Length", str(len(data)))], data)
        if mode == "shifted":
            first, last = first + 1, min(last + 1, len(data) - 1)
        body = data[first:last + 1]
        headers = [("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))]
        if mode == "flip":
            body = body[:len(body) // 2] + bytes([body[len(body) // 2] ^ 1]) + body[len(body) // 2 + 1:]
        if mode == "longer":
            body += data[last + 1:last + 1001] or b"x" * 1000
        if mode == "chunked-longer":
            # No length announced: the extra bytes show only as they arrive.
            extra = body + (data[last + 1:last + 1001] or b"x" * 1000)
            h.send_response(206)
            for k, v in headers + [("Transfer-Encoding", "chunked")]:
                h.send_header(k, v)
            h.end_headers()
            h.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(extra), extra))
            self.count(path, len(extra))
            return
        if mode == "cut1":
            # The first range breaks off halfway, the connection closed.
            self.mode = ""
            h.send_response(206)
            for k, v in headers + [("Content-Length", str(len(body))), ("Connection", "close")]:
                h.send_header(k, v)
            h.end_headers()
            h.wfile.write(body[:len(body) // 2])
            self.count(path, len(body) // 2)
            h.close_connection = True
            return
        self.send(h, 206, headers + [("Content-Length", str(len(body)))], body)


class ChunkedUpdateTest(harness.LauncherTest):

    def setUp(self):
        super().setUp()
        self.root = tempfile.mkdtemp(prefix="vorn-chunked-site-")
        os.chmod(self.root, 0o755)  # nginx's workers read it as another user
        self.addCleanup(shutil.rmtree, self.root, True)
        self.client = os.path.join(self.root, "downloads", "client")
        self.old = randbytes(SIZE, 1)
        self.site = None

    def publish(self, new, chunks=True):
        """Publishes `new` as NAME beside a small file, with or without indexes."""
        self.size = len(new)
        shutil.rmtree(os.path.join(self.root, "downloads"), ignore_errors=True)
        for rel, data in ((NAME, new), (SMALL, b"small file\n")):
            path = os.path.join(self.client, *rel.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        args = [] if chunks else ["--no-chunks"]
        subprocess.run([harness.tool("vorn-manifest"), "-q"] + args + ["-o", os.path.join(self.client, "manifest.txt"),
                                                                      self.client],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def index_files(self, new):
        sha = hashlib.sha256(new).hexdigest()
        return [os.path.join(self.root, "downloads", "chunks", sha + ext) for ext in (".idx", ".chunks")]

    def serve(self):
        if not self.site:
            self.site = RangeSite(self.root)
            self.addCleanup(self.site.stop)
        self.folder.write("launcher.ini", harness.ini_text(self.site.url, server=False))
        return self.site

    def update(self, old, url=None):
        """One -update with `old` (None: no file) as the file on disk."""
        path = self.folder.file(*NAME.split("/"))
        if os.path.exists(path):
            os.remove(path)
        if old is not None:
            self.folder.write(NAME, old)
        if os.path.exists(self.folder.file(SMALL)):
            os.remove(self.folder.file(SMALL))
        if url:
            self.folder.write("launcher.ini", harness.ini_text(url, server=False))
        r = self.run_launcher("-update", timeout=300, env={"VORN_RETRY_BASE_MS": "20"})
        return r, r.stdout.replace("\r\n", "\n").splitlines()

    def check_done(self, r, lines, new):
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertEqual(self.folder.read(NAME), new)
        self.assertEqual(harness.leftovers(self.folder.path), [])
        self.assertFalse(os.path.exists(self.folder.file(harness.PARTIAL_DIR)), os.listdir(self.folder.path))
        # The percentage never steps back.
        percents = [int(m.group(1)) for m in map(re.compile(r"  Downloading\.\.\. (\d+)%").match, lines) if m]
        self.assertEqual(percents, sorted(percents), lines)

    def summary(self, transferred, retries=0):
        listed = self.size + len(b"small file\n")
        if transferred == listed and retries == 0:
            return "checked 2, updated 2, skipped 0 (%d bytes)" % listed
        return "checked 2, updated 2, skipped 0 (%d bytes; %d bytes transferred, %d retries)" % (
            listed, transferred, retries)

    def update_quietly(self, site, old, new):
        """Publishes `new`, updates from `old` without a fall-back line and
        checks the result; returns the run's lines and the ranges the file was
        asked for with."""
        self.publish(new)
        site.sent.clear()
        site.requests.clear()
        r, lines = self.update(old)
        self.check_done(r, lines, new)
        self.assertFalse([l for l in lines if l.startswith(WHOLE_LINE)], lines)
        return lines, [rng for path, rng in site.requests if path == "/downloads/client/" + NAME]

    def test_edits(self):
        old, mid = self.old, SIZE // 2
        cases = [
            # (name, new file, most bytes of the file fetched in ranges)
            ("edit at the start", randbytes(4096, 2) + old[4096:], 4096 + 2 * 65536),
            ("edit in the middle", old[:mid] + randbytes(4096, 3) + old[mid + 4096:], 4096 + 2 * 65536),
            ("edit at the end", old[:-4096] + randbytes(4096, 4), 4096 + 65536),
            ("insertion", old[:mid] + randbytes(100000, 5) + old[mid:], 100000 + 2 * 65536),
            ("removal", old[:mid] + old[mid + 100000:], 2 * 65536),
            ("grown", old + randbytes(MiB, 6), MiB + 65536),
            ("shrunk", old[:2 * MiB], 65536),
        ]
        site = self.serve()
        for name, new, most in cases:
            with self.subTest(name):
                lines, ranges = self.update_quietly(site, old, new)
                self.assertTrue(ranges and all(ranges), "the file was asked for whole: %s" % ranges)
                fetched = site.sent.get("/downloads/client/" + NAME, 0)
                self.assertLessEqual(fetched, most)
                # The summary counts every body byte the site sent: head, rows, ranges, the small file.
                self.assertEqual(lines[-1], self.summary(site.total()))
                self.assertLess(site.total(), most + len(new) // 50)

    def test_large_file_sampled(self):
        """An old file of 64 MiB or more is first sampled in a few windows: an edit
        anywhere still updates in chunks, and one with nothing in common is
        fetched whole with one line, after the chunk table and without reading
        the rest of the old file."""
        large = 64 * MiB  # where sampling starts
        old, mid = randbytes(large, 21), large // 2
        cases = [
            # (name, new file, updated in chunks)
            ("edit at the start", randbytes(4096, 22) + old[4096:], True),
            ("edit in the middle", old[:mid] + randbytes(4096, 23) + old[mid + 4096:], True),
            ("edit at the end", old[:-4096] + randbytes(4096, 24), True),
            ("nothing in common", randbytes(large, 25), False),
        ]
        site = self.serve()
        for name, new, chunked in cases:
            with self.subTest(name):
                if chunked:
                    lines, ranges = self.update_quietly(site, old, new)
                    self.assertTrue(ranges and all(ranges), ranges)
                    self.assertLess(site.total(), MiB)
                else:
                    lines, ranges = self.update_whole(site, old, new, UNSHARED)
                    self.assertEqual(ranges, [None])
                self.assertEqual(lines[-1], self.summary(site.total()))

    def update_whole(self, site, old, new, reason):
        """Publishes `new`, updates from `old` with one line saying the file
        comes whole for `reason`, and checks the result; returns the run's
        lines and the ranges the file was asked for with."""
        self.publish(new)
        site.sent.clear()
        site.requests.clear()
        r, lines = self.update(old)
        self.check_done(r, lines, new)
        self.assertEqual([l for l in lines if l.startswith(WHOLE_LINE)], [WHOLE_LINE + reason], lines)
        # The whole chunk table once, in one range, before giving up.
        self.assertEqual(self.tables(site, new), [self.whole_table(new)])
        return lines, [rng for path, rng in site.requests if path == "/downloads/client/" + NAME]

    def tables(self, site, new):
        """The ranges the chunk table of `new` was asked for with."""
        table = "/downloads/chunks/%s.chunks" % hashlib.sha256(new).hexdigest()
        return [rng for p, rng in site.requests if p == table]

    def whole_table(self, new):
        return "bytes=0-%d" % (os.path.getsize(self.index_files(new)[1]) - 1)

    def test_dense_small_edits(self):
        """One byte changed every 128 KiB leaves no group of about 750 KiB
        whole, yet most chunks between the edits are kept: they are matched
        one by one against the whole chunk table and copied from the old file,
        for far fewer bytes than the file (whole before, without a word). At
        64 MiB the sample windows find the kept chunks the same way."""
        site = self.serve()
        for mib in (16, 64):
            with self.subTest("%d MiB" % mib):
                old = randbytes(mib * MiB + 12345, 30 + mib)
                new = bytearray(old)
                for at in range(100000, len(new), 128 * 1024):
                    new[at] ^= 0x5A
                new = bytes(new)
                lines, ranges = self.update_quietly(site, old, new)
                self.assertTrue(ranges and all(ranges), "the file was asked for whole: %s" % ranges)
                self.assertEqual(self.tables(site, new), [self.whole_table(new)])
                # About a fifth of the chunks hold an edit; the rest stay on disk.
                self.assertLess(site.total(), len(new) // 3)
                self.assertEqual(lines[-1], self.summary(site.total()))

    def test_whole_file_without_saving(self):
        """Where a chunked update cannot save anything, the texts of a site
        without indexes; where an index was read for nothing, one line says so."""
        new = self.old[:SIZE // 2] + randbytes(4096, 7) + self.old[SIZE // 2 + 4096:]
        cases = [
            # (name, indexes published, old file, index requested)
            ("no index published", False, self.old, True),
            ("old file missing", True, None, False),
        ]
        site = self.serve()
        for name, chunks, old, asked in cases:
            with self.subTest(name):
                self.publish(new, chunks=chunks)
                site.sent.clear()
                site.requests.clear()
                r, lines = self.update(old)
                self.check_done(r, lines, new)
                self.assertFalse([l for l in lines if l.startswith(WHOLE_LINE)], lines)
                paths = [p for p, _ in site.requests]
                self.assertEqual(any(p.startswith("/downloads/chunks/") and p.endswith(".idx") for p in paths), asked)
                self.assertNotIn(True, [p.endswith(".chunks") for p in paths])
                self.assertEqual(lines[-1], self.summary(site.total()))
                if not chunks:
                    # Exactly the texts of a site without indexes: the 404 costs nothing that shows.
                    self.assertEqual(lines[-1], self.summary(len(new) + len(b"small file\n")))
        with self.subTest("nothing in common"):
            lines, ranges = self.update_whole(site, randbytes(SIZE, 8), new, UNSHARED)
            self.assertEqual(ranges, [None])
            self.assertEqual(lines[-1], self.summary(site.total()))

    def test_hostile_sites(self):
        new = self.old[:SIZE // 2] + randbytes(4096, 9) + self.old[SIZE // 2 + 4096:]
        self.publish(new)
        head_path, table_path = self.index_files(new)
        with open(head_path, "rb") as f:
            head = f.read()
        with open(table_path, "rb") as f:
            table = f.read()
        sha = hashlib.sha256(new).hexdigest()
        head_url = "/downloads/chunks/%s.idx" % sha
        table_url = "/downloads/chunks/%s.chunks" % sha

        def changed(change):
            idx = Index(head, table)
            change(idx)
            return idx.encode()

        def edited_group(idx):
            return idx.group_of(SIZE // 2)

        def add_one(idx):  # lengths that do not add up to the file
            g, first = edited_group(idx)
            idx.rows[first][0] += 1
            idx.groups[g][1] += 1

        def overflow(idx):  # a group of more bytes than its chunks can hold
            idx.groups[0][1] = 0xFFFFFFFF

        def over_max(idx):  # one chunk over the maximum, the next ones shorter: the sums still right
            g, first = edited_group(idx)
            for m in range(1, idx.groups[g][0] - 1):
                total = sum(n for n, _ in idx.rows[first:first + m + 1])
                if total >= 65537 + 4096 * m:
                    break
            idx.rows[first][0] = 65537
            rest = total - 65537
            for k in range(1, m + 1):
                idx.rows[first + k][0] = rest // m + (rest % m if k == m else 0)

        def billion(idx):
            idx.fields[6] = 10 ** 9

        cases = [
            # (name, site mode, {path: bytes}, what the one line says, or None for no line)
            ("lengths that do not add up", "", dict(zip((head_url, table_url), changed(add_one))), "chunk index: "),
            ("lengths that overflow", "", dict(zip((head_url, table_url), changed(overflow))), "chunk index: "),
            ("a billion chunks", "", dict(zip((head_url, table_url), changed(billion))), "chunk index: "),
            ("a chunk over the maximum", "", dict(zip((head_url, table_url), changed(over_max))), "chunk index: "),
            ("truncated head", "", {head_url: head[:-5]}, "chunk index: "),
            ("endless head", "", {head_url: Endless(head)}, "chunk index: "),
            ("HTML instead of an index", "", {head_url: b"<html><body>Moved</body></html>\n" * 4}, "chunk index: "),
            ("rows of another group", "", {table_url: table[20:] + table[:20]}, "chunk index: "),
            ("200 for a range", "norange", {}, "200, not 206"),
            ("206 with another range", "shifted", {}, "the server sent \"bytes "),
            ("more bytes than asked, announced", "longer", {}, "bytes for a range of"),
            ("more bytes than asked, unannounced", "chunked-longer", {}, "more than the"),
            ("other bytes than listed", "flip", {}, "other bytes than the chunk index lists"),
        ]
        site = self.serve()
        for name, mode, override, line in cases:
            with self.subTest(name):
                site.mode = mode
                site.override = override
                site.sent.clear()
                site.requests.clear()
                r, lines = self.update(self.old)
                self.check_done(r, lines, new)
                whole = [l for l in lines if l.startswith(WHOLE_LINE)]
                self.assertEqual(len(whole), 1, lines)
                self.assertIn(line, whole[0])
                # The fall-back is one whole download, after the chunked path's costs.
                whole_gets = [p for p, rng in site.requests if p == "/downloads/client/" + NAME and not rng]
                self.assertEqual(len(whole_gets), 1, site.requests)
                # Counted: what the launcher read of what the site sent, the whole file included.
                m = re.fullmatch(r"checked 2, updated 2, skipped 0 \((\d+) bytes; (\d+) bytes transferred, 0 retries\)",
                                 lines[-1])
                self.assertTrue(m and int(m.group(1)) == self.size + len(b"small file\n"), lines[-1])
                self.assertTrue(self.size < int(m.group(2)) <= site.total(), (lines[-1], site.total()))
        site.mode, site.override = "", {}

    def test_broken_range_goes_on(self):
        """A range the network breaks is asked again from its first missing byte."""
        new = self.old[:SIZE // 2] + randbytes(300000, 10) + self.old[SIZE // 2:]
        self.publish(new)
        site = self.serve()
        site.mode = "cut1"
        r, lines = self.update(self.old)
        self.check_done(r, lines, new)
        retries = [l for l in lines if l.startswith("  Retrying ")]
        self.assertEqual(len(retries), 1, lines)
        self.assertTrue(retries[0].startswith("  Retrying %s in 0 s: " % NAME), retries)
        self.assertFalse([l for l in lines if l.startswith(WHOLE_LINE)], lines)
        ranges = [rng for path, rng in site.requests if path == "/downloads/client/" + NAME]
        self.assertEqual(len(ranges), 2, ranges)
        first, second = (re.fullmatch(r"bytes=(\d+)-(\d+)", x).groups() for x in ranges)
        self.assertEqual(first[1], second[1])
        self.assertGreater(int(second[0]), int(first[0]))
        self.assertEqual(lines[-1], self.summary(site.total(), retries=1))

    @unittest.skipIf(harness.PLATFORM == "windows", "nginx runs beside the native launcher")
    def test_nginx(self):
        new = self.old[:MiB] + randbytes(50000, 11) + self.old[MiB + 20000:] + randbytes(70000, 12)
        self.publish(new)
        port = harness.start_nginx(self, self.root)
        r, lines = self.update(self.old, url="http://127.0.0.1:%d" % port)
        self.check_done(r, lines, new)
        self.assertFalse([l for l in lines if l.startswith(WHOLE_LINE)], lines)
        with open(os.path.join(self.root, "access.log")) as f:
            log = f.read()
        sent = sum(int(m.group(2)) for m in re.finditer(r'"GET (\S+) HTTP/1.1" \d+ (\d+)', log))
        ranged = re.findall(r'"GET /downloads/client/%s HTTP/1.1" (\d+)' % NAME, log)
        self.assertTrue(ranged and set(ranged) == {"206"}, log)
        self.assertLess(sent, len(new) // 4, log)
        self.assertTrue(lines[-1].startswith("checked 2, updated 2, skipped 0 (%d bytes; " % (len(new) + 11)),
                        lines[-1])

if __name__ == "__main__":
    unittest.main()
