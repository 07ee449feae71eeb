/*
 * Turns the bytes of a hand-off file back into plain values. The size picks the edition first, and
 * that choice decides which check rule applies and which tail fields are read. The result is built
 * in a local and copied out only on success, so a refused size leaves the caller's record
 * untouched.
 */
#include "defaultset/decode.h"

#include <cstdio>

#include "defaultset/masks.h"

namespace defaultset {

bool Decode(std::string_view file, Decoded* out, std::string* err) {
  Decoded d;
  d.Size = file.size();
  switch (file.size()) {
    case sizeLumen6:  // also 347: the two layouts are the same
      d.Edition = "lumen6/347";
      break;
    case size348:
      d.Edition = "348";
      break;
    case size3569:
      d.Edition = "3569";
      break;
    default:
      *err = "hand-off file is " + std::to_string(file.size()) + " bytes, which is no edition's size";
      return false;
  }
  d.Addr = getU32(file, offAddr) ^ maskAddr;
  d.Port = static_cast<uint16_t>(getU16(file, offPort) ^ maskPort);
  d.LabelField = std::string(file.substr(offLabel, labelField));
  // A label that fills all 13 bytes has no zero; find then gives npos and substr keeps the whole
  // field.
  d.Label = d.LabelField.substr(0, d.LabelField.find('\0'));
  d.AccountID = getU32(file, offAccount) ^ maskAccount;
  for (size_t i = 0; i < 4; ++i) d.MasterKey[i] = getU32(file, offKey + 4 * i) ^ maskKey[i];
  d.WorldID = static_cast<uint16_t>(getU16(file, offWorld) ^ maskWorld);
  uint32_t check = getU32(file, offPersonal);
  // For account 7 in 3569, an unmasked 7 means on, 6 means off, and anything else is invalid. The
  // other editions mark off with a second mask instead.
  if ((check ^ maskPersonal) == d.AccountID) {
    d.PersonalValid = d.Personal = true;
  } else if (d.Edition == "3569") {
    d.PersonalValid = (check ^ maskPersonal) == (d.AccountID ^ 1u);
  } else {
    d.PersonalValid = (check ^ maskOther) == d.AccountID;
  }
  if (file.size() >= size348) {
    d.HasExtra = true;
    d.Extra = getU32(file, offExtra) ^ maskPersonal;
  }
  if (file.size() == size3569) {
    d.HasNation = true;
    d.Zero = getU32(file, offZero);
    d.Nation = static_cast<uint16_t>(getU16(file, offNation) ^ maskNation);
  }
  *out = d;
  return true;
}

std::string DottedIPv4(uint32_t ip) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
  return buf;
}

std::string KeyHex(const KeyWords& key) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%08x%08x%08x%08x", key[0], key[1], key[2], key[3]);
  return buf;
}

}  // namespace defaultset
