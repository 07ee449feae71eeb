// The launcher window's behaviour that needs no window: the queue that
// carries worker results to the window thread, the input check, the status
// poll and the sign-in run. The window side (ui-win32.cc) turns events into
// control changes; everything here is testable without one.
#ifndef VORNLAUNCH_UI_FLOW_H_
#define VORNLAUNCH_UI_FLOW_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "launchwire/launchwire.h"
#include "support/context.h"
#include "support/error.h"
#include "support/filelock.h"
#include "update/patcher.h"
#include "vornlaunch/config.h"
#include "vornlaunch/options.h"
#include "vornlaunch/versions.h"

namespace vornlaunch {

enum uiEventKind { evStatus = 1, evMessage = 2, evIdle = 3, evClose = 4 };

struct uiEvent {
  int kind = 0;
  std::string text;
  bool online = false;
  std::string version;
};

// Events from any thread, taken in posting order by the window thread. The
// lock is held only to append one event or to swap the whole list out.
class uiEventQueue {
 public:
  void push(uiEvent e);
  std::vector<uiEvent> take();

 private:
  std::mutex mu_;
  std::vector<uiEvent> queue_;
};

using PostFn = std::function<void(uiEvent)>;

inline constexpr const char* kUnreachableText = "Could not reach server.\nCheck launcher.ini settings.";
inline constexpr const char* kEnterCredentialsText = "Enter your email and password.";
inline constexpr const char* kBadEmailText =
    "That does not look like an email address.\nUse the address you signed up with.";
inline constexpr const char* kSigningInText = "Signing in ...";
inline constexpr const char* kStartingText = "Starting the game ...";
// How long a new launcher's text stays in the message line before the
// client's progress replaces it: long enough to read.
inline constexpr std::chrono::milliseconds kLauncherNoticeHold{3000};

// "KEY-vVERSION", the launcher's own version when the server gave none.
std::string detailText(std::string_view key, std::string_view version);
// Empty when a sign-in may start, else the text for the message line. The
// fields are taken as typed: nothing is trimmed.
std::string checkLoginInput(std::string_view email, std::string_view password);

struct statusRequest {
  std::string host;
  uint16_t port = 0;
  std::chrono::milliseconds timeout{6000};
  // Ends the poll early when the window goes.
  support::Context parent = support::Context::Background();
};

// One poll: posts exactly one evStatus.
void runStatusPoll(const statusRequest& req, const PostFn& post);

// Everything a sign-in needs, copied when LOGIN is pressed. The settings are
// a copy too: the window may be gone (and its settings with it) while the
// worker still saves them.
struct signInRequest {
  Config cfg;
  std::string email;
  std::string password;
  bool remember = false;
  Game game;
  LaunchOptions launch;
  std::chrono::milliseconds loginTimeout{20000};
  std::chrono::milliseconds updateTimeout{600000};
  // Cancelled when the window goes: the sign-in and its update stop, and
  // nothing is started.
  support::Context parent = support::Context::Background();
};

// The outside steps of a sign-in; tests replace them.
struct signInSteps {
  // Takes the client folder for the update before anything else happens;
  // fails while another launcher updates it. Empty: nothing to take.
  std::function<support::Error(const Config&, support::FileLock*)> claim;
  std::function<support::Error(const support::Context&, const Config&, std::string_view email,
                               std::string_view password, uint32_t* accountID, std::string* label)>
      login;
  std::function<support::Error(const Config&)> save;
  std::function<support::Error(const support::Context&, const Config&, update::ProgressFn)> update;
  std::function<support::Error(const Config&, uint32_t accountID, std::string_view label, const Game&,
                               const LaunchOptions&)>
      launch;
};

// The real server, settings file, updater and launch.
signInSteps defaultSignInSteps();

// The whole sign-in on a worker: every outcome is posted, ending with evIdle
// (back to the form) or evClose (the game was started). Once `req.parent` is
// cancelled it returns at its next step, posting nothing more.
void runSignIn(signInRequest req, const signInSteps& steps, const PostFn& post);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_UI_FLOW_H_
