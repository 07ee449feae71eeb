/*
 * Copies the launch record into the common 45-byte head and passes the encoded bytes to the shared
 * disk writer.
 */
#include "defaultset/ep347/ep347.h"

#include "defaultset/handoff.h"
#include "defaultset/masks.h"

namespace defaultset::ep347 {

std::string Data::Marshal() const {
  Head h;
  h.Addr = Addr;
  h.Port = Port;
  h.Label = Label;
  // A 13-byte label fills the whole field, with no zero after it.
  h.LabelMax = 13;
  h.AccountID = AccountID;
  h.MasterKey = MasterKey;
  h.WorldID = WorldID;
  h.PersonalCheck = AccountID ^ (Personal ? maskPersonal : maskOther);
  return MarshalHead(h, Size);
}

support::Error Write(const edition::Handoff& h) {
  // Values go in by position, so this list must follow the field order of Data.
  Data d{h.HostIPv4, h.GamePort, h.Label, h.AccountID, h.MasterKey, h.WorldID, h.Personal};
  return writeHandoffBlob(handoffRelPath, Size, d.Marshal(), h);
}

}  // namespace defaultset::ep347
