/*
 * Asks a server for its status and checks logins, turning a refusal in the reply into an error
 * just like a failed call. Each request builds its own launchwire client from the stored host and
 * port.
 */
#include "vornlaunch/server.h"

#include "support/format.h"
#include "support/strings.h"

namespace vornlaunch {

std::string ServerClient::Addr() const { return support::Sprintf("%s:%d", host_, port_); }

launchwire::Client ServerClient::client() const {
  launchwire::Client c;
  c.Addr = Addr();
  return c;
}

support::Error ServerClient::Status(const support::Context& ctx, launchwire::Status* status) const {
  if (support::Error err = client().Status(ctx, status)) {
    *status = launchwire::Status();
    // A failed call leaves a default status, not a half-filled one; a "not ready" reply below
    // keeps its contents.
    return err;
  }
  if (!status->OK) return support::Error::New("server reported not ready");
  return support::Error();
}

support::Error ServerClient::Login(const support::Context& ctx, std::string_view user, std::string_view password,
                                   uint32_t* accountID, std::string* label) const {
  *accountID = 0;
  // Both outputs are cleared first, so a failed login leaves 0 and an empty label.
  label->clear();
  std::string_view name = support::TrimSpace(user);
  std::string_view email, account;
  // An "@" makes the name an email; otherwise it goes as the account, and the other field stays
  // empty.
  if (name.find('@') != std::string_view::npos) {
    email = name;
  } else {
    account = name;
  }
  launchwire::AuthReply reply;
  if (support::Error err = client().Authenticate(ctx, email, account, password, &reply)) return err;
  if (!reply.OK) return support::Error::New(reply.Reason.empty() ? "login refused" : reply.Reason);
  *accountID = reply.AccountID;
  *label = reply.Label;
  return support::Error();
}

}  // namespace vornlaunch
