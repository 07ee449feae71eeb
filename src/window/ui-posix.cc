/*
 * Without Windows there is no window: runUI ignores its arguments and returns an error.
 */
#include "window/window.h"

namespace window {

support::Error runUI(const uiSetup&, const uiSteps&) {
  return support::Error::New("the launcher window needs Windows; run with -h to see the command-line modes");
}

}  // namespace window
