// vorn-client-stub: stands in for the game client. Started by the launcher in
// the client folder, it reads the hand-off file with the same masks and
// offsets as the game, and writes what it found to vorn-client-report.txt
// beside itself as key=value lines. Then it exits.
#include "stub.h"

#include <cstdio>

#include "defaultset/decode.h"

namespace stub {

namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A report line is one line whatever the value holds.
std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

void addHandoff(Report* r) {
  std::string data, err;
  if (!ReadFile(kHandoffPath, &data, &err)) {
    r->Add("status", "error");
    r->Add("error", err);
    return;
  }
  defaultset::Decoded d;
  if (!defaultset::Decode(data, &d, &err)) {
    r->Add("status", "error");
    r->Add("error", err);
    r->Add("size", std::to_string(data.size()));
    return;
  }
  r->Add("status", "ok");
  r->Add("edition", d.Edition);
  r->Add("size", std::to_string(d.Size));
  r->Add("server", defaultset::DottedIPv4(d.Addr));
  r->Add("game_port", std::to_string(d.Port));
  r->Add("account_id", std::to_string(d.AccountID));
  r->Add("label", d.Label);
  r->Add("label_hex", hex(d.LabelField));
  r->Add("master_key", defaultset::KeyHex(d.MasterKey));
  r->Add("world_id", std::to_string(d.WorldID));
  r->Add("personal", d.PersonalValid ? (d.Personal ? "true" : "false") : "invalid");
  if (d.HasExtra) r->Add("extra", std::to_string(d.Extra));
  if (d.HasNation) {
    r->Add("zero", std::to_string(d.Zero));
    r->Add("nation", std::to_string(d.Nation));
  }
}

}  // namespace

int Main() {
  Report r;
  addHandoff(&r);
  r.Add("cwd", WorkingDir());
  int args = 0;
  r.Add("cmdline", CommandLine(&args));
  r.Add("args", std::to_string(args));
  AddHandles(&r);

  std::string text;
  for (const auto& [k, v] : r.lines) text += k + "=" + oneLine(v) + "\n";
  std::string err;
  if (!WriteFileReplace(JoinPath(OwnDir(), "vorn-client-report.txt"), text, &err)) {
    std::fprintf(stderr, "vorn-client-stub: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace stub
