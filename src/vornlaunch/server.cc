#include "vornlaunch/server.h"

#include "support/format.h"

namespace vornlaunch {

std::string ServerClient::Addr() const { return support::Sprintf("%s:%d", host_, port_); }

support::Error ServerClient::Status(const support::Context&, launchwire::Status*) const {
  return support::Error::New("the server link is not built yet");
}

support::Error ServerClient::Login(const support::Context&, std::string_view, std::string_view, uint32_t*,
                                   std::string*) const {
  return support::Error::New("the server link is not built yet");
}

}  // namespace vornlaunch
