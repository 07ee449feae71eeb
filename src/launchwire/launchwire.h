// The messages of the game server's launcher port.
#ifndef LAUNCHWIRE_LAUNCHWIRE_H_
#define LAUNCHWIRE_LAUNCHWIRE_H_

#include <cstdint>
#include <string>

namespace launchwire {

// The decoded status reply (6C/02).
struct Status {
  bool OK = false;
  uint16_t Protocol = 0;
  std::string Game;
  std::string DisplayName;
  std::string Version;
  std::string Commit;
  std::string BuildTime;
  int Players = 0;
  int MaxSessions = 0;
};

// The decoded authentication reply (6C/04).
struct AuthReply {
  bool OK = false;
  uint32_t AccountID = 0;
  std::string Label;
  std::string Reason;
};

}  // namespace launchwire

#endif  // LAUNCHWIRE_LAUNCHWIRE_H_
