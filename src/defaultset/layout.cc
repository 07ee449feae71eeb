/*
 * Encodes the fields common to all editions into a buffer of the edition's full size, leaving
 * later bytes zero for the caller to fill.
 */
#include "defaultset/layout.h"

#include <algorithm>

#include "defaultset/masks.h"

namespace defaultset {

std::string MarshalHead(const Head& h, size_t size) {
  // `size` must be at least headSize, because the put functions do not check bounds.
  std::string buf(size, '\0');
  putU32(&buf, offAddr, h.Addr ^ maskAddr);
  putU16(&buf, offPort, static_cast<uint16_t>(h.Port ^ maskPort));
  // The label is stored unmasked; whatever is not copied stays zero.
  size_t n = std::min({h.Label.size(), h.LabelMax, labelField});
  // With LabelMax 12, a 20-byte label is cut to 12 bytes and offset 18 stays zero.
  std::copy_n(h.Label.data(), n, buf.begin() + offLabel);
  putU32(&buf, offAccount, h.AccountID ^ maskAccount);
  for (size_t i = 0; i < 4; ++i) putU32(&buf, offKey + 4 * i, h.MasterKey[i] ^ maskKey[i]);
  putU16(&buf, offWorld, static_cast<uint16_t>(h.WorldID ^ maskWorld));
  putU32(&buf, offPersonal, h.PersonalCheck);
  return buf;
}

}  // namespace defaultset
