// Whether files of the profile may be trusted: keys and trust anchors are
// used only from folders and files that no other user can change.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/outcome.h"

namespace tallowmark::platform {

// ProfileDir: $TALLOWMARK_HOME, else $XDG_DATA_HOME/tallowmark (when that is
// an absolute path), else $HOME/.local/share/tallowmark; empty when none of
// them is set.
std::filesystem::path ProfileDir();
// KeySetDir: the user's default key set inside the profile (empty likewise).
std::filesystem::path KeySetDir();

// CheckProfilePath: true when `path` and every folder from the profile
// folder down to it pass JudgeProfileEntry for the current user: each is
// owned by the user (or by root) and writable neither by its group nor by
// others, and a symbolic link among them is the user's (or root's) own.
// Parts that do not exist yet pass (the profile makes them private). A path
// outside the profile is checked on its own. A refusal fails with
// kAccessDenied, and ProfilePathRefusal tells which path and why.
[[nodiscard]] Outcome<> CheckProfilePath(const std::filesystem::path& path);

// ProfileEntryFault: what the profile rule finds wrong with one entry.
enum class ProfileEntryFault {
  kNone,            // missing, or fit to use
  kForeignOwner,    // owned by neither the user nor root
  kGroupWritable,   // its group may write it
  kOthersWritable,  // everybody may write it
};

// ProfileEntryVerdict: the rule's answer for one entry. `reason` is empty
// for kNone, else what follows the path in a message (" is owned by another
// user (uid 1001)", " is writable by others (mode 0777)", " is writable by
// its group (mode 0770)"). `link` tells that the entry is a symbolic link;
// `exists`, `owner` and `mode` are then those of what it points at (of the
// link itself when the link is another user's or points at nothing), for
// callers that say more.
struct ProfileEntryVerdict {
  ProfileEntryFault fault = ProfileEntryFault::kNone;
  std::string reason;
  bool link = false;
  bool exists = false;
  uid_t owner = 0;
  mode_t mode = 0;
};

// JudgeProfileEntry: the one rule for a folder or file of the profile,
// which the control applies before it trusts one and `doctor` reports by.
// The entry may be used when it is missing, or owned by `user` or root and
// writable by no one else; a symbolic link is judged by what it points at,
// and must itself be owned by `user` or root. Being readable by others is allowed here: the
// keys are encrypted; `doctor` warns about it. `user` is the effective uid
// of the process; tests pass another to see an entry of a foreign owner.
ProfileEntryVerdict JudgeProfileEntry(const std::filesystem::path& path, uid_t user);

// UnsafeProfileEntry: JudgeProfileEntry's reason for the current user.
std::string UnsafeProfileEntry(const std::filesystem::path& path);

// ProfilePathRefusal: why CheckProfilePath refuses `path`: the first entry
// from the profile down that breaks the rule, with the rule it breaks
// ("/home/a/.local/share/tallowmark is writable by others (mode 0777)");
// empty when the path passes.
std::string ProfilePathRefusal(const std::filesystem::path& path);

// ProfileRefusal: ProfilePathRefusal of the first of the files the control
// checks before it uses them (each store's contents, the key set's secret
// and keys, in path order) that is refused; empty when none is. A command
// whose platform step failed with kAccessDenied tells the user why with it.
std::string ProfileRefusal();

}  // namespace tallowmark::platform
