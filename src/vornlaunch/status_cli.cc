/*
 * Asks the configured server for its status, waiting at most eight seconds, and prints the answer
 * as a short block of text.
 */
#include <chrono>

#include "support/format.h"
#include "support/strings.h"
#include "vornlaunch/modes.h"
#include "vornlaunch/output.h"
#include "vornlaunch/server.h"

namespace vornlaunch {

support::Error printStatus(const Config& cfg) {
  support::Context ctx = support::Context::Background().WithTimeout(std::chrono::seconds(8));
  launchwire::Status st;
  // A server that answers "not ready" counts as OFFLINE too, since Status returns an error for it.
  // The reason is not printed here but returned to the caller.
  if (support::Error err = NewServerClient(cfg.Host, cfg.AuthPort).Status(ctx, &st)) {
    printOut(support::Sprintf("OFFLINE  %s:%d\n", cfg.Host, cfg.AuthPort));
    return err;
  }
  // The reply's texts are the server's: none of them may drive the terminal.
  auto safe = [](const std::string& text) { return support::EscapeControls(text); };
  printOut(support::Sprintf("ONLINE   %s:%d\n", cfg.Host, cfg.AuthPort));
  printOut(support::Sprintf("  game      %s (%s)\n", safe(st.DisplayName), safe(st.Game)));
  printOut(support::Sprintf("  version   %s (commit %s, built %s)\n", safe(st.Version), safe(st.Commit),
                            safe(st.BuildTime)));
  printOut(support::Sprintf("  players   %d\n", st.Players));
  return support::Error();
}

}  // namespace vornlaunch
