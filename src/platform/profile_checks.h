// Whether files of the profile may be trusted: keys and trust anchors are
// used only from folders and files that no other user can change.
#pragma once

#include <filesystem>
#include <string>

namespace tallowmark::platform {

// ProfileDir: the profile folder ($TALLOWMARK_HOME, else
// $XDG_DATA_HOME/tallowmark, else ~/.local/share/tallowmark); empty when
// none can be named.
std::filesystem::path ProfileDir();

// CheckProfilePath: true when `path` and every folder from the profile
// folder down to it are owned by the current user (or by root) and
// writable neither by their group nor by others. Parts that do not exist
// yet pass (the profile makes them private). A path outside the profile is
// checked on its own. On refusal the last error is kAccessDenied and
// UnsafeProfileText tells which path and why.
[[nodiscard]] bool CheckProfilePath(const std::filesystem::path& path);

// UnsafeProfileEntry: the one rule for a folder or file of the profile,
// which the control applies before it trusts one and `doctor` reports by:
// empty when `path` may be used (missing, or owned by the current user or
// root and writable by no one else), else the reason after the path ("
// is owned by another user (uid 1001)", " is writable by others (mode
// 0777)"). Being readable by others is allowed here: the keys are
// encrypted; `doctor` warns about it.
std::string UnsafeProfileEntry(const std::filesystem::path& path);

// UnsafeProfileText: the reason of this thread's last refusal by
// CheckProfilePath, naming the path ("/home/a/.local/share/tallowmark is
// writable by others (mode 0777)"); empty when none was refused.
std::string UnsafeProfileText();

}  // namespace tallowmark::platform
