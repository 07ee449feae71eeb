#include "defaultset/ep3569/ep3569.h"

#include "defaultset/handoff.h"
#include "defaultset/masks.h"

namespace defaultset::ep3569 {

std::string Data::Marshal() const {
  Head h;
  h.Addr = Addr;
  h.Port = Port;
  h.Label = Label;
  h.LabelMax = 12;
  h.AccountID = AccountID;
  h.MasterKey = MasterKey;
  h.WorldID = WorldID;
  // This edition's client only knows maskPersonal: "off" is an id that is off by one bit.
  h.PersonalCheck = (Personal ? AccountID : AccountID ^ 1u) ^ maskPersonal;
  std::string buf = MarshalHead(h, Size);
  putU32(&buf, offExtra, Extra ^ maskPersonal);
  putU32(&buf, offZero, 0);
  putU16(&buf, offNation, static_cast<uint16_t>((Nation == 0 ? nationDefault : Nation) ^ maskNation));
  return buf;
}

support::Error Write(const edition::Handoff& h) {
  Data d{h.HostIPv4, h.GamePort, h.Label, h.AccountID, h.MasterKey, h.WorldID, h.Personal, 0, nation3569(h.Nation)};
  return writeHandoffBlob(handoffRelPath, Size, d.Marshal(), h);
}

}  // namespace defaultset::ep3569
