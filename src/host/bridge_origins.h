// Which web origins may reach the control through the browser bridge, and
// what the bridge remembers about them between connections.
//
// Every page connection runs in a native host process of its own, so what
// must outlive one connection (origins the user always allows, recent
// denials) is kept in small private files in the user's profile.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark::platform {
class SettingsFile;
}

namespace tallowmark::host {

// BridgeSettings: the settings file's values for the bridge.
struct BridgeSettings {
  // "allowedOrigins", split at blanks; nullopt when the value is missing.
  std::optional<std::vector<std::string>> allowed_origins;
  // "allowLocalhost" is 1.
  bool allow_localhost = false;

  // From: the values of `file`; a missing file (nullopt) leaves the defaults.
  static BridgeSettings From(const std::optional<platform::SettingsFile>& file);
};

// OriginAllowed: whether a page of `origin` (as the browser reports it:
// scheme, host and a port other than the scheme's default, no path) may
// connect at all. Only https: origins with a plain host name or address,
// plus http://localhost and http://127.0.0.1 on any port where the settings
// allow them; with allowedOrigins set, the origin must also be one of
// those. Anything malformed is refused.
bool OriginAllowed(std::string_view origin, const BridgeSettings& settings);

// BridgeMemory: the origins the user always allows and the recent denials,
// kept in `dir` (the user's profile) as bridge-origins and bridge-denials,
// both 0600 and replaced atomically. Changes are made under a lock file, so
// hosts running at the same time do not lose each other's entries. Every
// failure to read counts as nothing remembered; a failure to write is
// reported but changes nothing else.
class BridgeMemory {
 public:
  using Clock = std::chrono::system_clock;
  // Three denials within this window block an origin for as long again.
  static constexpr int kDenialsToBlock = 3;
  static constexpr std::chrono::seconds kWindow{60};

  explicit BridgeMemory(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // dir: the profile folder it keeps its files in.
  const std::filesystem::path& dir() const { return dir_; }

  bool AlwaysAllowed(std::string_view origin) const;
  [[nodiscard]] bool RememberAlways(std::string_view origin);

  // Blocked: the origin was denied kDenialsToBlock times within kWindow and
  // kWindow has not passed since the last of them.
  bool Blocked(std::string_view origin, Clock::time_point now) const;
  // RecordDenial notes a denial by the user at `now`.
  [[nodiscard]] bool RecordDenial(std::string_view origin, Clock::time_point now);

 private:
  std::filesystem::path dir_;
};

}  // namespace tallowmark::host
