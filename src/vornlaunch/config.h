// "launcher.ini": reading, the resolve rules against the edition and the
// build-time defaults, writing it back from its template, and the protected
// password.
#ifndef VORNLAUNCH_CONFIG_H_
#define VORNLAUNCH_CONFIG_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/linereader.h"
#include "update/manifest.h"
#include "vornlaunch/build_defaults.h"
#include "vornlaunch/versions.h"

namespace vornlaunch {

inline constexpr const char* kConfigFileName = update::kConfigFileName;

class Config {
 public:
  std::string Version;
  std::string Host;
  uint16_t GamePort = 0;
  uint16_t AuthPort = 0;
  std::string ClientDir;
  std::string ClientBinary;
  std::string Email;
  std::string Password;  // plain in memory, protected in the file
  bool Remember = false;
  int64_t NationCode = -1;
  std::string UpdateURL;

  // Reads the file's lines into the fields; returns the read error, if any.
  // A line that is not text is left out with a notice.
  support::Error parse(support::LineReader::ReadFn read, std::set<std::string>* seen);
  // Applies the resolve rules; returns a note, empty when there is nothing to report.
  std::string resolve(const BuildDefaults& defaults, const std::set<std::string>& seen);
  // Another edition for this run, resolved against the defaults it was loaded with.
  std::string SetVersion(std::string_view version);
  const vornlaunch::Game& Game() const { return game_; }
  // Rewrites the whole file from the template, replacing it in one rename. A
  // port line the file set keeps its value; the others are comments. What
  // the file held beyond the template (comments, unknown keys and sections)
  // is written back in its section.
  support::Error Save() const;
  // The window's save after a sign-in: the file as it is now, read again,
  // with only the remembered credentials set. Settings of this run (flags,
  // -game) never reach the file. A file that cannot be read is left alone.
  support::Error SaveCredentials(bool remember, std::string_view email, std::string_view password) const;
  support::Error ResolveClientDir(std::string* dir) const;

  const std::string& path() const { return path_; }
  const std::set<std::string>& seen() const { return seen_; }
  // What loading the file reported, one text per problem; LoadConfig's error
  // is these joined with "; ". Empty when there was nothing to report.
  const std::vector<std::string>& notices() const { return notices_; }

 private:
  friend support::Error loadConfigIn(const std::string&, const support::Error&, const BuildDefaults&, Config*);
  vornlaunch::Game game_;
  std::set<std::string> seen_;
  std::string path_;
  std::vector<std::string> notices_;
  // False when some of the file could not be read: saving over it would lose that part.
  bool readable_ = true;
  // What LoadConfig resolved with, so that a later save reads the file the same way.
  BuildDefaults defaults_;
  // Lines of the file the template does not write (the player's comments,
  // keys and sections this launcher does not know), with the section they
  // were in (lower case, "" before the first); Save writes them back there.
  struct keptLine {
    std::string section;
    std::string text;
  };
  std::vector<keptLine> kept_;
  // The ports the file set and resolve kept (0: none), written back uncommented by Save.
  uint16_t fileGamePort_ = 0;
  uint16_t fileAuthPort_ = 0;
};

// Fills `cfg` with complete, resolved settings also when an error comes back:
// the error is a report ("(using defaults)"), never a reason to stop.
support::Error LoadConfig(const BuildDefaults& defaults, Config* cfg);
// LoadConfig with the launcher's folder (or the error of finding it) given.
support::Error loadConfigIn(const std::string& exeDir, const support::Error& exeErr, const BuildDefaults& defaults,
                            Config* cfg);

// The launcher program's folder.
support::Error ExeDir(std::string* dir);
// Tests point the launcher's folder elsewhere; empty restores the real one.
void setExeDirForTesting(const std::string& dir);

std::string encodeSecret(std::string_view plain);
std::string decodeSecret(std::string_view text);
// The form older launchers wrote: each byte XOR the 6-byte key, then Base64.
std::string encodeLegacySecretForTesting(std::string_view plain);

uint16_t parsePort(std::string_view text, uint16_t fallback);
bool parseBool(std::string_view text);
bool isStalePort(uint16_t port, uint16_t own);
std::string appendNote(const std::string& note, const std::string& more);
const char* boolStr(bool flag);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_CONFIG_H_
