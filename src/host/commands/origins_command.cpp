/*
 * Lists and forgets the grants kept by BridgeMemory in a profile folder. RunOrigins takes the
 * profile and clock from the platform and the system clock; RunOriginsIn takes both, so `now`
 * alone decides which grants List shows as expired.
 */
#include "host/commands/origins_command.h"

#include <ctime>
#include <optional>
#include <string_view>

#include "host/bridge/bridge_origins.h"
#include "platform/crypto.h"

namespace tallowmark::host {
namespace {

constexpr std::string_view kUsage =
    "usage: tallowmark origins\n"
    "       tallowmark origins forget ORIGIN\n"
    "       tallowmark origins forget --all\n";

// Day: "2026-12-13" (UTC).
std::string Day(BridgeMemory::Clock::time_point at) {
  // The time goes through time_t and gmtime_r, so the day is UTC whatever the local zone; a time
  // gmtime_r cannot break down gives "?".
  const std::time_t seconds = BridgeMemory::Clock::to_time_t(at);
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  return text;
}

// Two known grant identifiers get display names; any other grant is shown by its raw identifier.
std::string_view GrantName(std::string_view grant) {
  if (grant == BridgeMemory::kConnectGrant) return "连接";
  if (grant == "certificates") return "查看证书";
  return grant;
}

int List(const BridgeMemory& memory, BridgeMemory::Clock::time_point now, std::FILE* out) {
  const std::vector<BridgeMemory::Grant> grants = memory.Grants(now);
  if (grants.empty()) {
    std::fputs("没有记住任何网页来源。\n", out);
    return 0;
  }
  for (const BridgeMemory::Grant& grant : grants) {
    const std::string name(GrantName(grant.grant));
    std::string when;
    // Three cases: no recorded date, expired, or live, where the end day is the given day plus
    // kGrantLifetime.
    if (!grant.given) {
      when = "始终允许（未记日期，已不再有效）";
    } else if (grant.expired) {
      when = "始终允许（" + Day(*grant.given) + " 起，已过期）";
    } else {
      when = "始终允许，" + Day(*grant.given) + " 起，至 " +
             Day(*grant.given + BridgeMemory::kGrantLifetime) + " 止";
    }
    std::fprintf(out, "%s  %s：%s\n", grant.origin.c_str(), name.c_str(), when.c_str());
  }
  return 0;
}

}  // namespace

int RunOrigins(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  return RunOriginsIn(args, platform::ProfileDir(), std::chrono::system_clock::now(), out, err);
}

int RunOriginsIn(std::span<const std::string> args, const std::filesystem::path& profile,
                 std::chrono::system_clock::time_point now, std::FILE* out, std::FILE* err) {
  BridgeMemory memory(profile);
  if (args.empty()) return List(memory, now, out);
  // Only `forget X` with one non-empty X passes; a leading dash is refused unless it is exactly
  // --all, so a mistyped option is never taken as an origin.
  if (args[0] != "forget" || args.size() != 2 || args[1].empty() ||
      (args[1].starts_with("-") && args[1] != "--all")) {
    std::fputs(kUsage.data(), err);
    return 2;
  }
  const bool all = args[1] == "--all";
  // nullopt asks Forget for every origin; a nullopt result means the file could not be written,
  // otherwise it is the count removed.
  const std::optional<std::size_t> removed =
      memory.Forget(all ? std::nullopt : std::optional<std::string_view>(args[1]));
  if (!removed) {
    std::fprintf(err, "tallowmark origins: 无法写入 %s\n", (profile / "bridge-origins").c_str());
    return 1;
  }
  // Nothing removed is success for --all but an error for a named origin.
  if (*removed == 0) {
    if (all) {
      std::fputs("没有记住任何网页来源。\n", out);
      return 0;
    }
    std::fprintf(err, "tallowmark origins: 没有记住 %s\n", args[1].c_str());
    return 1;
  }
  if (all) {
    std::fprintf(out, "已忘记全部 %zu 项授权。\n", *removed);
  } else {
    std::fprintf(out, "已忘记 %s 的 %zu 项授权。\n", args[1].c_str(), *removed);
  }
  return 0;
}

}  // namespace tallowmark::host
