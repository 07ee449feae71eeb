#include "vornlaunch/launch.h"

namespace vornlaunch {

support::Error Launch(const Config&, uint32_t, std::string_view, const Game&, const LaunchOptions&) {
  return support::Error::New("the launch is not built yet");
}

std::string accountLabelFromEmail(std::string_view email) {
  std::string label(email.substr(0, email.find('@')));
  return label.empty() ? "acc" : label;
}

}  // namespace vornlaunch
