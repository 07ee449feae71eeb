/*
 * Turns an update's progress, notices and result into run log lines. The two wrappers return
 * callbacks that log first and then forward the unchanged text, so they can sit in front of a
 * display or stand alone. Progress is thinned by comparing each text's phase with the last one
 * seen.
 */
#include "vornlaunch/eventlog.h"

#include <memory>
#include <utility>

#include "runlog/runlog.h"
#include "support/format.h"

namespace vornlaunch {

std::string_view progressPhase(std::string_view text) {
  size_t dots = text.find("...");
  return dots == std::string_view::npos ? text : text.substr(0, dots + 3);
}

update::ProgressFn logPhases(update::ProgressFn next) {
  // The patcher serialises its progress calls: the last phase needs no lock.
  auto last = std::make_shared<std::string>();
  // Copies of this callback share one `last` through the pointer, so a copied callback does not
  // log the phase again.
  return [last, next = std::move(next)](double fraction, const std::string& text) {
    std::string_view phase = progressPhase(text);
    // "Downloading... 10%" followed by "Downloading... 11%" logs only the first, in full, as both
    // have the phase "Downloading...".
    if (phase != *last) {
      *last = std::string(phase);
      runlog::Write(text);
    }
    if (next) next(fraction, text);
  };
}

update::NoticeFn logNotices(update::NoticeFn next) {
  return [next = std::move(next)](const std::string& text) {
    runlog::Write(text);
    if (next) next(text);
  };
}

void logUpdateResult(const support::Error& err, const update::UpdateResult& r) {
  if (err) {
    runlog::Write("update failed: " + err.message());
    return;
  }
  if (r.Refused) runlog::Write(support::Sprintf("%v (the verified copy on disk was used)", r.Refused));
  if (r.FetchFailure) runlog::Write("update server: " + r.FetchFailure.message());
  runlog::Write(support::Sprintf("checked %d, updated %d, skipped %d (%d bytes; %d bytes transferred, %d retries)",
                                 r.Checked, r.Updated, r.Skipped, r.Bytes, r.Transferred, r.Retries));
}

}  // namespace vornlaunch
