"""Publishing chunk indexes: vorn-manifest writes one per file of 1 MiB and
more into chunks/ beside the client folder, named by the file's SHA-256, never
changes one that is already there, and vorn-devserver serves them (with byte
ranges) at /downloads/chunks/, apart from the client files. Native tools only:
the launcher does not take part."""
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


def index_fields(data):
    """The header of an index and its chunk lengths."""
    magic, version, mn, avg, mx, size, count = struct.unpack_from("<8sIIIIQQ", data)
    sha = data[40:72].hex()
    lengths = [struct.unpack_from("<I", data, 72 + 20 * i)[0] for i in range(count)]
    return {"magic": magic, "version": version, "sizes": (mn, avg, mx), "size": size, "count": count,
            "sha": sha, "lengths": lengths, "total": len(data)}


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
        return sorted({hashlib.sha256(d).hexdigest() + ".idx" for d in self.files.values() if len(d) >= MiB})

    def test_indexes_beside_the_client_folder(self):
        r = manifest("-o", self.out, self.client + "/")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.chunks)), self.expected_names())
        self.assertIn("2 chunk index(es) written to %s, 1 already there" % self.chunks, r.stderr)
        for rel in ("Data/big.pak", "Data/exactly.pak"):
            data = self.files[rel]
            sha = hashlib.sha256(data).hexdigest()
            with open(os.path.join(self.chunks, sha + ".idx"), "rb") as f:
                idx = index_fields(f.read())
            self.assertEqual(idx["magic"], MAGIC)
            self.assertEqual(idx["version"], 1)
            self.assertEqual(idx["size"], len(data))
            self.assertEqual(idx["sha"], sha)
            self.assertEqual(sum(idx["lengths"]), len(data))
            self.assertEqual(idx["total"], 72 + 20 * idx["count"] + 8)
            self.assertLess(idx["total"], len(data) / 500, rel)
            mn, _, mx = idx["sizes"]
            self.assertTrue(all(mn <= n <= mx for n in idx["lengths"][:-1]), idx["lengths"])

        # A second run keeps every index as it is, byte for byte and untouched.
        stamps = {n: os.stat(os.path.join(self.chunks, n)).st_mtime_ns for n in os.listdir(self.chunks)}
        r = manifest("-o", self.out, self.client)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("0 chunk index(es) written to %s, 3 already there" % self.chunks, r.stderr)
        self.assertEqual({n: os.stat(os.path.join(self.chunks, n)).st_mtime_ns for n in os.listdir(self.chunks)},
                         stamps)

    def test_a_published_index_never_changes(self):
        self.assertEqual(manifest("-q", "-o", self.out, self.client).returncode, 0)
        name = hashlib.sha256(self.files["Data/big.pak"]).hexdigest() + ".idx"
        with open(os.path.join(self.chunks, name), "ab") as f:
            f.write(b"x")
        os.remove(self.out)
        r = manifest("-q", "-o", self.out, self.client)
        self.assertEqual(r.returncode, 1)
        self.assertIn("vorn-manifest: %s is already there with other bytes: a published index never changes"
                      % os.path.join(self.chunks, name), r.stderr)
        # No manifest goes out that would send launchers to a wrong index.
        self.assertFalse(os.path.exists(self.out))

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
            req = urllib.request.Request(site.url + "/downloads/chunks/" + name, headers={"Range": "bytes=72-91"})
            with urllib.request.urlopen(req) as r:
                self.assertEqual(r.status, 206)
                self.assertEqual(r.read(), want[72:92])
            for path in ("/downloads/chunks/notes.txt", "/downloads/chunks/" + "0" * 64 + ".idx",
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
