// Files in the user's profile: private folders and whole-file reads. Writes
// go through WriteFileAtomic (platform/files_io.h).
//
// Folders made here are 0700 whatever the umask.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tallowmark::platform {

// MakePrivateDirs: creates `dir` and any missing parents (0700); existing
// folders are left as they are. False when a component is not a folder or
// cannot be made.
[[nodiscard]] bool MakePrivateDirs(const std::filesystem::path& dir);

// ReadWholeFile: false when the file is missing, unreadable or not a file.
[[nodiscard]] bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out);

}  // namespace tallowmark::platform
