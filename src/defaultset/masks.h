// The masks of the hand-off file, one per role, shared by every edition. The
// game client removes the same values, so the launcher and the client stub
// both take them from here and nowhere else.
#ifndef DEFAULTSET_MASKS_H_
#define DEFAULTSET_MASKS_H_

#include <cstdint>

namespace defaultset {

inline constexpr uint32_t maskAddr = 0x5A3C96E1u;
inline constexpr uint16_t maskPort = 0xB47Du;
inline constexpr uint32_t maskAccount = 0x3E8A1F52u;
inline constexpr uint32_t maskKey0 = 0x7C15E2A9u;
inline constexpr uint32_t maskKey1 = 0xD4036B8Fu;
inline constexpr uint32_t maskKey2 = 0x29F7C064u;
inline constexpr uint32_t maskKey3 = 0x8E5B1D37u;
inline constexpr uint16_t maskWorld = 0x61C3u;
inline constexpr uint32_t maskPersonal = 0xA7E4593Bu;
// A reader tells "personal off" from "personal on" by which mask gives the account id back.
inline constexpr uint32_t maskOther = 0x1D6FB2C8u;
inline constexpr uint16_t maskNation = 0x4F92u;

static_assert(maskOther != maskPersonal, "the personal flag would be unreadable");

inline constexpr uint32_t maskKey[4] = {maskKey0, maskKey1, maskKey2, maskKey3};

}  // namespace defaultset

#endif  // DEFAULTSET_MASKS_H_
