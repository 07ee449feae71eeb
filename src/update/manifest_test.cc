#include "update/manifest.h"

#include <gtest/gtest.h>

#include "support/http_testsite.h"
#include "support/linereader.h"

namespace update {
namespace {

// Both readers of manifest text must agree: the pulled stream (a file) and
// the pushed pieces (an HTTP body), whatever the size of the pieces; `err`
// gets the reason a text was refused ("" when it was read).
std::vector<ManifestEntry> parseAllWays(const std::string& text, std::string* err = nullptr,
                                        const manifestLimits& limits = {}) {
  support::Error pulledErr;
  std::vector<ManifestEntry> pulled = parseManifest(support::ReadFromString(text), &pulledErr, limits);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, text.size() + 1}) {
    if (piece < 4096 && text.size() > 1 << 20) continue;  // small pieces take too long there
    manifestParser p(limits);
    for (size_t i = 0; i < text.size(); i += piece) p.Feed(std::string_view(text).substr(i, piece));
    EXPECT_EQ(p.Finish(), pulled) << "pieces of " << piece;
    EXPECT_EQ(p.err().message(), pulledErr.message()) << "pieces of " << piece;
  }
  if (err) {
    *err = pulledErr.message();
  } else {
    EXPECT_FALSE(pulledErr) << pulledErr.message();
  }
  return pulled;
}

using Entries = std::vector<ManifestEntry>;

TEST(Manifest, LineRules) {
  const std::string h = "0123456789abcdef";
  struct Case {
    const char* name;
    std::string text;
    Entries want;
  } cases[] = {
      {"plain", h + "\ta.dat\t12\n", {{h, "a.dat", 12}}},
      {"byte-order mark on the first line", "\xEF\xBB\xBF" + h + "\ta.dat\t12\n", {{h, "a.dat", 12}}},
      {"byte-order mark on a later line stays",
       h + "\ta\t1\n\xEF\xBB\xBF" + h + "\tb\t2\n",
       {{h, "a", 1}, {"\xEF\xBB\xBF" + h, "b", 2}}},
      {"CR LF", h + "\ta\t1\r\n" + h + "\tb\t2\r\n", {{h, "a", 1}, {h, "b", 2}}},
      {"no final line end", h + "\ta\t1\n" + h + "\tb\t2", {{h, "a", 1}, {h, "b", 2}}},
      {"backslashes", h + "\tData\\Maps\\a.dat\t3\n", {{h, "Data/Maps/a.dat", 3}}},
      {"four fields", h + "\ta\t12\textra\n", {{h, "a", 12}}},
      {"two fields", h + "\ta\n", {}},
      {"size with unit", h + "\ta\t12kb\n", {}},
      {"space before size", h + "\ta\t 12\n", {}},
      {"negative and plus sizes", h + "\ta\t-1\n" + h + "\tb\t+5\n", {{h, "a", -1}, {h, "b", 5}}},
      {"size overflow", h + "\ta\t9223372036854775808\n", {}},
      {"leading tab is trimmed away", "\ta\t12\n", {}},
      {"surrounding white space", "  \t" + h + "\ta\t1 \t \n", {{h, "a", 1}}},
      {"unicode white space trimmed", "\xE3\x80\x80" + h + "\ta\t1\xC2\xA0\n", {{h, "a", 1}}},
      {"blank and junk lines", "\n\n   \nhello\n#\tcomment\t1x\n\x01\xff\xfe\tx\n", {}},
      {"hash kept as written", "ABC\ta\t1\n", {{"ABC", "a", 1}}},
      {"sorted byte-wise, duplicates kept",
       "1\tb\t1\n2\tB\t1\n3\ta\t1\n4\tb\t2\n",
       {{"2", "B", 1}, {"3", "a", 1}, {"1", "b", 1}, {"4", "b", 2}}},
      {"unsafe paths dropped",
       "1\t../up\t1\n1\ta/../b\t1\n1\ta..b\t1\n1\t/abs\t1\n1\tC:\\x\t1\n1\tC:x\t1\n1\ta:b\t1\n"
       "1\tf.txt:stream\t1\n1\t\\\\server\\share\\x\t1\n1\t//server/share\t1\n1\t\t1\n1\tok\t1\n",
       {{"1", "ok", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseAllWays(c.text), c.want);
  }
}

// The system reads a path up to its first NUL: each of these would reach a
// launcher file or a name the path rules refuse. No control character passes.
TEST(Manifest, ControlCharactersInPathsAreUnsafe) {
  using namespace std::string_literals;
  const std::string h = "0123456789abcdef";
  for (const std::string& path : {"launcher.ini\0x"s, "launcher.ini.\0x"s, "CON\0x"s, "System/DefaultSet.tmp\0.dat"s,
                                  "a\0"s, "\0"s, "Data/a\x01.dat"s, "Data/a\x1f"s, "a\x7f"s, "a\rb"s, "a\x1b[2J"s}) {
    SCOPED_TRACE(support::TestSiteHex(path));
    EXPECT_FALSE(safeRelPath(path));
    EXPECT_EQ(parseAllWays(h + "\t" + path + "\t5\n" + h + "\tok\t1\n"), (Entries{{h, "ok", 1}}));
  }
  // Bytes above 0x7F are text (UTF-8 names), not controls.
  EXPECT_TRUE(safeRelPath("Data/\xC3\xA9t\xC3\xA9.dat"));
}

// A manifest is used whole or not at all: reading only up to a line that is
// too long would drop every file listed after it without a word.
TEST(Manifest, LongLineRefusesTheManifest) {
  const std::string good = "1\ta\t1\n";
  const std::string after = "2\tc\t1\n";
  // 64 KiB with the line end is the longest line read.
  std::string fits = "3\tb\t1" + std::string(kManifestMaxLine - 6, ' ') + "\n";
  ASSERT_EQ(fits.size(), kManifestMaxLine);
  EXPECT_EQ(parseAllWays(good + fits + after).size(), 3u);
  // So is the last line without a line end.
  EXPECT_EQ(parseAllWays(good + fits.substr(0, kManifestMaxLine - 1)).size(), 2u);
  const std::string refused = "the manifest has a line over 65536 bytes";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"one byte over", good + fits.substr(0, kManifestMaxLine - 1) + " \n" + after},
      {"far over", good + "3\tb\t1" + std::string(100 * 1024, ' ') + "\n" + after},
      {"an endless line without a line end", good + std::string(200 * 1024, 'x')},
      {"the last line without a line end", good + std::string(kManifestMaxLine, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    EXPECT_EQ(parseAllWays(c.text, &err), Entries{});
    EXPECT_EQ(err, refused);
  }
}

TEST(Manifest, Bounds) {
  const std::string line = "0123456789abcdef\tData/a.dat\t1\n";  // 30 bytes
  ASSERT_EQ(line.size(), 30u);
  manifestLimits small;
  small.line = 100;
  small.bytes = 300;
  small.entries = 5;
  struct Case {
    const char* what;
    std::string text;
    size_t entries;     // read when no error
    const char* error;  // "" none
  } cases[] = {
      {"as many entries as allowed", std::string(5 * 30, 'x').replace(0, 150, line + line + line + line + line), 5, ""},
      {"one entry more", line + line + line + line + line + line, 0, "the manifest lists more than 5 files"},
      {"one entry more as the last line, without a line end", line + line + line + line + line + line.substr(0, 29), 0,
       "the manifest lists more than 5 files"},
      {"lines that are no entries count only as bytes", std::string(290, '\n') + line.substr(0, 10), 0, ""},
      {"as many bytes as allowed", std::string(300, '\n'), 0, ""},
      {"one byte more", std::string(301, '\n'), 0, "the manifest is over the 300 bytes a manifest may have"},
      {"entries, then too many bytes", line + line + std::string(250, '\n'), 0,
       "the manifest is over the 300 bytes a manifest may have"},
      // Whether it arrives in one piece or in many: the first fault within the limit counts.
      {"a long line within the bytes", std::string(400, 'x'), 0, "the manifest has a line over 100 bytes"},
      {"a long line within the bytes, then a line end", std::string(200, 'x') + "\n" + std::string(200, '\n'), 0,
       "the manifest has a line over 100 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    std::vector<ManifestEntry> got = parseAllWays(c.text, &err, small);
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(got.size(), c.entries);
  }

  // The real bounds, which no client comes near.
  std::string most;
  for (size_t i = 0; i < kManifestMaxEntries; ++i) most += "0\tf\t1\n";
  std::string err;
  EXPECT_EQ(parseAllWays(most, &err).size(), kManifestMaxEntries);
  EXPECT_EQ(err, "");
  EXPECT_EQ(parseAllWays(most + "0\tf\t1\n", &err), Entries{});
  EXPECT_EQ(err, "the manifest lists more than 200000 files");
  std::string blank;
  while (blank.size() < kManifestMaxBytes) blank += std::string(1023, ' ') + "\n";
  ASSERT_EQ(blank.size(), kManifestMaxBytes);
  EXPECT_EQ(parseAllWays(blank, &err), Entries{});
  EXPECT_EQ(err, "");
  EXPECT_EQ(parseAllWays(blank + "\n", &err), Entries{});
  EXPECT_EQ(err, "the manifest is over the 16777216 bytes a manifest may have");
}

// A cached copy that cannot be read to its end counts as none.
TEST(Manifest, ReadErrorGivesNoEntries) {
  std::string text = "1\ta\t1\n2\tb\t2\n";
  bool once = false;
  auto read = [&](char* buf, size_t n, size_t* got) {
    if (once) return support::Error::New("connection reset");
    once = true;
    *got = std::min(n, text.size());
    std::copy(text.begin(), text.begin() + *got, buf);
    return support::Error();
  };
  support::Error err;
  EXPECT_EQ(parseManifest(read, &err), Entries{});
  EXPECT_EQ(err.message(), "connection reset");
}

// Only "sha256:" and 64 lower-case hex digits in the fourth field is a
// strong digest; anything else there leaves the line a three-field line.
TEST(Manifest, StrongDigestField) {
  const std::string h = "0123456789abcdef";
  const std::string d = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  auto line = [&](const std::string& fourth) { return h + "\ta\t12\t" + fourth + "\n"; };
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the entry's Sha256
  } cases[] = {
      {"strong digest", line("sha256:" + d), d},
      {"fields after it ignored", line("sha256:" + d + "\tmore"), d},
      {"CR LF", h + "\ta\t12\tsha256:" + d + "\r\n", d},
      {"white space after it", line("sha256:" + d + " \t "), d},
      {"upper-case digits", line("sha256:BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), ""},
      {"upper-case prefix", line("SHA256:" + d), ""},
      {"one digit short", line("sha256:" + d.substr(1)), ""},
      {"one digit more", line("sha256:" + d + "0"), ""},
      {"not hex", line("sha256:" + d.substr(1) + "g"), ""},
      {"without the prefix", line(d), ""},
      {"prefix only", line("sha256:"), ""},
      {"space inside", line("sha256: " + d.substr(1)), ""},
      {"in the fifth field", h + "\ta\t12\t\tsha256:" + d + "\n", ""},
      {"another digest", line("blake3:" + d), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseAllWays(c.text), (Entries{{h, "a", 12, c.want}}));
  }
}

TEST(Manifest, FormatReadsBack) {
  const std::string d = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  Entries list = {
      {"ffffffffffffffff", "A/b c.dat", 0}, {"0000000000000001", "a", -3}, {"x", "z/y", 1LL << 40}, {"1", "s", 3, d}};
  std::string text = formatManifest(list);
  EXPECT_EQ(text.substr(0, 31), "ffffffffffffffff\tA/b c.dat\t0\n00");
  EXPECT_NE(text.find("1\ts\t3\tsha256:" + d + "\n"), std::string::npos);
  Entries sorted = list;
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.Path < b.Path; });
  EXPECT_EQ(parseAllWays(text), sorted);
}

TEST(Manifest, SafeRelPath) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"a.dat", true},
      {"Data/Maps/a.dat", true},
      {"./a", true},
      {"a b/c d.dat", true},
      {"CONSOLE.dat", true},
      {"com10", true},
      {"lpt0.txt", true},
      {".hidden", true},
      {"", false},
      {"/etc/passwd", false},
      {"../a", false},
      {"a/../../b", false},
      {"a..b", false},
      {"C:/x", false},
      {"C:x", false},
      {"c:\\x", false},
      {"\\\\server\\share", false},
      {"//server/share", false},
      {"file.txt:stream", false},
      {"file.txt::$DATA", false},
      // Windows would reach another file or a device through these.
      {"launcher.ini.", false},
      {"launcher.ini ", false},
      {"Data./a", false},
      {"Data /a", false},
      {"CON", false},
      {"con.txt", false},
      {"Data/nul", false},
      {"NUL.tar.gz", false},
      {"aux", false},
      {"Prn.log", false},
      {"COM1", false},
      {"com9.dat", false},
      {"LPT1", false},
      {"lpt9.x", false},
      {"nul .txt", false},
      {"conin$", false},
      {"CONOUT$.x", false},
      // The updater's own partial files, in any spelling; a folder of that name elsewhere is the client's.
      {"_partial/0123456789abcdef.part", false},
      {"_Partial/x", false},
      {"./_PARTIAL/x", false},
      {".//_partial\\x", false},
      {"_partial", false},
      {"Data/_partial/x", true},
      {"_partial.dat", true},
      {"_partials/x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(safeRelPath(c.path), c.want);
  }
}

TEST(Manifest, SkipSet) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"launcher.ini", true},
      {"LAUNCHER.INI", true},
      {"Data/launcher.ini", true},
      {"system\\DefaultSet.TMP", true},
      {"Other/DefaultSet.tmp", true},
      {"./revevuveduvo.exe", true},
      {"System//DefaultSet.tmp", true},
      {"REVEVUVEDUVO.EXE", true},
      {"x/../launcher.ini", true},
      {"System/DefaultSet.tmp.bak", false},
      {"launcher.ini.old", false},
      {"manifest.txt", false},
      {"Vorn.bin", false},
      // The program of either build, and what the launcher's own update keeps beside it.
      {"revevuveduvo", true},
      {"Revevuveduvo", true},
      {"Data/revevuveduvo", true},
      {"revevuveduvo.exe.part", true},
      {"revevuveduvo.exe.new", true},
      {"REVEVUVEDUVO.EXE.OLD", true},
      {"revevuveduvo.new", true},
      {"revevuveduvo.old", true},
      {"revevuveduvo.part", true},
      {"revevuveduvo.new.part", true},
      {"revevuveduvo.new.part.info", true},
      {"revevuveduvo.exe.new.part.info", true},
      {"revevuveduvo.exe.part.info", true},
      {"revevuveduvo.txt", false},
      {"revevuveduvo.exe.bak", false},
      {"revevuveduvo2", false},
      {"my-revevuveduvo", false},
      {"revevuveduvo.new.old", false},
      // The lock that keeps a second launcher out of the folder.
      {"revevuveduvo.lock", true},
      {"REVEVUVEDUVO.LOCK", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isSkipped(c.path), c.want);
  }
}

}  // namespace
}  // namespace update
