#include "host/bridge/bridge_turns.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/crypto.h"
#include "platform/profile_files.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSlotsLock = "slots.lock";
constexpr std::string_view kDialogsLock = "dialogs.lock";
constexpr std::string_view kWaitPrefix = "wait-";
// A slot file names one origin; anything longer is not ours.
constexpr std::size_t kMaxOriginBytes = 4096;

bool UsableDir(const fs::path& dir) { return !dir.empty() && platform::MakePrivateDirs(dir); }

std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  for (off_t at = 0; text.size() < kMaxOriginBytes;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

bool Replace(int fd, std::string_view text) {
  if (::ftruncate(fd, 0) != 0) return false;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t put =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Tickets are written with kTicketDigits digits, so that any of them fits
// a uint64_t.
constexpr std::size_t kTicketDigits = 19;

// WaitTicket: the ticket of a file named wait-NNNN; nullopt for other names.
std::optional<uint64_t> WaitTicket(const std::string& name) {
  if (!name.starts_with(kWaitPrefix) || name.size() == kWaitPrefix.size() ||
      name.size() > kWaitPrefix.size() + kTicketDigits) {
    return std::nullopt;
  }
  uint64_t ticket = 0;
  for (char c : std::string_view(name).substr(kWaitPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    ticket = ticket * 10 + static_cast<uint64_t>(c - '0');
  }
  return ticket;
}

std::string WaitName(uint64_t ticket) {
  std::string digits = std::to_string(ticket);
  return std::string(kWaitPrefix) + std::string(kTicketDigits - digits.size(), '0') + digits;
}

struct Waiting {
  uint64_t ticket;
  fs::path path;
};

std::vector<Waiting> WaitingRequests(const fs::path& dir) {
  std::vector<Waiting> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (std::optional<uint64_t> ticket = WaitTicket(entry.path().filename().string())) {
      found.push_back({*ticket, entry.path()});
    }
  }
  return found;
}

// AnyoneAhead: whether a request with a smaller ticket than `mine` still
// waits or shows its dialog. Files whose host has gone (nobody holds their
// lock) are removed on the way. Called under the queue's lock.
bool AnyoneAhead(const fs::path& dir, uint64_t mine) {
  bool ahead = false;
  for (const Waiting& other : WaitingRequests(dir)) {
    if (other.ticket >= mine) continue;
    if (LockedFile stale = LockedFile::Open(other.path, /*wait=*/false)) {
      ::unlink(other.path.c_str());
    } else {
      ahead = true;
    }
  }
  return ahead;
}

}  // namespace

fs::path BridgeRuntimeDir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    return fs::path(runtime) / "tallowmark";
  }
  const fs::path profile = platform::ProfileDir();
  return profile.empty() ? fs::path() : profile / "run";
}

LockedFile::LockedFile(LockedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);
}

LockedFile LockedFile::Open(const fs::path& path, bool wait) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return LockedFile();
  int locked;
  do {
    locked = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    return LockedFile();
  }
  return LockedFile(fd);
}

std::optional<ConnectionSlot> ConnectionSlot::Take(const fs::path& dir, std::string_view origin) {
  if (!UsableDir(dir)) return ConnectionSlot(LockedFile());
  const LockedFile guard = LockedFile::Open(dir / kSlotsLock, /*wait=*/true);
  if (!guard) return ConnectionSlot(LockedFile());
  LockedFile free;
  int same_origin = 0;
  for (int i = 0; i < kInAll; ++i) {
    const fs::path path = dir / ("slot-" + std::to_string(i));
    LockedFile slot = LockedFile::Open(path, /*wait=*/false);
    if (slot) {
      if (!free) free = std::move(slot);
      continue;
    }
    // Held by a living host: read whose it is without taking it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (ReadAll(fd) == origin) ++same_origin;
    ::close(fd);
  }
  if (!free || same_origin >= kPerOrigin) return std::nullopt;
  if (!Replace(free.fd(), origin)) return std::nullopt;
  return ConnectionSlot(std::move(free));
}

DialogQueue::Turn::~Turn() {
  if (file_) ::unlink(path_.c_str());  // before the lock goes with the file
}

std::optional<DialogQueue::Turn> DialogQueue::Wait(const std::function<bool()>& wanted) {
  if (!UsableDir(dir_)) return Turn(fs::path(), LockedFile());
  const fs::path lock_path = dir_ / kDialogsLock;
  uint64_t ticket = 1;
  fs::path mine;
  LockedFile held;
  {
    const LockedFile guard = LockedFile::Open(lock_path, /*wait=*/true);
    if (!guard) return Turn(fs::path(), LockedFile());
    for (const Waiting& other : WaitingRequests(dir_)) ticket = std::max(ticket, other.ticket + 1);
    mine = dir_ / WaitName(ticket);
    ::unlink(mine.c_str());  // a leftover of the same number is nobody's
    held = LockedFile::Open(mine, /*wait=*/false);
    if (!held) return Turn(fs::path(), LockedFile());
  }
  Turn turn(mine, std::move(held));
  for (;;) {
    // A request whose connection has gone is not shown, even when its turn
    // has come; `turn` leaves the queue as it goes.
    if (!wanted()) return std::nullopt;
    {
      const LockedFile guard = LockedFile::Open(lock_path, /*wait=*/true);
      if (!guard || !AnyoneAhead(dir_, ticket)) return turn;
    }
    std::this_thread::sleep_for(poll_);
  }
}

}  // namespace tallowmark::host
