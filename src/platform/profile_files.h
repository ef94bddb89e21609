// Files in the user's profile: private folders, whole-file reads and
// atomic writes.
//
// Folders made here are 0700 and files 0600 whatever the umask. A write goes
// to a temporary file beside the target, is flushed to disk and then renamed
// over the target, so readers see the old or the new file, never a part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace tallowmark::platform {

// MakePrivateDirs: creates `dir` and any missing parents (0700); existing
// folders are left as they are. False when a component is not a folder or
// cannot be made.
[[nodiscard]] bool MakePrivateDirs(const std::filesystem::path& dir);

// ReadWholeFile: false when the file is missing, unreadable or not a file.
[[nodiscard]] bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out);

// WriteFileAtomic: replaces `path` with `bytes` (mode 0600). On failure the
// temporary file is gone and errno tells why the write failed (ENOSPC for a
// full disk, EFBIG under a file-size limit).
[[nodiscard]] bool WriteFileAtomic(const std::filesystem::path& path,
                                   std::span<const uint8_t> bytes);

// CreateExclusive: writes a new file (0600); false when it exists already.
[[nodiscard]] bool CreateExclusive(const std::filesystem::path& path,
                                   std::span<const uint8_t> bytes);

}  // namespace tallowmark::platform
