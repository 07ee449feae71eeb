#include "vornlaunch/config.h"

#include <algorithm>
#include <mutex>

#include "build_config.h"
#include "support/format.h"
#include "support/fs.h"
#include "support/secret.h"
#include "support/strings.h"
#include "support/textcode.h"
#include "vornlaunch/settings_text.h"

namespace vornlaunch {
namespace {

// A line of the settings file, its line end included, may be this long.
constexpr size_t kMaxConfigLine = 65536;

// Every Windows data-protection blob starts with its version and provider id.
constexpr unsigned char kDataProtectionHeader[] = {0x01, 0x00, 0x00, 0x00, 0xD0, 0x8C, 0x9D, 0xDF, 0x01, 0x15,
                                                   0xD1, 0x11, 0x8C, 0x7A, 0x00, 0xC0, 0x4F, 0xC2, 0x97, 0xEB};

std::string LegacyKey() {
  std::string hex = VORN_LEGACY_PASSWORD_KEY, key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return key;
}

std::string XorLegacy(std::string_view bytes) {
  static const std::string key = LegacyKey();
  std::string out(bytes);
  if (key.empty()) return out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

std::string TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Resolves one port; returns it when the file's value stays, 0 when the edition's default replaced it.
uint16_t keepPort(bool seen, uint16_t* port, uint16_t own) {
  if (seen && *port != 0 && !isStalePort(*port, own)) return *port;
  *port = own;
  return 0;
}

// The template's port line: the file's own port uncommented, otherwise a comment with the current value.
std::string portLine(const char* key, uint16_t fromFile, uint16_t current) {
  std::string name = std::string(key) + std::string(13 - std::string_view(key).size(), ' ');
  if (fromFile != 0) return name + "= " + std::to_string(fromFile) + "\n";
  return "; " + name + "= " + std::to_string(current) + "\n";
}

std::mutex exe_dir_mu;
std::string exe_dir_override;

}  // namespace

uint16_t parsePort(std::string_view text, uint16_t fallback) {
  auto v = support::ParseUint64(support::TrimSpace(text));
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

std::string encodeSecret(std::string_view plain) {
  if (plain.empty()) return "";
  std::string blob;
  if (support::ProtectForUser(plain, &blob)) return "";
  return support::Base64Encode(blob);
}

std::string decodeSecret(std::string_view text) {
  if (text.empty()) return "";
  auto bytes = support::Base64Decode(text);
  if (!bytes) return "";
  std::string plain;
  if (!support::UnprotectForUser(*bytes, &plain)) return plain;
  // A blob of another user or machine is not an old-form value: it reads as no password.
  std::string_view header(reinterpret_cast<const char*>(kDataProtectionHeader), sizeof kDataProtectionHeader);
  if (support::HasPrefix(*bytes, header)) return "";
  return XorLegacy(*bytes);
}

std::string encodeLegacySecretForTesting(std::string_view plain) { return support::Base64Encode(XorLegacy(plain)); }

void setExeDirForTesting(const std::string& dir) {
  std::lock_guard<std::mutex> lock(exe_dir_mu);
  exe_dir_override = dir;
}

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
  for (int number = 1; lines.Next(&raw); ++number) {
    if (!settingsLine(raw, &text)) {
      if (bad++ == 0) firstBad = number;
      readable_ = false;
      continue;
    }
    std::string_view line = support::TrimSpace(text);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      while (!line.empty() && (line.front() == '[' || line.front() == ']')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == '[' || line.back() == ']')) line.remove_suffix(1);
      section = support::ToLower(line);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || section.empty()) continue;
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
      seen->insert("url");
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

std::string Config::resolve(std::string_view defaultEdition, std::string_view defaultHost,
                            std::string_view defaultUpdateURL, const std::set<std::string>& seen) {
  std::string note;
  std::string name = !Version.empty() ? Version : !defaultEdition.empty() ? std::string(defaultEdition) : "3569";
  bool found = false;
  vornlaunch::Game g = GameFor(name, &found);
  if (!found) {
    note = support::Sprintf("unknown Version %q in %s; using %s (valid: %s)", Version, kConfigFileName, "3569",
                            VersionChoices());
    g = GameFor("3569", nullptr);
  }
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

std::string Config::SetVersion(std::string_view version, std::string_view defaultEdition, std::string_view defaultHost,
                               std::string_view defaultUpdateURL) {
  Version = std::string(version);
  return resolve(defaultEdition, defaultHost, defaultUpdateURL, seen_);
}

support::Error Config::Save() const {
  if (path_.empty()) return support::Error();
  std::string email = Remember ? Email : "";
  std::string password = Remember ? encodeSecret(Password) : "";
  std::string t;
  t += "; vornlauncher settings. Point Host at your server; the rest can stay as-is.\n";
  t += "; ClientDir empty = the folder this launcher sits in (copy it into your Vorn client).\n";
  t += "\n";
  t += "[Game]\n";
  t += "; Which Vorn episode this client is. It picks the connection port and the\n";
  t += "; login handoff format, so it has to match the client you are running.\n";
  t += ";   " + VersionChoices() + "\n";
  t += "Version      = " + Version + "\n";
  t += "\n";
  t += "[Server]\n";
  t += "Host         = " + Host + "\n";
  t += "; Advanced: Version sets these. Uncomment only if you changed SERVICE_PORT\n";
  t += "; in the server's settings.cfg.\n";
  t += portLine("GamePort", fileGamePort_, GamePort);
  t += portLine("AuthPort", fileAuthPort_, AuthPort);
  t += "\n";
  t += "[Client]\n";
  t += "ClientDir    = " + ClientDir + "\n";
  t += "ClientBinary = " + ClientBinary + "\n";
  t += "\n";
  t += "[Credentials]\n";
  t += std::string("Remember     = ") + boolStr(Remember) + "\n";
  t += "Email        = " + email + "\n";
  t += "Password     = " + password + "\n";
  t += "\n";
  t += "[National]\n";
  t += "; -1 = use this game version's own default region\n";
  t += "NationCode   = " + std::to_string(NationCode) + "\n";
  t += "\n";
  t += "[Update]\n";
  t += "; The server's website, e.g. https://play.vorn.example. The launcher checks it for\n";
  t += "; updated client files before starting the game. Leave EMPTY to never check.\n";
  t += "URL          = " + UpdateURL + "\n";
  if (std::string_view(support::kTextLineEnd) != "\n") {
    std::string crlf;
    for (char c : t) {
      if (c == '\n')
        crlf += support::kTextLineEnd;
      else
        crlf += c;
    }
    t.swap(crlf);
  }
  // The window may end the process mid-save: the old file stays whole until the rename.
  return support::WriteFileAtomic(path_, t);
}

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
  if (notices->size() == 1 && err) return err;
  return support::Error::New(support::Join(*notices, "; "));
}

}  // namespace

support::Error loadConfigIn(const std::string& exeDir, const support::Error& exeErr, std::string_view defaultEdition,
                            std::string_view defaultHost, std::string_view defaultUpdateURL, Config* cfg) {
  *cfg = Config();
  cfg->defaultEdition_ = defaultEdition;
  cfg->defaultHost_ = defaultHost;
  cfg->defaultUpdateURL_ = defaultUpdateURL;
  if (exeErr) {
    cfg->resolve(defaultEdition, defaultHost, defaultUpdateURL, {});
    return reported(&cfg->notices_, exeErr);
  }
  cfg->path_ = support::JoinPath(exeDir, kConfigFileName);
  support::File f;
  if (support::Error e = support::File::OpenRead(cfg->path_, &f)) {
    cfg->resolve(defaultEdition, defaultHost, defaultUpdateURL, {});
    if (e.Is(support::ErrNotExist)) return reported(&cfg->notices_, cfg->Save());
    cfg->readable_ = false;
    return reported(&cfg->notices_, support::Errorf("open %s: %w", kConfigFileName, e));
  }
  support::Error readErr =
      cfg->parse([&f](char* buf, size_t n, size_t* got) { return f.Read(buf, n, got); }, &cfg->seen_);
  std::string note = cfg->resolve(defaultEdition, defaultHost, defaultUpdateURL, cfg->seen_);
  f.Close();
  if (readErr) {
    cfg->readable_ = false;
    return reported(&cfg->notices_, support::Errorf("read %s: %w", kConfigFileName, readErr));
  }
  if (!note.empty()) cfg->notices_.push_back(note);
  return reported(&cfg->notices_, support::Error());
}

support::Error LoadConfig(std::string_view defaultEdition, std::string_view defaultHost,
                          std::string_view defaultUpdateURL, Config* cfg) {
  std::string dir;
  support::Error e = ExeDir(&dir);
  return loadConfigIn(dir, e, defaultEdition, defaultHost, defaultUpdateURL, cfg);
}

}  // namespace vornlaunch
