#include "platform/profile_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/last_error.h"

namespace tallowmark::platform {

namespace {

thread_local std::string unsafe_text;

// CheckOne: false (with the reason kept) when `path` is someone else's or
// others may write it; a missing path passes.
bool CheckOne(const std::filesystem::path& path) {
  std::string reason = UnsafeProfileEntry(path);
  if (reason.empty()) return true;
  unsafe_text = path.string() + reason;
  SetLastError(error::kAccessDenied);
  return false;
}

}  // namespace

std::string UnsafeProfileEntry(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  const uid_t me = ::geteuid();
  char reason[96];
  if (st.st_uid != me && st.st_uid != 0) {
    std::snprintf(reason, sizeof reason, " is owned by another user (uid %u)",
                  static_cast<unsigned>(st.st_uid));
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    std::snprintf(reason, sizeof reason, " is writable by %s (mode %04o)",
                  (st.st_mode & S_IWOTH) != 0 ? "others" : "its group",
                  static_cast<unsigned>(st.st_mode & 07777));
  } else {
    return {};
  }
  return reason;
}

bool CheckProfilePath(const std::filesystem::path& path) {
  unsafe_text.clear();
  const std::filesystem::path profile = ProfileDir().lexically_normal();
  const std::filesystem::path target = path.lexically_normal();
  const std::filesystem::path below =
      profile.empty() ? std::filesystem::path() : target.lexically_relative(profile);
  if (profile.empty() || below.empty() || *below.begin() == "..") return CheckOne(target);
  std::filesystem::path step = profile;
  if (!CheckOne(step)) return false;
  for (const auto& part : below) {
    if (part == ".") continue;
    step /= part;
    if (!CheckOne(step)) return false;
  }
  return true;
}

std::string UnsafeProfileText() { return unsafe_text; }

}  // namespace tallowmark::platform
