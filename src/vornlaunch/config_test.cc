/*
 * Checks loading, resolving and saving of the settings through real files in temporary folders.
 * Most tests write a launcher.ini, load it through LoadFrom with one fixed set of build defaults,
 * and compare the fields, the joined error text or the bytes that Save leaves behind. Several load
 * the same folder a second time to prove that a saved file reads back alike. Where the outcome
 * depends on the platform, such as line ends, an ANSI code page or password protection, the test
 * asks the support code at run time and picks its expectation from the answer.
 */
#include "vornlaunch/config.h"

#include <gtest/gtest.h>

#include "support/fs.h"
#include "support/strings.h"
#include "support/test_util.h"
#include "support/textcode.h"

namespace vornlaunch {
namespace {

// The build defaults used by LoadFrom. Editions other than 3569 must not end up with this host or
// this site.
constexpr const char* kHost = "play.vorn.example";
constexpr const char* kSite = "https://play.vorn.example";

// `text` with the platform's line ends, as the launcher saves it.
std::string withLineEnds(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += support::kTextLineEnd;
    } else {
      out += c;
    }
  }
  return out;
}

// True where text that is not UTF-8 is read in an ANSI code page (Windows).
bool hasAnsiCodePage() {
  // One byte that is not valid UTF-8 by itself is enough to ask, and the converted text is thrown
  // away.
  std::string text;
  return support::AnsiToUtf8("\xf6", &text);
}

// `text` as UTF-16 with its byte-order mark, little- or big-endian.
std::string utf16(std::string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : support::Utf8ToUtf16(text)) {
    // The letter A, 0x0041, gives the bytes 41 00 in little-endian order and 00 41 in big-endian
    // order.
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? lo : hi;
    out += little ? hi : lo;
  }
  return out;
}

// Loads `ini` (nullptr: no file) from a fresh launcher folder.
struct Loaded {
  // Holds the settings next to the error because a load fills both: an error does not mean that
  // cfg is unusable.
  Config cfg;
  support::Error err;
};
// With nullptr the folder is left as it is, so the same call serves for a first start in an empty
// folder and for reading back a file that was saved before.
Loaded LoadFrom(const support::TempDir& dir, const char* ini) {
  if (ini) dir.Write("launcher.ini", ini);
  Loaded l;
  l.err = loadConfigIn(dir.path(), support::Error(), {"3569", kHost, kSite}, &l.cfg);
  return l;
}
// The same with bytes that may hold NUL.
Loaded LoadFrom(const support::TempDir& dir, const std::string& ini) {
  // Written from the string with its full length, then loaded through the other overload with
  // nullptr; passing c_str() would end the text at the first NUL.
  dir.Write("launcher.ini", ini);
  return LoadFrom(dir, nullptr);
}

// The whole file for the default edition, with plain \n ends; withLineEnds adapts it before
// comparing. It has 33 lines, the number SaveLineEnds counts, so a change to the template in Save
// has to be made in both places.
const char kTemplate[] =
    "; vornlauncher settings. Point Host at your server; the rest can stay as-is.\n"
    "; ClientDir empty = the folder this launcher sits in (copy it into your Vorn client).\n"
    "\n"
    "[Game]\n"
    "; Which Vorn episode this client is. It picks the connection port and the\n"
    "; login handoff format, so it has to match the client you are running.\n"
    ";   lumen6 | 347 | 348 | 3569\n"
    "Version      = 3569\n"
    "\n"
    "[Server]\n"
    "Host         = play.vorn.example\n"
    "; Advanced: Version sets these. Uncomment only if you changed SERVICE_PORT\n"
    "; in the server's settings.cfg.\n"
    "; GamePort     = 27800\n"
    "; AuthPort     = 27801\n"
    "\n"
    "[Client]\n"
    "ClientDir    = \n"
    "ClientBinary = Vorn.bin\n"
    "\n"
    "[Credentials]\n"
    "Remember     = false\n"
    "Email        = \n"
    "Password     = \n"
    "\n"
    "[National]\n"
    "; -1 = use this game version's own default region\n"
    "NationCode   = -1\n"
    "\n"
    "[Update]\n"
    "; The server's website, e.g. https://play.vorn.example. The launcher checks it for\n"
    "; updated client files before starting the game. Leave EMPTY to never check.\n"
    "URL          = https://play.vorn.example\n";

TEST(Config, FirstStartWritesTheTemplate) {
  support::TempDir dir;
  Loaded l = LoadFrom(dir, nullptr);
  // A missing file is no problem to report, because the load writes the template in its place.
  EXPECT_FALSE(l.err) << l.err.message();
  EXPECT_EQ(dir.Read("launcher.ini"), withLineEnds(kTemplate));
  EXPECT_EQ(l.cfg.Version, "3569");
  EXPECT_EQ(l.cfg.NationCode, -1);
  EXPECT_EQ(l.cfg.Game().Key, "vorn3569");
}

TEST(Config, ResolveTable) {
  struct Case {
    const char* name;
    const char* ini;
    std::string version, host;
    uint16_t game, auth;
    std::string url, note;
  } cases[] = {
      {"header case and keys are folded", "[GAME]\nVERSION = 347\n", "347", "127.0.0.1", 27790, 27791, "", ""},
      {"keys before any header are ignored", "Version = 347\n", "3569", kHost, 27800, 27801, kSite, ""},
      {"a ; after a value is part of it", "[Game]\nVersion = 347 ; old\n", "3569", kHost, 27800, 27801, kSite,
       "unknown Version \"347 ; old\" in launcher.ini; using 3569 (valid: lumen6 | 347 | 348 | 3569)"},
      {"stale port of another edition", "[Server]\nGamePort = 27790\n", "3569", kHost, 27800, 27801, kSite, ""},
      {"own explicit port stays", "[Server]\nGamePort = 30000\nAuthPort=30001\n", "3569", kHost, 30000, 30001, kSite,
       ""},
      {"bad ports fall back", "[Server]\nGamePort = abc\nAuthPort = 0\n", "3569", kHost, 27800, 27801, kSite, ""},
      {"other edition on the default host",
       "[Game]\nVersion=347\n[Server]\nHost = PLAY.Vorn.Example\n[Update]\nURL = https://play.vorn.example///\n", "347",
       "127.0.0.1", 27790, 27791, "", "Version is 347, so Host was reset to 127.0.0.1 (play.vorn.example runs 3569)"},
      {"other edition without a host", "[Game]\nVersion=ep 3.4.8\n", "348", "127.0.0.1", 27795, 27796, "", ""},
      {"empty Host uses the default", "[Server]\nHost =\n", "3569", kHost, 27800, 27801, kSite, ""},
      {"empty URL turns updates off", "[Update]\nURL =\n", "3569", kHost, 27800, 27801, "", ""},
      {"trailing slashes go", "[Update]\nURL = http://127.0.0.1:8080//\n", "3569", kHost, 27800, 27801,
       "http://127.0.0.1:8080", ""},
      {"later lines win", "[Server]\nHost=a\nHost=b\n", "3569", "b", 27800, 27801, kSite, ""},
      {"a UTF-8 byte-order mark is dropped", "\xEF\xBB\xBF[Game]\nVersion=347\n", "347", "127.0.0.1", 27790, 27791, "",
       ""},
      {"CRLF line ends", "[Game]\r\nVersion=347\r\n[Server]\r\nHost=10.0.0.5\r\n", "347", "10.0.0.5", 27790, 27791, "",
       ""},
      {"both notes", "[Game]\nVersion=99\n[Server]\nHost=play.vorn.example\n", "3569", kHost, 27800, 27801, kSite,
       "unknown Version \"99\" in launcher.ini; using 3569 (valid: lumen6 | 347 | 348 | 3569)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    Loaded l = LoadFrom(dir, c.ini);
    EXPECT_EQ(l.cfg.Version, c.version);
    EXPECT_EQ(l.cfg.Host, c.host);
    EXPECT_EQ(l.cfg.GamePort, c.game);
    EXPECT_EQ(l.cfg.AuthPort, c.auth);
    EXPECT_EQ(l.cfg.UpdateURL, c.url);
    // No row has a read error or an unreadable line, so the message is just the note from resolve,
    // or empty.
    EXPECT_EQ(l.err.message(), c.note);
    EXPECT_EQ(l.cfg.Game().ID, c.version);
  }
}

TEST(Config, JunkNeverStopsTheProgram) {
  struct Case {
    const char* name;
    std::string ini;
    std::string err;
  } cases[] = {
      {"binary junk", std::string("\0\xff\x01[\x80]=\n\xfe=\xfd\n", 12),
       hasAnsiCodePage() ? ""
                         : "line 1 and 1 more lines of launcher.ini are not UTF-8 text and were ignored: save the "
                           "file as UTF-8"},
      {"a 70 KB line", "[Server]\nHost=a\n" + std::string(70000, 'x') + "\nHost=b\n",
       "read launcher.ini: line too long"},
      {"credentials without e-mail", "[Credentials]\nRemember = yes\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    Loaded l = LoadFrom(dir, c.ini);
    EXPECT_EQ(l.err.message(), c.err);
    EXPECT_EQ(l.cfg.Version, "3569");
    // In the last row Remember = yes is switched off again because no e-mail goes with it.
    EXPECT_FALSE(l.cfg.Remember);
    EXPECT_NE(l.cfg.GamePort, 0);
    EXPECT_FALSE(l.cfg.Host.empty());
  }
  // Settings read before a read error are kept.
  support::TempDir dir;
  // parse sets the fields line by line, so Host is already stored when the overlong line stops it,
  // and resolve then leaves it alone.
  Loaded l = LoadFrom(dir, ("[Server]\nHost=kept\n" + std::string(70000, 'x')).c_str());
  EXPECT_EQ(l.cfg.Host, "kept");
}

// launcher.ini as editors save it: every form reads the same settings.
TEST(Config, EncodingsEditorsSave) {
  // Mixes characters of two, three and four UTF-8 bytes; the last kind takes two units in UTF-16.
  const std::string dirName = "C:\\Users\\J\xC3\xB6rg\\Spiele\\Vorn \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE O'Brien";
  // Comments long enough to carry the text over several reads, so that
  // characters of two UTF-16 units meet a read's end somewhere.
  std::string padding;
  // 900 short lines make about 17 KB of UTF-8, while no single line comes near the length limit.
  for (int i = 0; i < 900; ++i) padding += "; \xF0\x9F\x8E\xAE padding " + std::to_string(i) + "\n";
  const std::string text = "[Game]\nVersion = 347\n" + padding + "[Client]\nClientDir = " + dirName + "\n";
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8", text},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + text},
      {"UTF-8, CR LF", crlf},
      {"UTF-16 little-endian (Notepad's Unicode)", utf16(crlf, true)},
      {"UTF-16 big-endian", utf16(text, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    dir.Write("launcher.ini", c.bytes);
    Loaded l;
    l.err = loadConfigIn(dir.path(), support::Error(), {"3569", kHost, kSite}, &l.cfg);
    EXPECT_FALSE(l.err) << l.err.message();
    // The padding comments must pass as text too: one unit torn at the edge of a read could show
    // up here as a notice.
    EXPECT_TRUE(l.cfg.notices().empty());
    EXPECT_EQ(l.cfg.Version, "347");
    EXPECT_EQ(l.cfg.ClientDir, dirName);
  }
}

// Bytes that are not UTF-8 are the ANSI code page of older Windows editors;
// where there is none they are named by their line, and the rest is read.
TEST(Config, TextThatIsNotUtf8) {
  support::TempDir dir;
  Loaded l = LoadFrom(dir, "[Game]\nVersion = 347\n[Client]\nClientDir = C:\\J\xF6rg\n[Server]\nHost = 10.0.0.5\n");
  EXPECT_EQ(l.cfg.Version, "347");
  EXPECT_EQ(l.cfg.Host, "10.0.0.5");
  std::string ansi;
  // The expected letter is taken from the conversion itself, since the same byte stands for
  // different letters in different code pages.
  if (support::AnsiToUtf8("\xF6", &ansi)) {
    EXPECT_FALSE(l.err) << l.err.message();
    EXPECT_EQ(l.cfg.ClientDir, "C:\\J" + ansi + "rg");
    EXPECT_TRUE(l.cfg.notices().empty());
  } else {
    const std::string notice = "line 4 of launcher.ini is not UTF-8 text and was ignored: save the file as UTF-8";
    EXPECT_EQ(l.err.message(), notice);
    EXPECT_EQ(l.cfg.ClientDir, "");
    EXPECT_EQ(l.cfg.notices(), std::vector<std::string>{notice});
  }
}

// Every problem of a load is one text of its own, for the window and the log.
TEST(Config, NoticesOneTextEach) {
  support::TempDir dir;
  // Version 99 falls back to the default edition, which may use the default host, so the host adds
  // no second notice.
  Loaded l = LoadFrom(dir, "[Game]\nVersion=99\n[Server]\nHost=play.vorn.example\n");
  const std::string note = "unknown Version \"99\" in launcher.ini; using 3569 (valid: lumen6 | 347 | 348 | 3569)";
  EXPECT_EQ(l.cfg.notices(), std::vector<std::string>{note});
  // With a code page the byte below would read as text and give no notice, so the rest applies
  // only without one.
  if (hasAnsiCodePage()) return;
  l = LoadFrom(dir, "[Game]\nVersion=99\n\xff\n");
  const std::string line = "line 3 of launcher.ini is not UTF-8 text and was ignored: save the file as UTF-8";
  // The line notice comes first because parse adds it before resolve has produced its note; the
  // joined error keeps that order.
  EXPECT_EQ(l.cfg.notices(), (std::vector<std::string>{line, note}));
  EXPECT_EQ(l.err.message(), line + "; " + note);
  support::TempDir fresh;
  l = LoadFrom(fresh, nullptr);
  EXPECT_TRUE(l.cfg.notices().empty());
}

TEST(Config, UnreadableFileGivesDefaultsAndAnOpenError) {
  support::TempDir dir;
  // Opening a folder as a file fails with something other than "not found", so the load must
  // report it and not try to write a template.
  ASSERT_FALSE(support::MakeDirs(dir.Path("launcher.ini")));  // a folder where the file should be
  Loaded l = LoadFrom(dir, nullptr);
  EXPECT_TRUE(l.err);
  EXPECT_EQ(l.cfg.Host, kHost);
  EXPECT_EQ(l.cfg.GamePort, 27800);
}

TEST(Config, SaveAndLoadRoundTrip) {
  support::TempDir dir;
  Loaded l = LoadFrom(dir, "[Game]\nVersion=348\n[Server]\nHost=10.1.2.3\nGamePort=31000\n");
  Config& c = l.cfg;
  c.ClientDir = "..\\client";
  c.ClientBinary = "Game.exe";
  c.NationCode = 7;
  c.UpdateURL = "http://127.0.0.1:9";
  // With Remember off, Save writes empty credentials although both fields are filled in memory.
  c.Remember = false;
  c.Email = "a@b.c";
  c.Password = "secret";
  ASSERT_FALSE(c.Save());
  std::string text = dir.Read("launcher.ini");
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find(withLineEnds("Email        = \n")), std::string::npos);  // not remembered: cleared
  // The port came from the file, so it is written without a leading semicolon; AuthPort did not
  // and stays a comment.
  EXPECT_NE(text.find(withLineEnds("\nGamePort     = 31000\n")), std::string::npos);

  Loaded back = LoadFrom(dir, nullptr);
  EXPECT_EQ(back.cfg.Version, "348");
  EXPECT_EQ(back.cfg.Host, "10.1.2.3");
  EXPECT_EQ(back.cfg.GamePort, 31000);
  // Not set in the file, so it comes from edition 348 again on this load.
  EXPECT_EQ(back.cfg.AuthPort, 27796);
  EXPECT_EQ(back.cfg.ClientDir, "..\\client");
  EXPECT_EQ(back.cfg.ClientBinary, "Game.exe");
  EXPECT_EQ(back.cfg.NationCode, 7);
  EXPECT_EQ(back.cfg.UpdateURL, "http://127.0.0.1:9");
  EXPECT_FALSE(back.cfg.Remember);
  EXPECT_EQ(back.cfg.Email, "");
}

TEST(Config, SaveKeepsThePortLinesTheFileSet) {
  // A port in use is written plainly only when the file set it and resolve kept it. 27790 belongs
  // to another edition and abc does not parse, so both give way to a comment with 27800.
  struct Case {
    const char* name;
    const char* ini;
    std::string game, auth;  // the two lines Save writes
  } cases[] = {
      {"no port lines", "[Server]\nHost=h\n", "; GamePort     = 27800", "; AuthPort     = 27801"},
      {"a moved launcher port", "[Server]\nAuthPort = 30000\n", "; GamePort     = 27800", "AuthPort     = 30000"},
      {"both ports, the edition's own too", "[Server]\nGamePort=27800\nAuthPort=30001\n", "GamePort     = 27800",
       "AuthPort     = 30001"},
      {"another edition's port is replaced", "[Server]\nGamePort = 27790\nAuthPort = 27791\n", "; GamePort     = 27800",
       "; AuthPort     = 27801"},
      {"a port that does not read", "[Server]\nGamePort = abc\nAuthPort = 0\n", "; GamePort     = 27800",
       "; AuthPort     = 27801"},
      {"a commented line stays a comment", "[Server]\n; AuthPort = 30000\n", "; GamePort     = 27800",
       "; AuthPort     = 27801"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    Loaded l = LoadFrom(dir, c.ini);
    ASSERT_FALSE(l.cfg.Save());
    std::string text = dir.Read("launcher.ini");
    // The match runs from the port lines right up to [Client], so an old commented port line
    // written back as a player's comment would break it. That matters because such lines would
    // otherwise pile up with every save.
    EXPECT_NE(text.find(withLineEnds("\n" + c.game + "\n" + c.auth + "\n\n[Client]\n")), std::string::npos) << text;
  }

  // Saved, read and saved again, the moved port is still the one in use.
  support::TempDir dir;
  Loaded l = LoadFrom(dir, "[Server]\nAuthPort = 30000\n");
  ASSERT_FALSE(l.cfg.Save());
  Loaded again = LoadFrom(dir, nullptr);
  // Two saves in a row show that the uncommented line is recognised again as the file's own port.
  ASSERT_FALSE(again.cfg.Save());
  EXPECT_EQ(LoadFrom(dir, nullptr).cfg.AuthPort, 30000);
  // A port given for one run (-authport) is not written over the file's line.
  l.cfg.AuthPort = 30005;
  ASSERT_FALSE(l.cfg.Save());
  EXPECT_EQ(LoadFrom(dir, nullptr).cfg.AuthPort, 30000);
}

// Saved as UTF-8 without a mark, with the line ends of the platform's
// editors; read back whole either way.
TEST(Config, SaveLineEnds) {
  support::TempDir dir;
  Loaded l = LoadFrom(dir, "\xEF\xBB\xBF[Client]\nClientDir = J\xC3\xB6rg\n");
  ASSERT_FALSE(l.cfg.Save());
  std::string text = dir.Read("launcher.ini");
  // Searching back from position 0 can match only at the very start, so this also proves that the
  // byte-order mark was not written.
  EXPECT_EQ(text.rfind("; vornlauncher settings.", 0), 0u);
  EXPECT_NE(text.find("ClientDir    = J\xC3\xB6rg" + std::string(support::kTextLineEnd)), std::string::npos);
  size_t lines = 0, crlf = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++lines;
    if (i > 0 && text[i - 1] == '\r') ++crlf;
  }
  // The loaded file held nothing beyond known keys, so the saved one has exactly the template's
  // lines.
  EXPECT_EQ(lines, 33u);
  // Either every line ends in CR LF or none does; a mixture fails on both platforms.
  EXPECT_EQ(crlf, std::string_view(support::kTextLineEnd) == "\r\n" ? lines : 0u);
  Loaded again = LoadFrom(dir, nullptr);
  EXPECT_FALSE(again.err) << again.err.message();
  EXPECT_EQ(again.cfg.ClientDir, "J\xC3\xB6rg");
}

TEST(Config, SaveReplacesTheFileInOneStep) {
  support::TempDir dir;
  Loaded l = LoadFrom(dir, "[Server]\nHost=old\n");
  // The field is changed in memory only, so finding it in the file shows that Save replaced the
  // old content.
  l.cfg.Host = "new";
  ASSERT_FALSE(l.cfg.Save());
  EXPECT_NE(dir.Read("launcher.ini").find(withLineEnds("Host         = new\n")), std::string::npos);
  // Nothing but the settings file is left beside it.
  EXPECT_TRUE(support::StatPath(dir.Path("launcher.ini.tmp")).Is(support::ErrNotExist));
}

TEST(Config, SetVersionKeepsTheKeysTheFileSet) {
  support::TempDir dir;
  Loaded l = LoadFrom(dir, "[Server]\nHost=10.0.0.9\n");
  EXPECT_EQ(l.cfg.SetVersion("347"), "");
  EXPECT_EQ(l.cfg.Host, "10.0.0.9");
  EXPECT_EQ(l.cfg.GamePort, 27790);
  // The file set no address, and the default one belongs to 3569, so it is dropped with the change
  // of edition.
  EXPECT_EQ(l.cfg.UpdateURL, "");
  // An empty text is not nullptr: it overwrites the earlier file with an empty one, so no key
  // counts as set and Host follows the edition.
  Loaded d = LoadFrom(dir, "");
  EXPECT_EQ(d.cfg.SetVersion("347"), "");
  EXPECT_EQ(d.cfg.Host, "127.0.0.1");
}

TEST(Config, ResolveClientDir) {
  support::TempDir dir;
  // The override is shared by the whole process, which is why the test clears it at its end.
  setExeDirForTesting(support::JoinPath(dir.path(), "launcher"));
  Config c;
  std::string got;
  ASSERT_FALSE(c.ResolveClientDir(&got));
  EXPECT_EQ(got, support::JoinPath(dir.path(), "launcher"));
  c.ClientDir = support::kPathSeparator == '\\' ? "..\\client" : "../client";
  ASSERT_FALSE(c.ResolveClientDir(&got));
  // The join has to resolve the two dots, giving a sibling of the launcher's folder and not a path
  // that still contains them.
  EXPECT_EQ(got, support::JoinPath(dir.path(), "client"));
  // A path with a drive letter must count as absolute on every platform that runs this test, or it
  // would be joined to the launcher's folder.
  c.ClientDir = "D:\\Games\\Client";
  ASSERT_FALSE(c.ResolveClientDir(&got));
  EXPECT_EQ(got, "D:\\Games\\Client");
  setExeDirForTesting("");
}

TEST(Config, SmallRules) {
  EXPECT_EQ(parsePort(" 27790 ", 1), 27790);
  EXPECT_EQ(parsePort("65536", 1), 1);
  // A sign is not accepted, although the number behind it would be in range.
  EXPECT_EQ(parsePort("+5", 1), 1);
  for (const char* t : {"1", "on", " YES ", "True"}) EXPECT_TRUE(parseBool(t)) << t;
  // A lone y is not a short form of yes; whatever is not on the list reads as false.
  for (const char* t : {"0", "off", "y", ""}) EXPECT_FALSE(parseBool(t)) << t;
  EXPECT_TRUE(isStalePort(27790, 27800));
  EXPECT_FALSE(isStalePort(27800, 27800));
  EXPECT_FALSE(isStalePort(30000, 27800));
  EXPECT_EQ(appendNote("", "b"), "b");
  EXPECT_EQ(appendNote("a", "b"), "a; b");
}

TEST(Config, SecretsOfEveryForm) {
  EXPECT_EQ(encodeSecret(""), "");
  EXPECT_EQ(decodeSecret(""), "");
  EXPECT_EQ(decodeSecret("not base64!"), "");
  // The old key-combined form is still read.
  EXPECT_EQ(decodeSecret(encodeLegacySecretForTesting("hunter2-ü")), "hunter2-ü");
  // A data-protection blob that cannot be unprotected is no password, not garbage.
  std::string foreign("\x01\x00\x00\x00\xD0\x8C\x9D\xDF\x01\x15\xD1\x11\x8C\x7A\x00\xC0\x4F\xC2\x97\xEB", 20);
  // The header is given with its length because it holds NUL bytes, and a made-up body follows.
  // Unprotecting fails, and the header alone then keeps decodeSecret from treating the bytes as
  // the old form.
  foreign += std::string(120, '\x5a');
  EXPECT_EQ(decodeSecret(support::Base64Encode(foreign)), "");
}

// An old-form password is read, and the next save stores whatever the
// platform's protection gives (never the old form, never the plain text).
TEST(Config, OldFormIsRewrittenOnSave) {
  support::TempDir dir;
  std::string old = encodeLegacySecretForTesting("hunter2");
  Loaded l = LoadFrom(dir, ("[Credentials]\nRemember=true\nEmail=a@b.c\nPassword=" + old + "\n").c_str());
  // The old value fails to unprotect and lacks the header, so decodeSecret falls through to the
  // XOR form.
  EXPECT_EQ(l.cfg.Password, "hunter2");
  ASSERT_FALSE(l.cfg.Save());
  std::string text = dir.Read("launcher.ini");
  EXPECT_EQ(text.find(old), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // An empty result for a non-empty text means the platform offers no protection; the save then
  // stored no password, and loading gives none back.
  EXPECT_EQ(LoadFrom(dir, nullptr).cfg.Password, encodeSecret("x").empty() ? "" : "hunter2");
}

}  // namespace
}  // namespace vornlaunch
