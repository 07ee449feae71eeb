// The messages of the game server's launcher port.
#ifndef LAUNCHWIRE_LAUNCHWIRE_H_
#define LAUNCHWIRE_LAUNCHWIRE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"
#include "vornwire/decode.h"
#include "vornwire/framer.h"
#include "vornwire/reader.h"
#include "vornwire/writer.h"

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

inline constexpr uint8_t kCategory = 0x6C;
inline constexpr vornwire::Opcode kStatusRequest = 0x6C01;
inline constexpr vornwire::Opcode kStatusReply = 0x6C02;
inline constexpr vornwire::Opcode kAuthRequest = 0x6C03;
inline constexpr vornwire::Opcode kAuthReply = 0x6C04;

// Longest string field; longer texts are cut when written and refused when read.
inline constexpr size_t kMaxString = 1024;
// Largest frame in either direction.
inline constexpr int64_t kMaxFrame = 4096;

extern const support::Error ErrPeerNotLauncher;
extern const support::Error ErrMalformedBody;

inline vornwire::Framer framer() { return vornwire::Framer{kMaxFrame}; }

vornwire::Bytes EncodeStatusRequest();
vornwire::Bytes EncodeAuthRequest(std::string_view email, std::string_view account, std::string_view password);
// On failure `status` holds the fields decoded before it.
support::Error DecodeStatusReply(vornwire::ByteView body, Status* status);
support::Error DecodeAuthReply(vornwire::ByteView body, AuthReply* reply);

// The server's side, for the development server and tests.
vornwire::Bytes EncodeStatusReply(const Status& s);
vornwire::Bytes EncodeAuthReply(const AuthReply& r);
// The three strings of an authentication request body.
support::Error DecodeAuthRequest(vornwire::ByteView body, std::string* email, std::string* account,
                                 std::string* password);

support::Error readString(vornwire::Reader& r, std::string* s);
// Writes at most the first kMaxString bytes of `s`.
void writeString(vornwire::Writer& w, std::string_view s);

}  // namespace launchwire

#endif  // LAUNCHWIRE_LAUNCHWIRE_H_
