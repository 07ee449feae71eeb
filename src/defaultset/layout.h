// Where each field of the hand-off file sits. The first 45 bytes are the same
// in every edition; 348 and 3569 append fields after them. Numbers are
// little-endian and nothing is padded. Header-only and free of the launcher's
// types, so the client stub reads the file with exactly these offsets.
#ifndef DEFAULTSET_LAYOUT_H_
#define DEFAULTSET_LAYOUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace defaultset {

using KeyWords = std::array<uint32_t, 4>;

inline constexpr size_t offAddr = 0;
inline constexpr size_t offPort = 4;
inline constexpr size_t offLabel = 6;
inline constexpr size_t labelField = 13;
inline constexpr size_t offAccount = 19;
inline constexpr size_t offKey = 23;  // four words, 4 bytes apart
inline constexpr size_t offWorld = 39;
inline constexpr size_t offPersonal = 41;
inline constexpr size_t headSize = 45;
// Editions 348 and 3569.
inline constexpr size_t offExtra = 45;
// Edition 3569 only.
inline constexpr size_t offZero = 49;
inline constexpr size_t offNation = 53;

inline constexpr size_t sizeLumen6 = 45;
inline constexpr size_t size347 = 45;
inline constexpr size_t size348 = 49;
inline constexpr size_t size3569 = 55;

inline void putU16(std::string* buf, size_t off, uint16_t v) {
  (*buf)[off] = static_cast<char>(v & 0xFF);
  (*buf)[off + 1] = static_cast<char>(v >> 8);
}

inline void putU32(std::string* buf, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*buf)[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint16_t getU16(std::string_view buf, size_t off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(buf[off]) | static_cast<uint8_t>(buf[off + 1]) << 8);
}

inline uint32_t getU32(std::string_view buf, size_t off) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(buf[off + i]);
  return v;
}

// The values of offsets 0 to 44 before masking; `personalCheck` is already
// the stored value, since how it is formed differs between editions.
struct Head {
  uint32_t Addr = 0;
  uint16_t Port = 0;
  std::string_view Label;
  size_t LabelMax = labelField;
  uint32_t AccountID = 0;
  KeyWords MasterKey{};
  uint16_t WorldID = 0;
  uint32_t PersonalCheck = 0;
};

// A zero-filled buffer of `size` bytes with the common fields in place.
std::string MarshalHead(const Head& h, size_t size);

}  // namespace defaultset

#endif  // DEFAULTSET_LAYOUT_H_
