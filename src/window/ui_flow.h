// The launcher window's behaviour that needs no window: the queue that
// carries worker results to the window thread, the input check, the status
// poll and the sign-in run. The window side (ui-win32.cc) turns events into
// control changes; everything here is testable without one. What a poll and
// a sign-in do outside the window (the server, the settings file, the
// updater, the launch) are steps the launcher hands in.
#ifndef WINDOW_UI_FLOW_H_
#define WINDOW_UI_FLOW_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/filelock.h"
#include "update/progress.h"

namespace window {

// evUpdateFailed ends a sign-in as evIdle does, and the next LOGIN starts
// the game without updating.
enum uiEventKind { evStatus = 1, evMessage = 2, evIdle = 3, evClose = 4, evUpdateFailed = 5 };

struct uiEvent {
  int kind = 0;
  std::string text;
  bool online = false;
  std::string version;
  // evMessage: a msgWeight (ui_message.h); a failure or refusal stays on the line.
  int weight = 0;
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
// "KEY-vVERSION", the launcher's own version when the server gave none.
std::string detailText(std::string_view key, std::string_view version, std::string_view launcherVersion);
// Empty when a sign-in may start, else the text for the message line. The
// fields are taken as typed: nothing is trimmed.
std::string checkLoginInput(std::string_view email, std::string_view password);

// Asks the game server whether it is up: no error and the version it runs
// (may be empty) when it answered and is ready.
using StatusFn = std::function<support::Error(const support::Context&, std::string* version)>;

struct statusRequest {
  std::chrono::milliseconds timeout{6000};
  // Ends the poll early when the window goes.
  support::Context parent = support::Context::Background();
};

// One poll: posts exactly one evStatus.
void runStatusPoll(const statusRequest& req, const StatusFn& status, const PostFn& post);

// Everything a sign-in needs from the form, copied when LOGIN is pressed.
struct signInRequest {
  std::string email;
  std::string password;
  bool remember = false;
  std::chrono::milliseconds loginTimeout{20000};
  // The player chose to play without the update that failed before.
  bool skipUpdate = false;
  // Cancelled when the window goes: the sign-in and its update stop, and
  // nothing is started.
  support::Context parent = support::Context::Background();
};

// The outside steps of one sign-in, made by the launcher when LOGIN is
// pressed with its settings as they are then (a copy: the window may be gone
// while the worker still saves them); tests replace them.
struct signInSteps {
  // Takes the client folder for the update before anything else happens;
  // fails while another launcher updates it. Empty: nothing to take.
  std::function<support::Error(support::FileLock*)> claim;
  // The account and the label its hand-off carries.
  std::function<support::Error(const support::Context&, std::string_view email, std::string_view password,
                               uint32_t* accountID, std::string* label)>
      login;
  // Keeps the "Remember me" choice and what it remembers ("" when it forgets).
  std::function<support::Error(bool remember, std::string_view email, std::string_view password)> save;
  // Brings the client files up to date, under a deadline of its own. Empty:
  // updates are off (then nothing is claimed either).
  std::function<support::Error(const support::Context&, update::ProgressFn)> update;
  // Writes the hand-off for the account and starts the game.
  std::function<support::Error(uint32_t accountID, std::string_view label)> launch;
};

// The whole sign-in on a worker: every outcome is posted, ending with evIdle
// (back to the form), evUpdateFailed (back to the form, the game not started:
// the player decides) or evClose (the game was started). Once `req.parent` is
// cancelled it returns at its next step, posting nothing more.
void runSignIn(signInRequest req, const signInSteps& steps, const PostFn& post);

}  // namespace window

#endif  // WINDOW_UI_FLOW_H_
