// The browsers the bridge knows: whether one is installed for this user,
// where its native host manifests go, and whether our extension is there.
// `browser-setup` and `doctor` both ask here, so they agree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowmark::host {

struct Browser {
  std::string id;    // "chromium", "chrome" or "firefox" (the --browser word)
  std::string name;  // "Chromium", "Chrome" or "Firefox", for people
  bool installed = false;
  std::filesystem::path user_manifest;                  // in the user's home
  std::vector<std::filesystem::path> system_manifests;  // where a package puts one
  // Where the extension was found (a system folder, a profile's
  // preferences, an add-on list); nullopt when it is not installed.
  std::optional<std::filesystem::path> extension;
};

// KnownBrowsers: Chromium, Chrome and Firefox as seen for the user whose
// home is `home`, with system paths under `system_root` ("/" but in tests).
// A browser counts as installed when its program or the user's profile
// folder for it exists.
std::vector<Browser> KnownBrowsers(const std::filesystem::path& home,
                                   const std::filesystem::path& system_root = "/");

// UserHome: $HOME, or empty.
std::filesystem::path UserHome();

}  // namespace tallowmark::host
