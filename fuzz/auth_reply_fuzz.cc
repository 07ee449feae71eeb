// Authentication reply decoder: no crash on any body, and what decodes
// encodes back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "launchwire/launchwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  launchwire::AuthReply a;
  if (launchwire::DecodeAuthReply(vornwire::ByteView(data, size), &a)) return 0;
  if (a.Label.size() > launchwire::kMaxString || a.Reason.size() > launchwire::kMaxString) abort();
  vornwire::Bytes m = launchwire::EncodeAuthReply(a);
  launchwire::AuthReply again;
  if (launchwire::DecodeAuthReply(vornwire::ByteView(m).subspan(2), &again)) abort();
  if (again.OK != a.OK || again.AccountID != a.AccountID || again.Label != a.Label || again.Reason != a.Reason) abort();
  return 0;
}
