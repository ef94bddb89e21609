// Whole-file reads and atomic writes: the one place that does either.
//
// A read takes the whole file into memory, refusing anything but a regular
// file and anything larger than the caller's cap. A write goes to a
// temporary file beside the target, is flushed to disk, then renamed over
// (or linked to) the target and the folder is flushed, so readers see the
// old or the new file, never a part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <vector>

namespace tallowmark::platform {

enum class ReadStatus {
  kOk,
  kOpenFailed,  // missing, unreadable, a refused link; `error` tells which
  kNotRegular,  // a folder, a pipe, a device
  kTooLarge,    // more than `max_bytes`
  kReadFailed,  // the read itself failed; `error` tells why
};

struct ReadOptions {
  std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max();
  // False: a symbolic link as the last component is refused (ELOOP).
  bool follow_links = true;
  // True: a named pipe does not hold the open; it is then refused as not a
  // regular file.
  bool non_blocking = false;
};

struct ReadResult {
  ReadStatus status = ReadStatus::kOpenFailed;
  int error = 0;  // errno for kOpenFailed and kReadFailed
  std::vector<uint8_t> bytes;
};

// ReadFileWhole: the file's bytes, or why it could not be read. A file that
// grows past the cap while it is read is kTooLarge too.
[[nodiscard]] ReadResult ReadFileWhole(const std::filesystem::path& path,
                                       const ReadOptions& options = {});

enum class NewFileMode {
  kPrivate,       // 0600 whatever the umask
  kFromUmask,     // 0666 less the umask, like any file the user makes
  kKeepExisting,  // the mode of the file replaced; kFromUmask when there is none
};

struct WriteOptions {
  NewFileMode mode = NewFileMode::kPrivate;
  // False: an existing target is left alone and the write fails with EEXIST.
  bool replace = true;
  // The temporary file's name in the target's folder, up to its unique part.
  // Null: the target's name and ".tmp-", which some readers of the folder
  // look for; a fixed short stem keeps a long target name from growing past
  // what the file system allows.
  const char* temp_stem = nullptr;
};

// WriteAll writes all of `bytes` to `fd`, retrying short and interrupted
// writes; false with errno set when it cannot (EIO for a write that takes
// nothing).
[[nodiscard]] bool WriteAll(int fd, std::span<const uint8_t> bytes);

// WriteFileAtomic: puts `bytes` at `path`. On failure the temporary file is
// gone and errno tells why the write failed (ENOSPC for a full disk, EFBIG
// under a file-size limit, EEXIST without `replace`).
[[nodiscard]] bool WriteFileAtomic(const std::filesystem::path& path,
                                   std::span<const uint8_t> bytes, const WriteOptions& options);

namespace files_io_testing {
// CrashAt makes the process kill itself (SIGKILL) at a step of its next
// atomic writes: 1 after the temporary file is created and before it is
// written, 2 after it is written and flushed and before it is renamed or
// linked to the target, 3 after that and before the temporary name is
// removed. 0 turns it off. For tests that fork a child to be killed.
void CrashAt(int step);
}  // namespace files_io_testing

}  // namespace tallowmark::platform
