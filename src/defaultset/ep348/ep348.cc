/*
 * Lets MarshalHead fill the first 45 bytes of a buffer already sized for 49, then adds one masked
 * value in the last four.
 */
#include "defaultset/ep348/ep348.h"

#include "defaultset/handoff.h"
#include "defaultset/masks.h"

namespace defaultset::ep348 {

std::string Data::Marshal() const {
  Head h;
  h.Addr = Addr;
  h.Port = Port;
  h.Label = Label;
  h.LabelMax = 13;
  h.AccountID = AccountID;
  h.MasterKey = MasterKey;
  h.WorldID = WorldID;
  h.PersonalCheck = AccountID ^ (Personal ? maskPersonal : maskOther);
  std::string buf = MarshalHead(h, Size);
  // An Extra of 0 is stored as the bare mask, bytes 3B 59 E4 A7, low byte first.
  putU32(&buf, offExtra, Extra ^ maskPersonal);
  return buf;
}

support::Error Write(const edition::Handoff& h) {
  Data d{h.HostIPv4, h.GamePort, h.Label, h.AccountID, h.MasterKey, h.WorldID, h.Personal, 0};
  return writeHandoffBlob(handoffRelPath, Size, d.Marshal(), h);
}

}  // namespace defaultset::ep348
