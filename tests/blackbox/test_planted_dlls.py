"""A DLL planted beside the launcher (the folder its updater writes into) or in
the client folder must never load. Marker DLLs named like every library the
launcher loads at run time are planted, and Wine is told to prefer native DLLs
for those names, which makes it search like Windows does.

The runs are real: -update downloads from vorn-devserver (WinHTTP loads; a
launcher built with a manifest key checks the signature with bcrypt), a
command-line sign-in reaches the launch of the client stub, and the window
paints (AlphaBlend from msimg32) and polls the server under Xvfb. Every mode
that updates also runs against a site that closes each connection and against
an https site whose certificate is refused: both make WinHTTP load more DLLs
of its own, by name. The source and the .exe are checked too: DLL search set
to System32 first thing, every run-time load by full System32 path, static
imports only of Known DLLs.
"""
import os
import re
import shutil
import subprocess
import unittest

import harness
import test_hostile_update as hostile
import test_signed_update as signed
import test_window as window

BUILD = os.environ.get("VORN_BUILD", os.path.join(harness.REPO, "build", "windows"))
MARKER = os.path.join(BUILD, "bin", "vorn-marker.dll")
STUB = harness.windows_tool("vorn-client-stub.exe")
# What the launcher loads by name at run time, and the DLLs outside the Known
# DLLs list that Wine's builtin DLLs load on its behalf in the runs below
# (seen with WINEDEBUG=+loaddll; see docs/development/reliability.md). Known DLLs
# (ole32, combase, shell32, imm32, advapi32 ...) are not planted: Windows
# takes them from System32 whatever lies beside the .exe, while Wine, which
# lacks that protection, loads a planted ole32 through a delay-load of its own
# imm32 and would only be testing its own loader. version.dll is loaded by
# Wine before the launcher's first line, so planting it tests Wine as well.
# WinHTTP loads crypt32 and secur32 by bare name only when a connection closes
# or a TLS handshake starts: the closing and https sites below reach them.
RUNTIME_DLLS = ["crypt32", "winhttp", "msimg32", "bcrypt"]
INDIRECT_DLLS = ["jsproxy", "uxtheme", "actxprxy", "dwmapi", "comctl32", "winmm", "iphlpapi", "dnsapi",
                 "secur32", "wintrust", "netapi32", "schannel", "rsaenh", "kerberos", "msv1_0"]
PLANTED = RUNTIME_DLLS + INDIRECT_DLLS


@unittest.skipUnless(harness.PLATFORM == "windows", "DLL planting is a Windows matter")
class PlantedDlls(harness.LauncherTest):
    def setUp(self):
        super().setUp()
        if not os.path.exists(MARKER):
            self.fail("marker DLL not built: " + MARKER)
        self.client = self.folder.file("client")
        self.markers = self.folder.file("markers")
        self.make_client()
        os.makedirs(self.markers)
        self.plant(self.folder.path, self.client)
        self.env = {"WINEDLLOVERRIDES": "mscoree,mshtml=;" + ",".join(PLANTED) + "=n,b",
                    "VORN_MARKER_DIR": self.markers.replace("/", "\\")}

    def make_client(self):
        """The client folder: the launcher updates and hands off only to one that holds the client."""
        os.makedirs(self.client)
        with open(os.path.join(self.client, "Vorn.bin"), "wb") as f:
            f.write(harness.CLIENT_PLACEHOLDER)

    def plant(self, *folders):
        for name in PLANTED:
            for where in folders:
                shutil.copy(MARKER, os.path.join(where, name + ".dll"))

    def write_ini(self, auth_port, url, remember=True):
        # A remembered password makes the launcher unprotect it (crypt32) at start.
        cred = "Remember=true\nEmail=a@b.co\nPassword=AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA\n" if remember else ""
        self.folder.write("launcher.ini", (
            "[Game]\nVersion=3569\n[Server]\nHost=127.0.0.1\nAuthPort=%d\n[Client]\nClientDir=client\n"
            "[Credentials]\n%s[Update]\nURL=%s\n" % (auth_port, cred, url)).encode())

    def assert_no_marker(self):
        self.assertEqual(os.listdir(self.markers), [])

    def test_command_line_modes_against_nothing(self):
        self.write_ini(harness.free_port(), "http://127.0.0.1:%d" % harness.free_port())
        # Each run must really run (a planted DLL that breaks the start proves nothing).
        for args, code in ((["-version"], 0), (["-status"], 1), (["-update"], 1),
                           (["-email", "a@b.co", "-password", "x"], 1), (["-serial", "7", "-write-only"], 0),
                           (["-h"], 0)):
            with self.subTest(args=args):
                r = self.folder.run(args, env=self.env, timeout=60)
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                self.assertTrue(r.stdout + r.stderr)
                self.assert_no_marker()

    def test_real_update_and_sign_in_to_the_launch(self):
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        with open(STUB, "rb") as f:
            site.write("Vorn.bin", f.read())
        site.write("Data/a.dat", os.urandom(100000))
        server = window.DevServer("a@b.co\tgoodpass\t4242\tPlanter\n", extra=["--http", "127.0.0.1:0", "--site",
                                                                            site.path])
        self.addCleanup(server.stop)
        url = None
        for _ in range(3):
            line = server.proc.stdout.readline().strip()
            if line.startswith("update site listening on "):
                url = line.split()[-1]
                break
        self.assertTrue(url, "the devserver serves no site")
        self.write_ini(server.port, url)

        r = self.folder.run(["-update"], env=self.env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("  Updated 2 file(s)", r.stdout.splitlines())
        self.assert_no_marker()

        # The update put the client (the stub) in place; the sign-in starts it.
        r = self.folder.run(["-email", "a@b.co", "-password", "goodpass"], env=self.env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("started Vorn.bin", r.stdout)
        report = self.client + "/vorn-client-report.txt"
        window.wait_for("the client's report", lambda: os.path.exists(report))
        self.assert_no_marker()

    def test_keyed_update_checks_the_signature_with_system_bcrypt(self):
        # A launcher built with a manifest key loads bcrypt.dll for the check.
        shutil.copy2(signed.KEYED_LAUNCHER, self.folder.exe)
        site = harness.ClientFolder(launcher=False)
        self.addCleanup(site.cleanup)
        site.write("Data/a.dat", os.urandom(1000))
        signed.publish(site.path)
        s = signed.Site(site.path)
        self.addCleanup(s.stop)
        self.write_ini(harness.free_port(), s.url)
        r = self.folder.run(["-update"], env=self.env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.folder.read("client/Data/a.dat"), site.read("Data/a.dat"))
        self.assertTrue(os.path.exists(self.folder.file("client", "manifest.txt.sig")))
        self.assert_no_marker()

    def test_self_update(self):
        # The launcher downloads and swaps in a new build of itself; neither
        # that run nor the new build's first start loads a planted DLL.
        import test_self_update
        server = test_self_update.serve_next_build(self)
        self.write_ini(harness.free_port(), server.url)
        r = self.folder.run(["-update"], env=self.env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(test_self_update.UPDATED, r.stdout.splitlines())
        self.assert_no_marker()
        r = self.folder.run(["-version"], env=self.env, timeout=60)
        self.assertTrue(r.stdout.startswith("revevuveduvo 0.2.9 "), r.stdout)
        self.assert_no_marker()

    def test_window_paints_and_polls(self):
        window.setUpModule()
        self.addCleanup(window.tearDownModule)
        server = window.DevServer("")
        self.addCleanup(server.stop)
        launcher = window.Launcher(self, server.port)
        self.plant(launcher.folder.path)
        env = dict(self.env, WINEPREFIX=window.PREFIX, DISPLAY=window.SCREEN.display)
        launcher.proc = launcher.folder.popen(["-authport", str(server.port)], env=env, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
        self.addCleanup(launcher.kill)
        # Read only once every control exists, as the window tests do.
        online = lambda v: v if v and len(v.labels()) >= 7 and v.status == "ONLINE" else None
        view = window.wait_for("ONLINE", lambda: online(window.spy()), timeout=60)
        x, y, w, h = view.window
        # Painted: the panel beside the art is drawn (alpha-blended) darker than the art.
        px = window.shot("planted-dlls")
        self.assertLess(px.mean(x + 515, y + 300, x + 540, y + 460), 0.6 * px.mean(x + 480, y + 300, x + 505, y + 460))
        window.xdo("mousemove", x + 530, y + 330)
        window.xdo("key", "Escape")
        self.assertEqual(launcher.proc.wait(30), 0)
        self.assert_no_marker()

    def sites(self):
        """A vorn-devserver (launcher port, and its site over https with a
        self-signed certificate) and a vorn-testsite that answers every request
        with Connection: close; yields (name, update URL, launcher port)."""
        tls = self.folder.file("tls")
        os.makedirs(tls)
        key, cert = os.path.join(tls, "key.pem"), os.path.join(tls, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        published = self.folder.file("published")
        os.makedirs(published)
        with open(os.path.join(published, "a.dat"), "wb") as f:
            f.write(b"a" * 1000)
        server = window.DevServer("a@b.co\tgoodpass\t4242\tPlanter\n", extra=[
            "--http", "127.0.0.1:0", "--site", published, "--tls-cert", cert, "--tls-key", key])
        self.addCleanup(server.stop)
        https = server.proc.stdout.readline().split()[-1]
        self.assertTrue(https.startswith("https://127.0.0.1:"), https)

        closing = harness.TestSite("--close")
        self.addCleanup(closing.stop)
        # Three files: each request after the first finds its connection closed.
        lines = ""
        for name, size in (("a.dat", 3000), ("b.dat", 5000), ("c.dat", 7000)):
            lines += "%s\tok/%d/%s\t%d\n" % (harness.xxh64_of(hostile.test_file_bytes(name, size)), size, name, size)
        return [("closing", closing.url + "/m/" + lines.encode().hex(), server.port),
                ("https", https, server.port)]

    def test_every_update_against_a_closing_and_an_https_site(self):
        for site, url, port in self.sites():
            self.write_ini(port, url, remember=False)
            # A refused certificate fails the update; the sign-in and -serial go on to the hand-off.
            update = 0 if site == "closing" else 1
            for args, code in ((["-update"], update), (["-serial", "7", "-write-only"], 0),
                               (["-email", "a@b.co", "-password", "goodpass", "-write-only"], 0)):
                with self.subTest(site=site, args=args):
                    shutil.rmtree(self.client)
                    self.make_client()
                    self.plant(self.client)
                    r = self.folder.run(args, env=self.env, timeout=120)
                    self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                    if site == "closing":
                        self.assertEqual(self.folder.read("client/ok/7000/c.dat"),
                                         hostile.test_file_bytes("c.dat", 7000))
                    else:
                        self.assertIn("certificate", r.stderr)
                    if args[0] != "-update":
                        self.assertTrue(os.path.exists(os.path.join(self.client, "System", "DefaultSet.tmp")))
                    self.assert_no_marker()

    def test_window_sign_in_updates_from_a_closing_and_an_https_site(self):
        sites = self.sites()
        window.setUpModule()
        self.addCleanup(window.tearDownModule)
        for site, url, port in sites:
            with self.subTest(site=site):
                launcher = window.Launcher(self, port)
                self.plant(launcher.folder.path)
                launcher.folder.write("launcher.ini", (
                    "[Game]\nVersion=3569\n[Server]\nHost=127.0.0.1\n[Update]\nURL=%s\n" % url).encode())
                env = dict(self.env, WINEPREFIX=window.PREFIX, DISPLAY=window.SCREEN.display)
                launcher.proc = launcher.folder.popen(["-authport", str(port), "-write-only"], env=env,
                                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.addCleanup(launcher.kill)
                online = lambda v: v if v and len(v.labels()) >= 7 and v.status == "ONLINE" else None
                view = window.wait_for("ONLINE", lambda: online(window.spy()), timeout=60)
                launcher.x, launcher.y, launcher.w, launcher.h = view.window
                launcher.scale = launcher.w / 800.0
                launcher.email("a@b.co")
                launcher.password("goodpass")
                window.xdo("key", "Return")
                if site == "https":
                    # The refused certificate fails the update: the window keeps the failure
                    # on screen, and a second LOGIN goes on without the update.
                    failed = lambda v: v if v and (v.message or "").startswith("Update failed: ") else None
                    window.wait_for("the update's failure", lambda: failed(window.spy()), timeout=60)
                    window.xdo("key", "Return")
                # With -write-only the window closes once the hand-off is written.
                self.assertEqual(launcher.wait_exit(60), 0)
                self.assertTrue(os.path.exists(launcher.folder.file("System", "DefaultSet.tmp")))
                if site == "closing":
                    self.assertEqual(launcher.folder.read("ok/7000/c.dat"), hostile.test_file_bytes("c.dat", 7000))
                self.assert_no_marker()

    def test_the_marker_would_show_a_planted_load(self):
        # Control: the marker does announce itself when something loads it.
        planted = os.path.join(self.folder.path, "crypt32.dll").replace("/", "\\")
        subprocess.run(["wine", "rundll32.exe", planted + ",Control"], cwd=self.folder.path,
                       env=harness.wine_env(self.env), timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.assertIn("loaded-crypt32.dll.txt", os.listdir(self.markers))


class DllSearchInCode(unittest.TestCase):
    """The source and the .exe keep every DLL load inside System32."""

    def test_search_path_set_first_and_loads_by_full_path(self):
        with open(os.path.join(harness.REPO, "src", "main", "entry-win32.cc")) as f:
            entry = f.read()
        body = entry[entry.index("int wmain("):]
        statements = [s.strip() for s in re.sub(r"//[^\n]*", "", body[body.index("{") + 1:]).split(";")]
        self.assertEqual(statements[0], "SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)")
        loads = []
        for root, _, files in os.walk(os.path.join(harness.REPO, "src")):
            for name in files:
                if not name.endswith((".cc", ".h")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    for n, line in enumerate(f, 1):
                        if re.search(r"\bLoadLibrary\w*\s*\(|\bLoadPackagedLibrary\b", line):
                            loads.append("%s:%d" % (os.path.relpath(path, harness.REPO), n))
                        for dll in re.findall(r"LoadSystemLibrary\(L\"([^\"]+)\"\)", line):
                            self.assertNotIn("\\", dll, "%s:%d" % (path, n))
        # Only the helper itself calls the loader, with the full System32 path.
        self.assertTrue(loads)
        self.assertEqual({l.rsplit(":", 1)[0] for l in loads}, {os.path.join("src", "support", "win32-win32.cc")})

    @unittest.skipUnless(harness.PLATFORM == "windows", "the .exe exists in the Windows build")
    def test_static_imports_are_known_dlls(self):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if not objdump:
            self.skipTest("x86_64-w64-mingw32-objdump missing")
        out = subprocess.run([objdump, "-p", harness.launcher_build()], stdout=subprocess.PIPE, encoding="utf-8",
                             errors="replace", check=True).stdout
        dlls = {d.lower().removesuffix(".dll") for d in re.findall(r"DLL Name: (\S+)", out)}
        self.assertIn("kernel32", dlls)
        self.assertEqual(dlls - harness.KNOWN_DLLS, set())
        self.assertIn("SetDefaultDllDirectories", out)


if __name__ == "__main__":
    unittest.main()
