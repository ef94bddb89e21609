/*
 * Creates private folder chains in the profile and reads whole files through ReadFileWhole.
 */
#include "platform/profile_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/files_io.h"

namespace tallowmark::platform {

bool MakePrivateDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    struct stat st {};
    // stat follows links, so a link to a folder counts as an existing folder and is kept whatever
    // its mode.
    if (::stat(partial.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    // EEXIST covers a folder made between stat and mkdir; chmod then forces 0700 despite the
    // umask, its result ignored.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    ::chmod(partial.c_str(), 0700);
  }
  return true;
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  ReadResult read = ReadFileWhole(path);
  if (read.status != ReadStatus::kOk) return false;
  out = std::move(read.bytes);
  return true;
}

}  // namespace tallowmark::platform
