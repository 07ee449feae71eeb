/*
 * Turns the launcher's settings file into resolved settings for one start. loadConfigIn opens the
 * file, lets parse copy its lines into the fields, then has resolve fill what the file left unset
 * from the build defaults and the chosen edition. The key names that parse records tell resolve
 * whether a value came from the file or may be replaced, so parsing has to come first. Problems
 * are gathered as notices and handed back as one joined error, while the Config stays usable.
 * SetVersion can run resolve again later from the stored defaults and key names.
 */
#include "vornlaunch/config.h"

#include <algorithm>
#include <mutex>

#include "support/format.h"
#include "support/fs.h"
#include "support/strings.h"
#include "support/textcode.h"
#include "vornlaunch/settings_text.h"

namespace vornlaunch {
namespace {

// A line of the settings file, its line end included, may be this long.
constexpr size_t kMaxConfigLine = 65536;

std::string TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Resolves one port; returns it when the file's value stays, 0 when the edition's default replaced it.
uint16_t keepPort(bool seen, uint16_t* port, uint16_t own) {
  // A port of 0 did not parse, and a stale one belongs to another edition: with own 27800, 30000
  // stays and 27790 is replaced. A returned 0 later makes Save write the port as a comment.
  if (seen && *port != 0 && !isStalePort(*port, own)) return *port;
  *port = own;
  return 0;
}

// Expects a lower-case name. The list has to match the headers Save writes itself, because parse
// keeps a header outside it as one of the player's lines.
bool isKnownSection(std::string_view section) {
  for (const char* s : {"game", "server", "client", "credentials", "national", "update"}) {
    if (section == s) return true;
  }
  return false;
}

std::mutex exe_dir_mu;
std::string exe_dir_override;

}  // namespace

uint16_t parsePort(std::string_view text, uint16_t fallback) {
  auto v = support::ParseUint64(support::TrimSpace(text));
  // The range is tested before the cast, so 65536 gives the fallback instead of wrapping to 0.
  if (!v || *v == 0 || *v > 65535) return fallback;
  return static_cast<uint16_t>(*v);
}

bool parseBool(std::string_view text) {
  std::string v = support::ToLower(support::TrimSpace(text));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool isStalePort(uint16_t port, uint16_t own) {
  if (port == own) return false;
  auto known = knownPorts();
  return std::find(known.begin(), known.end(), port) != known.end();
}

std::string appendNote(const std::string& note, const std::string& more) {
  return note.empty() ? more : note + "; " + more;
}

const char* boolStr(bool flag) { return flag ? "true" : "false"; }

void setExeDirForTesting(const std::string& dir) {
  std::lock_guard<std::mutex> lock(exe_dir_mu);
  exe_dir_override = dir;
}

// On failure the folder is still set, to the current directory, along with the error.
support::Error ExeDir(std::string* dir) {
  {
    std::lock_guard<std::mutex> lock(exe_dir_mu);
    if (!exe_dir_override.empty()) {
      *dir = exe_dir_override;
      return support::Error();
    }
  }
  if (support::Error e = support::ExecutableDir(dir)) {
    *dir = ".";
    return support::Errorf("locate executable: %w", e);
  }
  return support::Error();
}

support::Error Config::parse(support::LineReader::ReadFn read, std::set<std::string>* seen) {
  support::LineReader lines(settingsBytes(std::move(read)), kMaxConfigLine);
  std::string section, text;
  std::string_view raw;
  int firstBad = 0, bad = 0;  // lines that are not text: one notice names them all
  // The count goes up in the loop header, so skipped lines are numbered too and a notice names the
  // right line.
  for (int number = 1; lines.Next(&raw); ++number) {
    if (!settingsLine(raw, &text)) {
      if (bad++ == 0) firstBad = number;
      readable_ = false;
      continue;
    }
    // This view points into text, which the next round overwrites; whatever outlives the round is
    // copied into a string.
    std::string_view line = support::TrimSpace(text);
    if (line.empty()) continue;
    // The player's own lines: a save writes them back where they were.
    auto keep = [&] { kept_.push_back({section, std::string(line)}); };
    if (line[0] == ';' || line[0] == '#') {
      keep();
      continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      // Repeated brackets go as well: [[Game]] and [Game] both give the section game.
      std::string_view name = line;
      while (!name.empty() && (name.front() == '[' || name.front() == ']')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == '[' || name.back() == ']')) name.remove_suffix(1);
      section = support::ToLower(name);
      // Save writes the known headers itself. An unknown one is kept as the first line of its own
      // section, so it comes back above that section's keys.
      if (!isKnownSection(section)) keep();
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || section.empty()) {
      keep();
      continue;
    }
    std::string key = section + "." + support::ToLower(support::TrimSpace(line.substr(0, eq)));
    std::string value(support::TrimSpace(line.substr(eq + 1)));
    if (key == "game.version" || key == "game.game" || key == "server.version" || key == "server.game") {
      if (!value.empty()) Version = value;
    } else if (key == "server.host") {
      if (!value.empty()) {
        Host = value;
        seen->insert("host");
      }
    } else if (key == "server.gameport") {
      // A bad value falls back to what the field already holds: 30000 followed by abc stays 30000,
      // while abc alone leaves 0 for resolve to replace.
      GamePort = parsePort(value, GamePort);
      seen->insert("gameport");
    } else if (key == "server.authport") {
      AuthPort = parsePort(value, AuthPort);
      seen->insert("authport");
    } else if (key == "client.clientdir") {
      ClientDir = value;
    } else if (key == "client.clientbinary") {
      if (!value.empty()) {
        ClientBinary = value;
        seen->insert("clientbinary");
      }
    } else if (key == "credentials.email") {
      Email = value;
    } else if (key == "credentials.password") {
      Password = decodeSecret(value);
    } else if (key == "credentials.remember") {
      Remember = parseBool(value);
    } else if (key == "national.nationcode") {
      if (auto n = support::ParseInt64(value)) NationCode = *n;
    } else if (key == "update.url") {
      UpdateURL = TrimTrailingSlashes(value);
      // Recorded for an empty value too, unlike Host, so that resolve leaves the address empty
      // instead of putting the default back.
      seen->insert("url");
    } else {
      keep();
    }
  }
  if (bad == 1) {
    notices_.push_back(support::Sprintf("line %d of %s is not UTF-8 text and was ignored: save the file as UTF-8",
                                        firstBad, kConfigFileName));
  } else if (bad > 1) {
    notices_.push_back(
        support::Sprintf("line %d and %d more lines of %s are not UTF-8 text and were ignored: save the file as UTF-8",
                         firstBad, bad - 1, kConfigFileName));
  }
  if (lines.err()) return lines.err();
  if (Email.empty()) Remember = false;
  return support::Error();
}

std::string Config::resolve(const BuildDefaults& defaults, const std::set<std::string>& seen) {
  std::string_view defaultEdition = defaults.Edition, defaultHost = defaults.Host;
  std::string_view defaultUpdateURL = defaults.UpdateURL;
  std::string note;
  std::string name = !Version.empty() ? Version : !defaultEdition.empty() ? std::string(defaultEdition) : "3569";
  bool found = false;
  vornlaunch::Game g = GameFor(name, &found);
  if (!found) {
    note = support::Sprintf("unknown Version %q in %s; using %s (valid: %s)", Version, kConfigFileName, "3569",
                            VersionChoices());
    g = GameFor("3569", nullptr);
  }
  // The edition's ID replaces the spelling the file used, so "ep 3.4.8" becomes 348 here and in
  // the next save.
  Version = g.ID;
  game_ = g;
  bool defaultInUse = !defaultEdition.empty() && normalizeVersionID(defaultEdition) == g.ID;

  // A port the file set and that survives these rules is the player's own: Save writes it back as it came.
  fileGamePort_ = keepPort(seen.count("gameport") > 0, &GamePort, g.DefaultGamePort);
  fileAuthPort_ = keepPort(seen.count("authport") > 0, &AuthPort, g.DefaultAuthPort);
  if (!seen.count("clientbinary") || ClientBinary.empty()) ClientBinary = g.ClientBinary;
  if (!seen.count("host") || Host.empty())
    Host = defaultInUse && !defaultHost.empty() ? std::string(defaultHost) : "127.0.0.1";
  if (!seen.count("url")) UpdateURL = defaultInUse ? TrimTrailingSlashes(defaultUpdateURL) : "";

  if (!defaultInUse) {
    // Even a host the file names is reset when it is the build's default host, since that server
    // runs a different edition. Case is ignored in the comparison.
    if (!defaultHost.empty() && support::EqualFold(Host, defaultHost)) {
      Host = "127.0.0.1";
      note = appendNote(note, support::Sprintf("Version is %s, so Host was reset to %s (%s runs %s)", g.ID, "127.0.0.1",
                                               defaultHost, defaultEdition));
    }
    if (!defaultUpdateURL.empty() && support::EqualFold(UpdateURL, TrimTrailingSlashes(defaultUpdateURL)))
      UpdateURL.clear();
  }
  return note;
}

std::string Config::SetVersion(std::string_view version) {
  Version = std::string(version);
  // Fields the file never set are worked out afresh because seen_ does not list them; those it did
  // set go through the same rules again.
  return resolve(defaults_, seen_);
}

// A relative ClientDir is taken from the launcher's folder, not from the directory the process was
// started in.
support::Error Config::ResolveClientDir(std::string* dir) const {
  std::string exe;
  if (support::Error e = ExeDir(&exe)) return e;
  if (ClientDir.empty()) {
    *dir = exe;
  } else if (support::IsAbsPath(ClientDir)) {
    *dir = ClientDir;
  } else {
    *dir = support::JoinPath(exe, ClientDir);
  }
  return support::Error();
}

namespace {

// The report of a load: every notice, joined as one error.
support::Error reported(std::vector<std::string>* notices, const support::Error& err) {
  if (err) notices->push_back(err.message());
  if (notices->empty()) return support::Error();
  // A lone error is returned as it is rather than rebuilt from its text.
  if (notices->size() == 1 && err) return err;
  return support::Error::New(support::Join(*notices, "; "));
}

}  // namespace

support::Error loadConfigIn(const std::string& exeDir, const support::Error& exeErr, const BuildDefaults& defaults,
                            Config* cfg) {
  *cfg = Config();
  cfg->defaults_ = defaults;
  // path_ stays empty here, which makes Save and SaveCredentials return without writing.
  if (exeErr) {
    cfg->resolve(defaults, {});
    return reported(&cfg->notices_, exeErr);
  }
  cfg->path_ = support::JoinPath(exeDir, kConfigFileName);
  support::File f;
  if (support::Error e = support::File::OpenRead(cfg->path_, &f)) {
    cfg->resolve(defaults, {});
    // A missing file is a first start: the template is written, and only a failure to write it is
    // reported.
    if (e.Is(support::ErrNotExist)) return reported(&cfg->notices_, cfg->Save());
    cfg->readable_ = false;
    return reported(&cfg->notices_, support::Errorf("open %s: %w", kConfigFileName, e));
  }
  support::Error readErr =
      cfg->parse([&f](char* buf, size_t n, size_t* got) { return f.Read(buf, n, got); }, &cfg->seen_);
  std::string note = cfg->resolve(defaults, cfg->seen_);
  f.Close();
  if (readErr) {
    // SaveCredentials checks this flag and leaves a partly read file alone.
    cfg->readable_ = false;
    return reported(&cfg->notices_, support::Errorf("read %s: %w", kConfigFileName, readErr));
  }
  if (!note.empty()) cfg->notices_.push_back(note);
  return reported(&cfg->notices_, support::Error());
}

support::Error LoadConfig(const BuildDefaults& defaults, Config* cfg) {
  std::string dir;
  support::Error e = ExeDir(&dir);
  return loadConfigIn(dir, e, defaults, cfg);
}

}  // namespace vornlaunch
