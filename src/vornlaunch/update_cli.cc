#include <chrono>
#include <functional>
#include <string>

#include "support/context.h"
#include "support/filelock.h"
#include "support/format.h"
#include "support/strings.h"
#include "vornlaunch/clientfolder.h"
#include "vornlaunch/console.h"
#include "vornlaunch/eventlog.h"
#include "vornlaunch/modes.h"
#include "vornlaunch/output.h"
#include "vornlaunch/progress_line.h"
#include "vornlaunch/update_run.h"
#include "vornlaunch/updates.h"

namespace vornlaunch {

namespace {

// How often a terminal's progress line is drawn again.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

}  // namespace

updateDisplay terminalDisplay() {
  updateDisplay d;
  d.launcherSkipped = [](const support::Error& w) { printErr(support::Sprintf("revevuveduvo: %v\n", w)); };
  d.launcherUpdated = [] { printOut(std::string(update::kLauncherUpdatedText) + "\n"); };
  return d;
}

support::Error printUpdate(const Config& cfg) {
  if (cfg.UpdateURL.empty()) {
    printOut(support::Sprintf("updates are disabled: no URL set under [Update] in %s\n", kConfigFileName));
    return support::Error();
  }
  if (support::Error e = checkClientFolder(cfg)) return e;
  updateRun run(cfg);
  // Held to the end of the run; a second run at the same time would share its ".part" files.
  support::FileLock hold;
  if (support::Error e = run.claim(&hold)) return e;

  run.show = terminalDisplay();
  run.show.start = [](const std::string& line) { printOut(line + "\n"); };
  update::progressReceiver lines([](const std::string& text) { printProgress(text); });
  run.show.progress = std::ref(lines);
  progressLine live;
  support::Clock::time_point drawn;
  std::string drawnPhase, skipped;  // skipped: the phase's last line not drawn yet
  if (stdoutIsTerminal()) {
    // The patcher serialises its reports. A terminal gets one line per phase,
    // redrawn a few times a second, not a line per figure.
    run.show.progress = [&](double fraction, const std::string& text) {
      auto now = support::Clock::now();
      std::string_view phase = progressPhase(text);
      std::string line = live.Line(fraction, text, now);
      if (phase == drawnPhase && now - drawn < kRedrawEvery) {
        skipped = line;
        return;
      }
      if (phase != drawnPhase) {
        // The phase ends with its last figures on show, on a line of its own.
        if (!skipped.empty()) printProgressInPlace(skipped);
        printOut("");
      }
      skipped.clear();
      drawnPhase = std::string(phase);
      drawn = now;
      printProgressInPlace(line);
    };
  }
  // A retry gets a line of its own, whatever the progress showed last.
  run.show.notice = [](const std::string& text) { printOut("  " + text + "\n"); };
  // Every line printed is logged: the log needs no outcome of its own.
  run.show.logOutcome = updateDisplay::outcomeLog::never;
  run.show.outcome = [](const support::Error& err, const update::UpdateResult& r) {
    // The site is reachable but not trusted: the operator should hear why.
    if (!err && r.Refused)
      printErr(support::Sprintf("revevuveduvo: %v (the verified copy on disk was used)\n", r.Refused));
  };
  // So is why a site that moved or broke is no longer heard.
  run.show.siteNotHeard = [](const std::string& reason) {
    printErr("revevuveduvo: " + support::EscapeControls(reason) + "\n");
  };
  run.show.summary = [](const update::UpdateResult& r) {
    // What a flaky network cost shows only when it cost something.
    std::string cost;
    if (r.Retries > 0 || r.Transferred != r.Listed) {
      cost = support::Sprintf("; %d bytes transferred, %d retries", r.Transferred, r.Retries);
    }
    // Files the site no longer lists show only when some went.
    std::string removed = r.Removed > 0 ? support::Sprintf(", removed %d", r.Removed) : std::string();
    printOut(support::Sprintf("checked %d, updated %d, skipped %d%s (%d bytes%s)\n", r.Checked, r.Updated, r.Skipped,
                              removed, r.Bytes, cost));
  };
  update::UpdateResult r;
  return run.run(support::Context::Background(), &r);
}

}  // namespace vornlaunch
