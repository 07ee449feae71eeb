/*
 * Sets the version and the manifest key before Run starts, then returns Run's result as the exit
 * code.
 */
#include "main/revevuveduvo.h"

#include "build_config.h"
#include "update/signed_manifest.h"
#include "vornlaunch/run.h"

int launcherMain(const std::vector<std::string>& args) {
  vornlaunch::LauncherVersion = VORN_VERSION;
  update::ManifestPublicKey = VORN_MANIFEST_PUBLIC_KEY;
  return vornlaunch::Run({VORN_DEFAULT_EDITION, VORN_DEFAULT_HOST, VORN_DEFAULT_UPDATE_URL}, args);
}
