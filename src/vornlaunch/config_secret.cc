// The password's protected form in the settings file: the system's
// per-user protection, and the form older launchers wrote.
#include "build_config.h"
#include "support/format.h"
#include "support/secret.h"
#include "support/strings.h"
#include "vornlaunch/config.h"

namespace vornlaunch {
namespace {

// Every Windows data-protection blob starts with its version and provider id.
constexpr unsigned char kDataProtectionHeader[] = {0x01, 0x00, 0x00, 0x00, 0xD0, 0x8C, 0x9D, 0xDF, 0x01, 0x15,
                                                   0xD1, 0x11, 0x8C, 0x7A, 0x00, 0xC0, 0x4F, 0xC2, 0x97, 0xEB};

std::string LegacyKey() {
  std::string hex = VORN_LEGACY_PASSWORD_KEY, key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return key;
}

std::string XorLegacy(std::string_view bytes) {
  static const std::string key = LegacyKey();
  std::string out(bytes);
  if (key.empty()) return out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

}  // namespace

std::string encodeSecret(std::string_view plain) {
  if (plain.empty()) return "";
  std::string blob;
  if (support::ProtectForUser(plain, &blob)) return "";
  return support::Base64Encode(blob);
}

std::string decodeSecret(std::string_view text) {
  if (text.empty()) return "";
  auto bytes = support::Base64Decode(text);
  if (!bytes) return "";
  std::string plain;
  if (!support::UnprotectForUser(*bytes, &plain)) return plain;
  // A blob of another user or machine is not an old-form value: it reads as no password.
  std::string_view header(reinterpret_cast<const char*>(kDataProtectionHeader), sizeof kDataProtectionHeader);
  if (support::HasPrefix(*bytes, header)) return "";
  return XorLegacy(*bytes);
}

std::string encodeLegacySecretForTesting(std::string_view plain) { return support::Base64Encode(XorLegacy(plain)); }

}  // namespace vornlaunch
