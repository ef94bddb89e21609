/*
 * Finds the profile folder from the environment and decides whether its entries may be trusted.
 * JudgeProfileEntry applies the owner and write-permission rule to one entry with lstat and stat.
 * ProfilePathRefusal walks each folder from the profile down to a path and returns the first
 * refusal, path first. CheckProfilePath turns that walk into an error value, and ProfileRefusal
 * runs it over the control's files. Nothing is cached: each call reads the environment and the
 * file system afresh.
 */
#include "platform/profile_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/error_values.h"

namespace tallowmark::platform {

std::filesystem::path ProfileDir() {
  // TALLOWMARK_HOME is used as it stands, even when relative, while XDG_DATA_HOME below counts
  // only when it starts with '/'.
  if (const char* home = std::getenv("TALLOWMARK_HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg) / "tallowmark";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local/share/tallowmark";
  }
  // An empty path tells callers there is no profile at all.
  return {};
}

std::filesystem::path KeySetDir() {
  const std::filesystem::path profile = ProfileDir();
  // An empty profile stays empty rather than becoming the relative path keys/default.
  return profile.empty() ? profile : profile / "keys" / "default";
}

ProfileEntryVerdict JudgeProfileEntry(const std::filesystem::path& path, uid_t user) {
  ProfileEntryVerdict verdict;
  struct stat st {};
  // A missing entry, or any lstat failure, returns the default verdict (kNone, not existing, empty
  // reason), so it passes.
  if (::lstat(path.c_str(), &st) != 0) return verdict;
  // 96 bytes holds either reason with its uid or mode; snprintf truncates rather than writing past
  // it.
  char reason[96];
  const auto foreign = [&](uid_t owner) {
    verdict.fault = ProfileEntryFault::kForeignOwner;
    std::snprintf(reason, sizeof reason, " is owned by another user (uid %u)",
                  static_cast<unsigned>(owner));
  };
  if (S_ISLNK(st.st_mode)) {
    // A link is followed, but only one the user (or root) made: another
    // user's link could point the profile anywhere.
    verdict.link = true;
    verdict.exists = true;
    verdict.owner = st.st_uid;
    verdict.mode = st.st_mode;
    if (st.st_uid != user && st.st_uid != 0) {
      foreign(st.st_uid);
      verdict.reason = reason;
      return verdict;
    }
    // A link to nothing passes, as a missing entry does.
    if (::stat(path.c_str(), &st) != 0) return verdict;
  }
  verdict.exists = true;
  verdict.owner = st.st_uid;
  verdict.mode = st.st_mode;
  // Ownership is tested first, so a foreign entry that is also writable by others is reported as
  // foreign.
  if (st.st_uid != user && st.st_uid != 0) {
    foreign(st.st_uid);
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    const bool others = (st.st_mode & S_IWOTH) != 0;
    verdict.fault = others ? ProfileEntryFault::kOthersWritable : ProfileEntryFault::kGroupWritable;
    std::snprintf(reason, sizeof reason, " is writable by %s (mode %04o)",
                  others ? "others" : "its group", static_cast<unsigned>(st.st_mode & 07777));
  } else {
    // With no fault, reason was never written, so it is not copied.
    return verdict;
  }
  verdict.reason = reason;
  return verdict;
}

std::string UnsafeProfileEntry(const std::filesystem::path& path) {
  return JudgeProfileEntry(path, ::geteuid()).reason;
}

std::string ProfilePathRefusal(const std::filesystem::path& path) {
  const auto refusal = [](const std::filesystem::path& step) -> std::string {
    std::string reason = UnsafeProfileEntry(step);
    return reason.empty() ? reason : step.string() + reason;
  };
  const std::filesystem::path profile = ProfileDir().lexically_normal();
  const std::filesystem::path target = path.lexically_normal();
  // lexically_relative compares path components without resolving links; a target outside the
  // profile gives a path starting with "..", and one that cannot be related gives an empty path.
  const std::filesystem::path below =
      profile.empty() ? std::filesystem::path() : target.lexically_relative(profile);
  // A target equal to the profile gives "." here, so only the profile itself is checked in the
  // loop below.
  if (profile.empty() || below.empty() || *below.begin() == "..") return refusal(target);
  std::filesystem::path step = profile;
  if (std::string refused = refusal(step); !refused.empty()) return refused;
  // Each step appends one more component, so the outermost faulty folder is the one reported.
  for (const auto& part : below) {
    if (part == ".") continue;
    step /= part;
    if (std::string refused = refusal(step); !refused.empty()) return refused;
  }
  return {};
}

Outcome<> CheckProfilePath(const std::filesystem::path& path) {
  // Only the verdict is kept; a caller wanting the text calls ProfilePathRefusal again.
  if (!ProfilePathRefusal(path).empty()) return Failure{error::kAccessDenied};
  return {};
}

std::string ProfileRefusal() {
  const std::filesystem::path profile = ProfileDir();
  if (profile.empty()) return {};
  std::vector<std::filesystem::path> files;
  // With the error_code overloads a missing stores or keys folder iterates as empty instead of
  // throwing; the same code serves both loops.
  std::error_code absent;
  for (const auto& store : std::filesystem::directory_iterator(profile / "stores", absent)) {
    files.push_back(store.path() / "contents");
  }
  const std::filesystem::path keys = KeySetDir();
  // The secret is listed even when missing, since a missing file passes.
  files.push_back(keys / "secret");
  for (const auto& key : std::filesystem::directory_iterator(keys, absent)) {
    if (key.path().extension() == ".key") files.push_back(key.path());
  }
  // The folders come first in each path's walk; sorted, the answer does not
  // hang on the order a folder lists its entries in.
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    if (std::string refused = ProfilePathRefusal(file); !refused.empty()) return refused;
  }
  return {};
}

}  // namespace tallowmark::platform
