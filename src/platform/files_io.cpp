#include "platform/files_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

namespace tallowmark::platform {

namespace {

// A file descriptor with one owner; closing keeps errno as it was.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  [[nodiscard]] int get() const { return fd_; }
  // Close reports whether the last writes reached the file.
  [[nodiscard]] bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

mode_t ModeFor(const std::filesystem::path& path, NewFileMode mode) {
  if (mode == NewFileMode::kPrivate) return 0600;
  if (mode == NewFileMode::kKeepExisting) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      return existing.st_mode & 07777;
    }
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::atomic<int> crash_step{0};

void MaybeCrash(int step) {
  if (crash_step.load(std::memory_order_relaxed) == step) ::raise(SIGKILL);
}

// SyncFolder: flushes the folder holding `path`, so a rename survives a
// crash. Best effort: the file itself is complete either way.
void SyncFolder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const int saved = errno;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  errno = saved;
}

}  // namespace

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

ReadResult ReadFileWhole(const std::filesystem::path& path, const ReadOptions& options) {
  ReadResult result;
  int flags = O_RDONLY | O_CLOEXEC;
  if (!options.follow_links) flags |= O_NOFOLLOW;
  if (options.non_blocking) flags |= O_NONBLOCK | O_NOCTTY;
  Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    result.error = errno;
    return result;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    result.status = ReadStatus::kReadFailed;
    result.error = errno;
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.status = ReadStatus::kNotRegular;
    return result;
  }
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > options.max_bytes) {
    result.status = ReadStatus::kTooLarge;
    return result;
  }
  std::vector<uint8_t>& out = result.bytes;
  out.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (true) {
    if (done == out.size()) {
      // The file may have grown since it was measured: one byte more than
      // the cap is enough to tell.
      if (done >= options.max_bytes) {
        uint8_t extra = 0;
        ssize_t n = 0;
        do {
          n = ::read(fd.get(), &extra, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 0) break;
        out.clear();
        if (n < 0) {
          result.status = ReadStatus::kReadFailed;
          result.error = errno;
        } else {
          result.status = ReadStatus::kTooLarge;
        }
        return result;
      }
      const std::uintmax_t room = options.max_bytes - done;
      out.resize(done + static_cast<size_t>(room < 4096 ? room : 4096));
    }
    const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.status = ReadStatus::kReadFailed;
      result.error = errno;
      out.clear();
      return result;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  result.status = ReadStatus::kOk;
  return result;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                     const WriteOptions& options) {
  static std::atomic<unsigned> counter{0};
  const mode_t mode = ModeFor(path, options.mode);
  std::filesystem::path temp;
  int raw = -1;
  // A name left by a killed writer is skipped, not reused.
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    const std::string unique =
        std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    if (options.temp_stem == nullptr) {
      temp = path;
      temp += ".tmp-" + unique;
    } else {
      temp = path.parent_path() / (options.temp_stem + unique);
    }
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  Fd fd(raw);
  MaybeCrash(1);
  // The mode of open is filtered by the umask; the chosen mode is meant exactly.
  bool ok = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  int error = ok ? 0 : errno;
  if (!fd.Close() && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
    MaybeCrash(2);
    // link() never replaces what is there, so no check beforehand can go stale.
    ok = options.replace ? ::rename(temp.c_str(), path.c_str()) == 0
                         : ::link(temp.c_str(), path.c_str()) == 0;
    if (!ok) error = errno;
    MaybeCrash(3);
  }
  if (!ok || !options.replace) ::unlink(temp.c_str());
  if (ok) SyncFolder(path);
  errno = error;
  return ok;
}

namespace files_io_testing {
void CrashAt(int step) { crash_step.store(step, std::memory_order_relaxed); }
}  // namespace files_io_testing

}  // namespace tallowmark::platform
