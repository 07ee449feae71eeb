// Writing launcher.ini back: the launcher's template with the current
// settings, and whatever the player wrote that the template does not hold.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/strings.h"
#include "support/textcode.h"
#include "vornlaunch/config.h"

namespace vornlaunch {
namespace {

// The template's port line: the file's own port uncommented, otherwise a comment with the current value.
std::string portLine(const char* key, uint16_t fromFile, uint16_t current) {
  std::string name = std::string(key) + std::string(13 - std::string_view(key).size(), ' ');
  if (fromFile != 0) return name + "= " + std::to_string(fromFile) + "\n";
  return "; " + name + "= " + std::to_string(current) + "\n";
}

// "; GamePort = 27800" in any spacing: the template's own commented port line,
// written again with the value in use.
bool isPortComment(std::string_view line) {
  line = support::TrimSpace(line);
  if (line.empty() || line.front() != ';') return false;
  line = support::TrimSpace(line.substr(1));
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string key = support::ToLower(support::TrimSpace(line.substr(0, eq)));
  return key == "gameport" || key == "authport";
}

bool isTemplateSection(const std::string& section) {
  for (const char* s : {"", "game", "server", "client", "credentials", "national", "update"}) {
    if (section == s) return true;
  }
  return false;
}

// The template's comment lines, which it writes itself.
std::set<std::string> templateComments() {
  return {
      "; vornlauncher settings. Point Host at your server; the rest can stay as-is.",
      "; ClientDir empty = the folder this launcher sits in (copy it into your Vorn client).",
      "; Which Vorn episode this client is. It picks the connection port and the",
      "; login handoff format, so it has to match the client you are running.",
      ";   " + VersionChoices(),
      "; Advanced: Version sets these. Uncomment only if you changed SERVICE_PORT",
      "; in the server's settings.cfg.",
      "; -1 = use this game version's own default region",
      "; The server's website, e.g. https://play.vorn.example. The launcher checks it for",
      "; updated client files before starting the game. Leave EMPTY to never check.",
  };
}

}  // namespace

support::Error Config::Save() const {
  if (path_.empty()) return support::Error();
  std::set<std::string> ours = templateComments();
  auto keptIn = [&](const std::string& section) {
    std::string lines;
    for (const keptLine& k : kept_) {
      if (k.section == section && !ours.count(k.text) && !isPortComment(k.text)) lines += k.text + "\n";
    }
    return lines;
  };
  auto keptSections = [&] {
    std::vector<std::string> names;
    for (const keptLine& k : kept_) {
      if (!isTemplateSection(k.section) && std::find(names.begin(), names.end(), k.section) == names.end())
        names.push_back(k.section);
    }
    return names;
  };
  std::string email = Remember ? Email : "";
  std::string password = Remember ? encodeSecret(Password) : "";
  std::string t;
  t += "; vornlauncher settings. Point Host at your server; the rest can stay as-is.\n";
  t += "; ClientDir empty = the folder this launcher sits in (copy it into your Vorn client).\n";
  t += keptIn("");
  t += "\n";
  t += "[Game]\n";
  t += "; Which Vorn episode this client is. It picks the connection port and the\n";
  t += "; login handoff format, so it has to match the client you are running.\n";
  t += ";   " + VersionChoices() + "\n";
  t += "Version      = " + Version + "\n";
  t += keptIn("game");
  t += "\n";
  t += "[Server]\n";
  t += "Host         = " + Host + "\n";
  t += "; Advanced: Version sets these. Uncomment only if you changed SERVICE_PORT\n";
  t += "; in the server's settings.cfg.\n";
  t += portLine("GamePort", fileGamePort_, GamePort);
  t += portLine("AuthPort", fileAuthPort_, AuthPort);
  t += keptIn("server");
  t += "\n";
  t += "[Client]\n";
  t += "ClientDir    = " + ClientDir + "\n";
  t += "ClientBinary = " + ClientBinary + "\n";
  t += keptIn("client");
  t += "\n";
  t += "[Credentials]\n";
  t += std::string("Remember     = ") + boolStr(Remember) + "\n";
  t += "Email        = " + email + "\n";
  t += "Password     = " + password + "\n";
  t += keptIn("credentials");
  t += "\n";
  t += "[National]\n";
  t += "; -1 = use this game version's own default region\n";
  t += "NationCode   = " + std::to_string(NationCode) + "\n";
  t += keptIn("national");
  t += "\n";
  t += "[Update]\n";
  t += "; The server's website, e.g. https://play.vorn.example. The launcher checks it for\n";
  t += "; updated client files before starting the game. Leave EMPTY to never check.\n";
  t += "URL          = " + UpdateURL + "\n";
  t += keptIn("update");
  // Sections this launcher does not know, as the file had them.
  for (const std::string& section : keptSections()) t += "\n" + keptIn(section);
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

support::Error Config::SaveCredentials(bool remember, std::string_view email, std::string_view password) const {
  if (path_.empty()) return support::Error();
  // The file as the player left it, not this run's settings: a one-off flag
  // such as -ip or -game must not become the next start's default.
  Config file;
  support::Error err = loadConfigIn(support::DirName(path_), support::Error(), defaults_, &file);
  // Lines that could not be read would be lost by a rewrite.
  if (!file.readable_) return err;
  file.Remember = remember;
  file.Email = email;
  file.Password = password;
  return file.Save();
}

}  // namespace vornlaunch
