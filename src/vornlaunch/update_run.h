// One update run as every way in runs it (the -update mode, the command-line
// sign-in, the window): the client folder claimed, the launcher's own update,
// then the client's, under one deadline, logged one way. Each caller plugs in
// what it shows.
#ifndef VORNLAUNCH_UPDATE_RUN_H_
#define VORNLAUNCH_UPDATE_RUN_H_

#include <chrono>
#include <functional>
#include <string>

#include "support/context.h"
#include "support/error.h"
#include "support/filelock.h"
#include "update/patcher.h"
#include "update/progress.h"
#include "vornlaunch/config.h"

namespace vornlaunch {

// How long one run may take, the launcher's own update included.
inline constexpr std::chrono::seconds kUpdateDeadline{600};

// What a caller shows of a run. Every member may be empty: that step then
// shows nothing. What a display shows reaches the log through it (printOut
// and printErr log what they print); the run logs what no display shows.
struct updateDisplay {
  // "updating DIR from URL"; without it the line goes to the log alone.
  std::function<void(const std::string& line)> start;
  // The launcher's own update failed; nothing of it changed.
  std::function<void(const support::Error& failure)> launcherSkipped;
  // A new launcher is in place for the next start.
  std::function<void()> launcherUpdated;
  // The client's progress; the run logs each phase, not each figure.
  update::ProgressFn progress;
  // A retry or a fall-back; without it a notice goes to the log alone.
  update::NoticeFn notice;
  // The client update's outcome, before anything else is said of it.
  std::function<void(const support::Error& err, const update::UpdateResult& r)> outcome;
  // After a run without error: why the site was not heard and the cached
  // manifest carried the run ("update server: <reason>").
  std::function<void(const std::string& reason)> siteNotHeard;
  // The last word of a run without error.
  std::function<void(const update::UpdateResult& r)> summary;

  // What the log takes of the outcome (its error, or its counts), beside
  // what the display shows: a display that prints them has logged them.
  enum class outcomeLog { always, afterSuccess, never };
  outcomeLog logOutcome = outcomeLog::always;
};

class updateRun {
 public:
  // `cfg` must outlive the run.
  explicit updateRun(const Config& cfg) : cfg_(cfg) {}

  updateDisplay show;

  // Takes the client folder for the run, held by `lock` until the caller
  // lets go of it; a wrapped ErrFolderBusy while another launcher updates it.
  support::Error claim(support::FileLock* lock) const;
  // The launcher's own update, then the client's, ending at the deadline or
  // with `parent`. Returns the client update's error.
  support::Error run(const support::Context& parent, update::UpdateResult* result);

  // For a display that shows texts of its own among the client's progress:
  // the run's progress (each phase logged) and its deadline. Valid in run().
  void progress(double fraction, const std::string& text) const;
  const support::Context& context() const { return ctx_; }

 private:
  // What the log and the display take of the client update's outcome.
  void report(const support::Error& err, const update::UpdateResult& result) const;

  const Config& cfg_;
  update::ProgressFn progress_;
  support::Context ctx_ = support::Context::Background();
};

}  // namespace vornlaunch

#endif  // VORNLAUNCH_UPDATE_RUN_H_
