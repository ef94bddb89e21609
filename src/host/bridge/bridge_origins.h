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

// OriginVerdict: whether a page of an origin may connect at all, and if not,
// which rule refuses it.
enum class OriginVerdict {
  kAllowed,
  kOpaque,        // "null": a sandboxed document or one without an origin
  kNotHttps,      // plain http: (other than localhost), another scheme, malformed
  kLocalhostOff,  // http://localhost or http://127.0.0.1 without allowLocalhost
  kNotListed,     // allowedOrigins is set and does not name it
};

// JudgeOrigin: the verdict for a page of `origin` (as the browser reports
// it: scheme, host and a port other than the scheme's default, no path).
// Only https: origins with a plain host name or address, plus
// http://localhost and http://127.0.0.1 on any port where the settings
// allow them; with allowedOrigins set, the origin must also be one of
// those. Anything malformed is refused.
OriginVerdict JudgeOrigin(std::string_view origin, const BridgeSettings& settings);

// OriginAllowed: JudgeOrigin says kAllowed.
inline bool OriginAllowed(std::string_view origin, const BridgeSettings& settings) {
  return JudgeOrigin(origin, settings) == OriginVerdict::kAllowed;
}

// RegistrableDomain: the part of `origin`'s host that one owner registers
// (its eTLD+1 by the public suffix list, "example.co.uk" for
// "https://a.b.example.co.uk:444"). An address, a name that is itself a
// public suffix ("localhost", "github.io") and anything that is no origin
// stand for themselves.
std::string RegistrableDomain(std::string_view origin);

// BridgeMemory: the origins the user always allows and the recent denials,
// kept in `dir` (the user's profile) as bridge-origins and bridge-denials,
// both 0600 and replaced atomically. Changes are made under a lock file, so
// hosts running at the same time do not lose each other's entries. Every
// failure to read counts as nothing remembered; a failure to write is
// reported but changes nothing else.
//
// bridge-origins holds one grant a line: "ORIGIN GRANT SECONDS", the grant's
// name ("connect", ...) and when it was given (seconds since 1970, UTC). A
// line of an origin alone, as earlier versions wrote it, is a "connect"
// grant of unknown date: it is listed but no longer counts.
class BridgeMemory {
 public:
  using Clock = std::chrono::system_clock;
  // Three denials within this window block a registrable domain for as long
  // again.
  static constexpr int kDenialsToBlock = 3;
  static constexpr std::chrono::seconds kWindow{60};
  // An "always" counts for this long after it was given.
  static constexpr std::chrono::hours kGrantLifetime{24 * 90};
  // The grant an "always" to a first connection gives.
  static constexpr std::string_view kConnectGrant = "connect";

  struct Grant {
    std::string origin;
    std::string grant;
    std::optional<Clock::time_point> given;  // nullopt for an entry without a date
    bool expired = true;                     // older than kGrantLifetime, or undated
  };

  explicit BridgeMemory(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // dir: the profile folder it keeps its files in.
  const std::filesystem::path& dir() const { return dir_; }

  // AlwaysAllowed: `origin` holds `grant` given less than kGrantLifetime
  // before `now`.
  bool AlwaysAllowed(std::string_view origin, Clock::time_point now,
                     std::string_view grant = kConnectGrant) const;
  bool AlwaysAllowed(std::string_view origin) const { return AlwaysAllowed(origin, Clock::now()); }
  // RememberAlways records (or renews) `grant` for `origin` as given at `now`.
  [[nodiscard]] bool RememberAlways(std::string_view origin, Clock::time_point now,
                                    std::string_view grant = kConnectGrant);
  [[nodiscard]] bool RememberAlways(std::string_view origin) {
    return RememberAlways(origin, Clock::now());
  }

  // Grants: every remembered grant, expired ones included, in file order,
  // judged at `now`.
  std::vector<Grant> Grants(Clock::time_point now) const;
  // Forget removes every grant of `origin` (all of them for nullopt); the
  // number removed, or nullopt when the file could not be written.
  [[nodiscard]] std::optional<std::size_t> Forget(std::optional<std::string_view> origin);

  // Blocked: the origin's registrable domain was denied kDenialsToBlock
  // times within kWindow and kWindow has not passed since the last of them.
  bool Blocked(std::string_view origin, Clock::time_point now) const;
  // RecordDenial notes a denial by the user at `now`, counted for the
  // origin's registrable domain.
  [[nodiscard]] bool RecordDenial(std::string_view origin, Clock::time_point now);

 private:
  std::filesystem::path dir_;
};

}  // namespace tallowmark::host
