#include "platform/profile_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files_io.h"

namespace tallowmark::platform {

namespace {

// WriteNew: writes a file that must not exist yet, flushed to disk.
bool WriteNew(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode of open is filtered by the umask; 0600 is meant exactly.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(path.c_str());
    errno = error;  // the caller reports why the write failed, not the clean-up
  }
  return ok;
}

}  // namespace

bool MakePrivateDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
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

bool WriteFileAtomic(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  return WriteFileAtomic(path, bytes, WriteOptions{});
}

bool CreateExclusive(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  return WriteNew(path, bytes);
}

}  // namespace tallowmark::platform
