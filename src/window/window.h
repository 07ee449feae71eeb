// The launcher window as the launcher opens it: what it shows, and the
// launcher's steps it runs. The window knows the settings file, the game
// server, the updater and the launch only through these.
#ifndef WINDOW_WINDOW_H_
#define WINDOW_WINDOW_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/filelock.h"
#include "window/ui_flow.h"

namespace window {

// What the window shows, copied when it opens.
struct uiSetup {
  std::string title;     // the edition's title; the window's own text adds " Launcher"
  std::string subtitle;  // the line under the title; empty: none
  std::string key;       // the edition's key, in the footer
  // The footer's version while the server reported none.
  std::string launcherVersion;
  // The saved "Remember me" and what it kept: the fields are filled from it.
  bool remember = false;
  std::string email;
  std::string password;
  // What loading the settings had to say ("... (using defaults)"): shown on
  // the message line at start.
  std::vector<std::string> notices;
};

// What the window asks of the launcher.
struct uiSteps {
  // Takes the window's lock of the client folder, held as long as `lock` is;
  // *taken: another launcher's window holds it.
  std::function<void(support::FileLock* lock, bool* taken)> lockFolder;
  // The note of the client folder's lock file: where the window that holds
  // it writes its process id.
  std::function<support::Error(std::string* note)> readLockNote;
  // One status poll, on a worker.
  StatusFn status;
  // The steps of one sign-in, made on the window thread when LOGIN is pressed.
  std::function<signInSteps()> signIn;
  // Keeps every message the window shows, in full (a path the line shortens
  // included). Empty: nothing is kept.
  std::function<void(std::string_view message)> log;
};

// Runs the whole life of the window on the calling thread and returns when
// the window has closed (no error). A platform without the window returns an
// error saying so.
support::Error runUI(const uiSetup& setup, const uiSteps& steps);

}  // namespace window

#endif  // WINDOW_WINDOW_H_
