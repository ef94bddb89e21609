/*
 * Checks which web origins may use the bridge, finds their registrable domain through libpsl, and
 * keeps the bridge's remembered grants and denials in files in the profile. JudgeOrigin and
 * RegistrableDomain both take a host out of an origin with SplitHostPort and check its form with
 * ValidHostName. BridgeMemory's readers (AlwaysAllowed, Grants, Blocked) read the files without a
 * lock. Its writers (RememberAlways, Forget, RecordDenial) hold StateLock while they read, change
 * and atomically rewrite a whole file, so two hosts changing a file at once cannot lose each
 * other's entries.
 */
#include "host/bridge/bridge_origins.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <libpsl.h>
#include <nlohmann/json.hpp>

#include "platform/files_io.h"
#include "platform/profile_files.h"
#include "platform/settings.h"

namespace tallowmark::host {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kOriginsFile = "bridge-origins";
constexpr std::string_view kDenialsFile = "bridge-denials";
constexpr std::string_view kLockFile = "bridge.lock";
// The state files hold a few lines; anything larger is not ours.
constexpr std::size_t kMaxStateBytes = 1 << 20;

// Splits at runs of any whitespace, so "a  b\n" gives ["a","b"]; empty or all-blank text gives no
// parts.
std::vector<std::string> SplitBlanks(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) parts.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return parts;
}

// ValidPort: 1 to 65535 in decimal without a leading zero.
bool ValidPort(std::string_view port) {
  // Five digits at most means the value never tops 99999, so the uint32 cannot overflow; "0" and
  // "080" fail on the leading zero, and "65536" fails at the end.
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value <= 65535;
}

// ValidHostName: lowercase labels of letters, digits and hyphens joined by
// dots (browsers report origins in this form), or a bracketed IPv6 address.
bool ValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // Between the brackets only hex digits, colons and dots are checked, not the address's real
  // form; "[]" fails the size test.
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
    });
  }
  // `label` counts characters since the last dot, so a leading dot, "..", a trailing dot or a
  // label over 63 characters all fail; an uppercase letter fails too.
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

// SplitHostPort: `authority` is host[:port]; false when the port is bad.
bool SplitHostPort(std::string_view authority, std::string_view& host) {
  // A colon counts as a port separator only when no ']' follows it, so "[::1]" stays whole and
  // "[::1]:8443" splits; "example.com:" fails because its port is empty.
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    if (!ValidPort(authority.substr(colon + 1))) return false;
    host = authority.substr(0, colon);
  } else {
    host = authority;
  }
  return true;
}

std::string ReadText(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  // An unreadable file and one over kMaxStateBytes both read as empty text, which every caller
  // treats as nothing remembered.
  if (!platform::ReadWholeFile(path, bytes) || bytes.size() > kMaxStateBytes) return {};
  return std::string(bytes.begin(), bytes.end());
}

bool WriteText(const std::filesystem::path& path, std::string_view text) {
  return platform::WriteFileAtomic(
      path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
      platform::WriteOptions{});
}

// StateLock holds an exclusive lock on the bridge's lock file while it
// lives; without a profile folder it holds nothing and `ok` is false.
class StateLock {
 public:
  // Without a folder, or when the folder can't be made, fd_ stays -1 and ok() is false. flock
  // waits until any other holder lets go, and O_NOFOLLOW refuses a symlink at the lock path.
  explicit StateLock(const std::filesystem::path& dir) {
    if (dir.empty() || !platform::MakePrivateDirs(dir)) return;
    fd_ = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StateLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

int64_t Millis(BridgeMemory::Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The denials file: {"example.com":{"denials":[ms,...],"blockedUntil":ms},...},
// keyed by registrable domain.
Json ReadDenials(const std::filesystem::path& path) {
  // With exceptions off, bad or empty text parses to a discarded value, which is no object, so the
  // caller gets an empty object.
  Json json = Json::parse(ReadText(path), nullptr, /*allow_exceptions=*/false);
  return json.is_object() ? json : Json::object();
}

// A missing or non-integer member reads as 0, and a block ending at 0 is over at any later moment.
int64_t MemberMillis(const Json& entry, const char* name) {
  if (!entry.is_object()) return 0;
  const auto found = entry.find(name);
  return found != entry.end() && found->is_number_integer() ? found->get<int64_t>() : 0;
}

// The grants file, one grant a line.
using Grant = BridgeMemory::Grant;

std::optional<int64_t> ParseSeconds(std::string_view text) {
  // Twelve digits at most keep the value far inside int64_t.
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<Grant> ParseGrants(std::string_view text, BridgeMemory::Clock::time_point now) {
  std::vector<Grant> grants;
  while (!text.empty()) {
    // find gives npos when the last line has no newline, so min keeps `end` at the text's length,
    // and remove_prefix then takes away no more than is left.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::vector<std::string> parts = SplitBlanks(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    Grant grant;
    // This grant keeps the default expired = true and no `given`, so it is listed but
    // AlwaysAllowed never accepts it.
    if (parts.size() == 1) {  // an earlier version's line: no date
      grant.origin = parts[0];
      grant.grant = std::string(BridgeMemory::kConnectGrant);
    } else if (parts.size() == 3) {
      const std::optional<int64_t> seconds = ParseSeconds(parts[2]);
      if (!seconds) continue;
      grant.origin = parts[0];
      grant.grant = parts[1];
      grant.given = BridgeMemory::Clock::time_point(std::chrono::seconds(*seconds));
      // A grant counts only while 0 <= now - given < kGrantLifetime; for example, one given 91
      // days before `now` is expired, and so is one dated after `now`.
      grant.expired = now - *grant.given >= BridgeMemory::kGrantLifetime || *grant.given > now;
    } else {
      continue;
    }
    grants.push_back(std::move(grant));
  }
  return grants;
}

// Undated grants are written as the origin alone, so they read back as the same kind of line;
// `expired` is never written and is worked out again on each read.
std::string FormatGrants(const std::vector<Grant>& grants) {
  std::string text;
  for (const Grant& grant : grants) {
    text += grant.origin;
    if (grant.given) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(grant.given->time_since_epoch());
      text.append(" ").append(grant.grant).append(" ").append(std::to_string(seconds.count()));
    }
    text += '\n';
  }
  return text;
}

// HostOf: the host part of an origin ("scheme://host[:port]"); empty when
// there is none.
std::string_view HostOf(std::string_view origin) {
  // An origin without "://", or one whose port is bad, gives an empty host.
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view host;
  if (!SplitHostPort(origin.substr(scheme + 3), host)) return {};
  return host;
}

bool IsAddress(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// PublicSuffixes: the newest public suffix list on the system (Debian's
// publicsuffix package), else the one built into libpsl; loaded once and
// kept for the life of the process.
const psl_ctx_t* PublicSuffixes() {
  // The lambda runs once, on first use, under C++'s rules for static locals. The result can still
  // be nullptr, which RegistrableDomain checks for.
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

}  // namespace

BridgeSettings BridgeSettings::From(const std::optional<platform::SettingsFile>& file) {
  BridgeSettings settings;
  if (!file) return settings;
  // A missing value leaves nullopt, which lets every origin through the list check; a blank value
  // gives an empty list, which refuses every origin.
  if (std::optional<std::string> origins = file->String("allowedOrigins")) {
    settings.allowed_origins = SplitBlanks(*origins);
  }
  // Only exactly 1 turns it on.
  settings.allow_localhost = file->Dword("allowLocalhost") == 1u;
  return settings;
}

OriginVerdict JudgeOrigin(std::string_view origin, const BridgeSettings& settings) {
  if (origin == "null") return OriginVerdict::kOpaque;
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  std::string_view host;
  if (origin.starts_with(kHttps)) {
    if (!SplitHostPort(origin.substr(kHttps.size()), host) || !ValidHostName(host)) {
      return OriginVerdict::kNotHttps;
    }
  } else if (origin.starts_with(kHttp) && SplitHostPort(origin.substr(kHttp.size()), host) &&
             (host == "localhost" || host == "127.0.0.1")) {
    if (!settings.allow_localhost) return OriginVerdict::kLocalhostOff;
  } else {
    return OriginVerdict::kNotHttps;
  }
  // The match is on the whole origin string, so the scheme and any port must be the same as in the
  // list.
  if (settings.allowed_origins &&
      std::find(settings.allowed_origins->begin(), settings.allowed_origins->end(), origin) ==
          settings.allowed_origins->end()) {
    return OriginVerdict::kNotListed;
  }
  return OriginVerdict::kAllowed;
}

std::string RegistrableDomain(std::string_view origin) {
  const std::string_view host = HostOf(origin);
  if (host.empty() || !ValidHostName(host)) return std::string(origin);
  if (IsAddress(host) || PublicSuffixes() == nullptr) return std::string(host);
  const std::string name(host);
  const char* domain = psl_registrable_domain(PublicSuffixes(), name.c_str());
  // psl gives nullptr when the host is itself a public suffix, and then the host stands for
  // itself.
  return domain != nullptr ? std::string(domain) : name;
}

bool BridgeMemory::AlwaysAllowed(std::string_view origin, Clock::time_point now,
                                 std::string_view grant) const {
  if (dir_.empty()) return false;
  for (const Grant& known : ParseGrants(ReadText(dir_ / kOriginsFile), now)) {
    if (known.origin == origin && known.grant == grant && !known.expired) return true;
  }
  return false;
}

bool BridgeMemory::RememberAlways(std::string_view origin, Clock::time_point now,
                                  std::string_view grant) {
  // Erasing the same origin and grant first makes a renewal replace the old line, not add a second
  // one; the time is cut to whole seconds to match the file's format.
  StateLock lock(dir_);
  if (!lock.ok()) return false;
  std::vector<Grant> grants = ParseGrants(ReadText(dir_ / kOriginsFile), now);
  std::erase_if(grants,
                [&](const Grant& known) { return known.origin == origin && known.grant == grant; });
  grants.push_back(Grant{std::string(origin), std::string(grant),
                         std::chrono::time_point_cast<std::chrono::seconds>(now), false});
  return WriteText(dir_ / kOriginsFile, FormatGrants(grants));
}

std::vector<BridgeMemory::Grant> BridgeMemory::Grants(Clock::time_point now) const {
  if (dir_.empty()) return {};
  return ParseGrants(ReadText(dir_ / kOriginsFile), now);
}

std::optional<std::size_t> BridgeMemory::Forget(std::optional<std::string_view> origin) {
  StateLock lock(dir_);
  if (!lock.ok()) return std::nullopt;
  // The expired flags worked out here are never written, so using now() only affects the parse and
  // not what the file holds.
  std::vector<Grant> grants = ParseGrants(ReadText(dir_ / kOriginsFile), Clock::now());
  const std::size_t removed =
      std::erase_if(grants, [&](const Grant& known) { return !origin || known.origin == *origin; });
  // When nothing matched, the file is left unwritten and 0 is returned.
  if (removed == 0) return 0;
  if (!WriteText(dir_ / kOriginsFile, FormatGrants(grants))) return std::nullopt;
  return removed;
}

bool BridgeMemory::Blocked(std::string_view origin, Clock::time_point now) const {
  if (dir_.empty()) return false;
  const Json denials = ReadDenials(dir_ / kDenialsFile);
  const auto entry = denials.find(RegistrableDomain(origin));
  // The lookup is by registrable domain, so a block on one host covers its sibling hosts too.
  return entry != denials.end() && Millis(now) < MemberMillis(*entry, "blockedUntil");
}

bool BridgeMemory::RecordDenial(std::string_view origin, Clock::time_point now) {
  StateLock lock(dir_);
  if (!lock.ok()) return false;
  const int64_t at = Millis(now);
  const int64_t window = std::chrono::duration_cast<std::chrono::milliseconds>(kWindow).count();
  Json denials = ReadDenials(dir_ / kDenialsFile);
  // Drop what no longer counts, for every origin, so the file stays small.
  for (auto it = denials.begin(); it != denials.end();) {
    Json recent = Json::array();
    if (it->is_object() && it->contains("denials") && (*it)["denials"].is_array()) {
      for (const Json& when : (*it)["denials"]) {
        if (when.is_number_integer() && at - when.get<int64_t>() < window) recent.push_back(when);
      }
    }
    const int64_t until = MemberMillis(*it, "blockedUntil");
    // A domain with no recent denials whose block has ended is removed from the file.
    if (recent.empty() && until <= at) {
      it = denials.erase(it);
      continue;
    }
    *it = Json{{"denials", std::move(recent)}, {"blockedUntil", until}};
    ++it;
  }
  // operator[] creates a null member for a new domain, and the next line replaces it with an empty
  // entry.
  Json& entry = denials[RegistrableDomain(origin)];
  if (!entry.is_object()) entry = Json{{"denials", Json::array()}, {"blockedUntil", 0}};
  entry["denials"].push_back(at);
  // Example: denials at t, t+10 s and t+20 s make the list three long at t+20 s, so blockedUntil
  // becomes t+80 s and the list is cleared so counting starts again.
  if (entry["denials"].size() >= static_cast<std::size_t>(kDenialsToBlock)) {
    entry["blockedUntil"] = at + window;
    entry["denials"] = Json::array();
  }
  return WriteText(dir_ / kDenialsFile,
                   denials.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

}  // namespace tallowmark::host
