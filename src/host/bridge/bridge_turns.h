// What the browser bridge shares between host processes: a browser starts a
// host for every page connection, and the user has one screen, so the limits
// on open connections and the order of dialogs hold for all hosts of the
// user together. Both are kept as locked files in the user's runtime folder;
// a lock dies with its process, so a host that is killed frees its place.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tallowmark::host {

// BridgeRuntimeDir: $XDG_RUNTIME_DIR/tallowmark, else the "run" folder in
// the user's profile (both private to the user).
std::filesystem::path BridgeRuntimeDir();

// LockedFile: an open file whose exclusive lock (flock) this process holds
// while the object lives; closing the file releases the lock.
class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();

  // Open opens or creates `path` (0600, never through a symbolic link) and
  // locks it, waiting for the lock (`wait`) or not. Empty when the file
  // cannot be opened or, without `wait`, someone else holds it.
  static LockedFile Open(const std::filesystem::path& path, bool wait);

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  explicit LockedFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// ConnectionSlot: the place one open page connection holds. Each slot is a
// file slot-N in the runtime folder, locked by the host that holds it and
// naming its origin.
class ConnectionSlot {
 public:
  static constexpr int kPerOrigin = 4;
  static constexpr int kInAll = 16;

  // Take: a free slot for a connection of `origin`; nullopt (busy) when
  // kPerOrigin connections of that origin or kInAll in all are open. Where
  // `dir` cannot be used at all, no limit can be kept and a slot of no file
  // is given.
  static std::optional<ConnectionSlot> Take(const std::filesystem::path& dir,
                                            std::string_view origin);

 private:
  explicit ConnectionSlot(LockedFile file) : file_(std::move(file)) {}
  LockedFile file_;
};

// DialogQueue: the user's dialogs, one at a time and in the order they were
// asked for, across every host. A request waits as a locked file
// wait-TICKET in the runtime folder; it is shown once no living request
// with a smaller ticket is left.
class DialogQueue {
 public:
  explicit DialogQueue(std::filesystem::path dir,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(50))
      : dir_(std::move(dir)), poll_(poll) {}

  // Turn: the right to show one dialog, held while it lives.
  class Turn {
   public:
    Turn(Turn&&) noexcept = default;
    Turn& operator=(Turn&&) noexcept = default;
    ~Turn();

   private:
    friend class DialogQueue;
    Turn(std::filesystem::path path, LockedFile file)
        : path_(std::move(path)), file_(std::move(file)) {}
    std::filesystem::path path_;
    LockedFile file_;
  };

  // Wait joins the queue and returns when it is this request's turn. It
  // asks `wanted` before each look at the queue; once that says no, the
  // request leaves the queue and Wait returns nullopt. Where the runtime
  // folder cannot be used, the turn is given at once.
  std::optional<Turn> Wait(const std::function<bool()>& wanted);

 private:
  std::filesystem::path dir_;
  std::chrono::milliseconds poll_;
};

}  // namespace tallowmark::host
