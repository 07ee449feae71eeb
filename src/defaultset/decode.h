// Reading a hand-off file back, the way the game client does: the edition is
// told by the file's size and every mask is removed again. Used by the client
// stub and by the tests, so both check the writers against one reader.
#ifndef DEFAULTSET_DECODE_H_
#define DEFAULTSET_DECODE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "defaultset/layout.h"

namespace defaultset {

struct Decoded {
  std::string Edition;  // "lumen6/347", "348" or "3569"
  size_t Size = 0;
  uint32_t Addr = 0;  // first octet in the low byte
  uint16_t Port = 0;
  std::string LabelField;  // all 13 bytes as stored
  std::string Label;       // up to the first zero byte
  uint32_t AccountID = 0;
  KeyWords MasterKey{};
  uint16_t WorldID = 0;
  // The check field matched the account id under one of the edition's rules.
  bool PersonalValid = false;
  bool Personal = false;
  bool HasExtra = false;  // 348, 3569
  uint32_t Extra = 0;
  bool HasNation = false;  // 3569
  uint32_t Zero = 0;       // bytes 49 to 52, stored unmasked
  uint16_t Nation = 0;
};

// False with `err` set when the size is not one of an edition.
bool Decode(std::string_view file, Decoded* out, std::string* err);

// "a.b.c.d" of a number whose low byte is the first octet.
std::string DottedIPv4(uint32_t ip);
// The four words as 32 hexadecimal digits, word 0 first: the -masterkey form.
std::string KeyHex(const KeyWords& key);

}  // namespace defaultset

#endif  // DEFAULTSET_DECODE_H_
