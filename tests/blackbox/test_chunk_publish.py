"""Publishing chunk indexes: vorn-manifest writes one per file of 1 MiB and
more (a head and a chunk table) into chunks/ beside the client folder, named by
the file's SHA-256, never changes one that is already there, and
vorn-devserver serves them (with byte ranges) at /downloads/chunks/, apart from
the client files. Native tools only: the launcher does not take part."""
import hashlib
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

import harness
from test_update import Site

MiB = 1 << 20
MAGIC = b"\x89VCX\r\n\x1a\n"


def manifest(*args):
    return subprocess.run([harness.tool("vorn-manifest")] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, encoding="utf-8")


def index_fields(head, table):
    """What a head says, with the chunk lengths of its table."""
    magic, version, mn, avg, mx, size, count, groups = struct.unpack_from("<8sIIIIQQQ", head)
    sha = head[48:80].hex()
    group_chunks = [struct.unpack_from("<I", head, 80 + 24 * i)[0] for i in range(groups)]
    lengths = [struct.unpack_from("<I", table, 20 * i)[0] for i in range(len(table) // 20)]
    return {"magic": magic, "version": version, "sizes": (mn, avg, mx), "size": size, "count": count,
            "groups": group_chunks, "sha": sha, "lengths": lengths, "head": len(head), "table": len(table)}


@unittest.skipIf(harness.PLATFORM == "windows", "the publishing tools are native")
class ChunkPublishTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vorn-chunks-")
        self.client = os.path.join(self.root, "client")
        self.chunks = os.path.join(self.root, "chunks")
        self.files = {
            "Data/big.pak": os.urandom(3 * MiB + 77),
            "Data/exactly.pak": os.urandom(MiB),
            "Data/under.pak": os.urandom(MiB - 1),
            "small.dat": b"hello",
            "Data/copy.pak": None,  # the same bytes as big.pak: one index for both
        }
        self.files["Data/copy.pak"] = self.files["Data/big.pak"]
        for rel, data in self.files.items():
            path = os.path.join(self.client, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        self.out = os.path.join(self.client, "manifest.txt")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def expected_names(self):
        shas = {hashlib.sha256(d).hexdigest() for d in self.files.values() if len(d) >= MiB}
        return sorted([s + ".idx" for s in shas] + [s + ".chunks" for s in shas])

    def test_indexes_beside_the_client_folder(self):
        r = manifest("-o", self.out, self.client + "/")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.chunks)), self.expected_names())
        self.assertIn("2 chunk index(es) written to %s, 1 already there" % self.chunks, r.stderr)
        for rel in ("Data/big.pak", "Data/exactly.pak"):
            data = self.files[rel]
            sha = hashlib.sha256(data).hexdigest()
            with open(os.path.join(self.chunks, sha + ".idx"), "rb") as h, \
                    open(os.path.join(self.chunks, sha + ".chunks"), "rb") as t:
                idx = index_fields(h.read(), t.read())
            self.assertEqual(idx["magic"], MAGIC)
            self.assertEqual(idx["version"], 1)
            self.assertEqual(idx["size"], len(data))
            self.assertEqual(idx["sha"], sha)
            self.assertEqual(sum(idx["lengths"]), len(data))
            self.assertEqual(len(idx["lengths"]), idx["count"])
            self.assertEqual(sum(idx["groups"]), idx["count"])
            self.assertEqual(idx["head"], 80 + 24 * len(idx["groups"]) + 8)
            self.assertLess(idx["head"] + idx["table"], len(data) / 400, rel)
            mn, _, mx = idx["sizes"]
            self.assertTrue(all(mn <= n <= mx for n in idx["lengths"][:-1]), idx["lengths"])

        # A second run keeps every index as it is, byte for byte and untouched.
        stamps = {n: os.stat(os.path.join(self.chunks, n)).st_mtime_ns for n in os.listdir(self.chunks)}
        r = manifest("-o", self.out, self.client)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("0 chunk index(es) written to %s, 3 already there" % self.chunks, r.stderr)
        self.assertEqual({n: os.stat(os.path.join(self.chunks, n)).st_mtime_ns for n in os.listdir(self.chunks)},
                         stamps)
        # A removed table is written again; its head stays as it was.
        table = os.path.join(self.chunks, hashlib.sha256(self.files["Data/big.pak"]).hexdigest() + ".chunks")
        with open(table, "rb") as f:
            want = f.read()
        os.remove(table)
        r = manifest("-o", self.out, self.client)
        self.assertIn("1 chunk index(es) written to %s, 2 already there" % self.chunks, r.stderr)
        with open(table, "rb") as f:
            self.assertEqual(f.read(), want)

    def test_a_published_index_never_changes(self):
        self.assertEqual(manifest("-q", "-o", self.out, self.client).returncode, 0)
        for suffix in (".idx", ".chunks"):
            with self.subTest(suffix):
                name = hashlib.sha256(self.files["Data/big.pak"]).hexdigest() + suffix
                with open(os.path.join(self.chunks, name), "ab") as f:
                    f.write(b"x")
                if os.path.exists(self.out):
                    os.remove(self.out)
                r = manifest("-q", "-o", self.out, self.client)
                self.assertEqual(r.returncode, 1)
                self.assertIn("vorn-manifest: %s is already there with other bytes: a published index never changes"
                              % os.path.join(self.chunks, name), r.stderr)
                # No manifest goes out that would send launchers to a wrong index.
                self.assertFalse(os.path.exists(self.out))
                with open(os.path.join(self.chunks, name), "r+b") as f:
                    f.truncate(os.path.getsize(os.path.join(self.chunks, name)) - 1)

    def test_where_indexes_go(self):
        cases = [
            ("to standard output", [self.client], None),
            ("--no-chunks", ["--no-chunks", "-o", self.out, self.client], None),
            ("--chunks", ["--chunks", os.path.join(self.root, "elsewhere"), self.client], "elsewhere"),
            ("--launcher", ["--launcher", "-o", self.out, self.client], None),
        ]
        for name, args, folder in cases:
            with self.subTest(name):
                shutil.rmtree(self.chunks, ignore_errors=True)
                shutil.rmtree(os.path.join(self.root, "elsewhere"), ignore_errors=True)
                r = manifest("-q", *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertFalse(os.path.exists(self.chunks))
                if folder:
                    self.assertEqual(sorted(os.listdir(os.path.join(self.root, folder))), self.expected_names())

    def test_devserver_serves_indexes(self):
        self.assertEqual(manifest("-q", "-o", self.out, self.client).returncode, 0)
        # A file in the chunks folder that is no index is never served.
        with open(os.path.join(self.chunks, "notes.txt"), "w") as f:
            f.write("operator's notes")
        site = Site(self.client)
        try:
            name = hashlib.sha256(self.files["Data/big.pak"]).hexdigest() + ".idx"
            with open(os.path.join(self.chunks, name), "rb") as f:
                want = f.read()
            with urllib.request.urlopen(site.url + "/downloads/chunks/" + name) as r:
                self.assertEqual(r.read(), want)
            table = name[:-4] + ".chunks"
            with open(os.path.join(self.chunks, table), "rb") as f:
                rows = f.read()
            req = urllib.request.Request(site.url + "/downloads/chunks/" + table, headers={"Range": "bytes=20-59"})
            with urllib.request.urlopen(req) as r:
                self.assertEqual(r.status, 206)
                self.assertEqual(r.read(), rows[20:60])
            for path in ("/downloads/chunks/notes.txt", "/downloads/chunks/" + "0" * 64 + ".idx",
                         "/downloads/chunks/" + name[:-4] + ".tmp",
                         "/downloads/chunks/" + name.upper(), "/downloads/client/" + name,
                         "/downloads/chunks/../client/small.dat"):
                with self.subTest(path):
                    with self.assertRaises(urllib.error.HTTPError) as e:
                        urllib.request.urlopen(site.url + path).read()
                    self.assertEqual(e.exception.code, 404)
        finally:
            site.stop()


if __name__ == "__main__":
    unittest.main()
