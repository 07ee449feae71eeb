// Status reply decoder: no crash on any body, and what decodes encodes back
// to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "launchwire/launchwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  launchwire::Status s;
  if (launchwire::DecodeStatusReply(vornwire::ByteView(data, size), &s)) return 0;
  vornwire::Bytes m = launchwire::EncodeStatusReply(s);
  launchwire::Status again;
  if (launchwire::DecodeStatusReply(vornwire::ByteView(m).subspan(2), &again)) abort();
  if (again.OK != s.OK || again.Protocol != s.Protocol || again.Game != s.Game || again.DisplayName != s.DisplayName ||
      again.Version != s.Version || again.Commit != s.Commit || again.BuildTime != s.BuildTime ||
      again.Players != s.Players || again.MaxSessions != s.MaxSessions) {
    abort();
  }
  return 0;
}
