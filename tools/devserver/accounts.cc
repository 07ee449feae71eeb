/*
 * Turns the accounts text into a list and answers sign-ins by searching that list from the top.
 * Parsing stops at the first bad line and names it, with the accounts before it already in the
 * output. A sign-in starts out refused and changes only when an entry matches.
 */
#include "accounts.h"

#include "support/format.h"
#include "support/strings.h"

namespace devserver {

support::Error ParseAccounts(std::string_view text, std::vector<Account>* out) {
  out->clear();
  int lineNo = 0;
  for (std::string_view line : support::Split(text, '\n')) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The # must be the very first character; after leading spaces the line is parsed as an
    // account.
    if (support::TrimSpace(line).empty() || line.front() == '#') continue;
    std::vector<std::string_view> f = support::Split(line, '\t');
    if (f.size() != 4 && f.size() != 5) {
      return support::Errorf("line %d: want 4 or 5 tab-separated fields, got %d", lineNo, f.size());
    }
    std::optional<uint64_t> id = support::ParseUint64(f[2]);
    // Ids must fit 32 bits: 4294967295 is accepted, 4294967296 is an error.
    if (!id || *id > 0xFFFFFFFFu) return support::Errorf("line %d: bad account id %q", lineNo, f[2]);
    Account a;
    a.login = std::string(f[0]);
    a.password = std::string(f[1]);
    a.id = static_cast<uint32_t>(*id);
    a.label = std::string(f[3]);
    if (f.size() == 5) a.refusal = std::string(f[4]);
    // A fifth field that is present but empty still blocks the account, with the standard wording.
    if (f.size() == 5 && a.refusal.empty()) a.refusal = kWrongCredentials;
    out->push_back(std::move(a));
  }
  return support::Error();
}

launchwire::AuthReply CheckLogin(const std::vector<Account>& accounts, std::string_view email, std::string_view account,
                                 std::string_view password) {
  launchwire::AuthReply r;
  r.Reason = kWrongCredentials;
  std::string_view login = email.empty() ? account : email;
  if (login.empty()) return r;
  for (const Account& a : accounts) {
    // The stored login decides the comparison: with an @ it ignores case, otherwise case counts.
    // The first match settles the answer, so a later duplicate is never reached.
    bool isEmail = a.login.find('@') != std::string::npos;
    if (isEmail ? !support::EqualFold(a.login, login) : a.login != login) continue;
    // Checked before the password, so the refusal text is sent whatever password was given.
    if (!a.refusal.empty()) {
      r.Reason = a.refusal;
      return r;
    }
    if (a.password != password) return r;
    r.OK = true;
    r.AccountID = a.id;
    r.Label = a.label;
    r.Reason.clear();
    return r;
  }
  return r;
}

}  // namespace devserver
