// The development server's accounts file: one account per line,
// LOGIN <TAB> PASSWORD <TAB> ACCOUNT-ID <TAB> LABEL [<TAB> REFUSAL-REASON].
#ifndef TOOLS_DEVSERVER_ACCOUNTS_H_
#define TOOLS_DEVSERVER_ACCOUNTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launchwire/launchwire.h"
#include "support/error.h"

namespace devserver {

struct Account {
  std::string login;
  std::string password;
  uint32_t id = 0;
  std::string label;
  std::string refusal;  // non-empty: every sign-in is refused with this text
};

inline constexpr const char* kWrongCredentials = "wrong email or password";

support::Error ParseAccounts(std::string_view text, std::vector<Account>* out);

// The reply to a sign-in with the e-mail or the account name (one of them is empty).
launchwire::AuthReply CheckLogin(const std::vector<Account>& accounts, std::string_view email, std::string_view account,
                                 std::string_view password);

}  // namespace devserver

#endif  // TOOLS_DEVSERVER_ACCOUNTS_H_
