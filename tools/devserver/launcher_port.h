// The launcher port of the development server: status and sign-in requests,
// one frame each, on as many connections at once as come.
#ifndef TOOLS_DEVSERVER_LAUNCHER_PORT_H_
#define TOOLS_DEVSERVER_LAUNCHER_PORT_H_

#include <memory>
#include <vector>

#include "accounts.h"
#include "launchwire/launchwire.h"
#include "support/net.h"

namespace devserver {

struct PortConfig {
  launchwire::Status status;
  std::vector<Account> accounts;
};

// Accepts connections until the listener is closed; each gets a thread of its own.
void ServeLauncherPort(support::TcpListener& listener, std::shared_ptr<const PortConfig> cfg);

}  // namespace devserver

#endif  // TOOLS_DEVSERVER_LAUNCHER_PORT_H_
