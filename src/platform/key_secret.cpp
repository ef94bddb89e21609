#include "platform/key_secret.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/files_io.h"
#include "platform/profile_checks.h"
#include "platform/profile_files.h"
#include "platform/secret_module.h"
#include "text/byte_view.h"
#include "text/hex.h"

namespace tallowmark::platform {

namespace {

constexpr const char* kSecretFile = kKeySecretFile;
constexpr char kTempPrefix[] = "secret.tmp-";
// The note that the secret is kept in the Secret Service.
constexpr char kServiceNote[] = "secret-service";
constexpr std::string_view kServiceNoteText =
    "The key secret of this profile is kept in the desktop's Secret Service.\n";
constexpr std::size_t kSecretLength = 64;

bool Exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void SyncDir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// DirLock: an exclusive lock on the key set folder, held while it lives.
class DirLock {
 public:
  explicit DirLock(const std::filesystem::path& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

enum class FileState { kAbsent, kValid, kDamaged, kUnreadable };

// ReadSecretFile: the secret file's state; `out` holds the secret when valid.
FileState ReadSecretFile(const std::filesystem::path& dir, std::optional<ui::SecretText>& out) {
  out.reset();
  const std::filesystem::path path = dir / kSecretFile;
  if (!Exists(path)) return FileState::kAbsent;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return FileState::kUnreadable;
  const bool valid = bytes.size() == kSecretLength;
  if (valid) out.emplace(std::string(bytes.begin(), bytes.end()));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return valid ? FileState::kValid : FileState::kDamaged;
}

// HasKeyFiles: whether the key set holds any key (a "*.key" file).
bool HasKeyFiles(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.size() > 4 && name.ends_with(".key")) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// RemoveStaleTemporaries: temporary secret files of writers that died. Only
// called under the lock, which every writer holds while its file exists.
void RemoveStaleTemporaries(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(kTempPrefix)) stale.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : stale) ::unlink((dir / name).c_str());
}

std::optional<ui::SecretText> NewSecret() {
  uint8_t random[kSecretLength / 2];
  if (RAND_bytes(random, sizeof random) != 1) return std::nullopt;
  ui::SecretText secret(HexText(random));
  OPENSSL_cleanse(random, sizeof random);
  return secret;
}

// WriteSecretFile: puts `secret` into the secret file, whole or not at all.
// A file already there is replaced only with `replace` (a damaged one);
// otherwise false with errno EEXIST.
bool WriteSecretFile(const std::filesystem::path& dir, std::string_view secret, bool replace) {
  WriteOptions options;
  options.replace = replace;
  options.temp_stem = kTempPrefix;  // what RemoveStaleTemporaries looks for
  return WriteFileAtomic(dir / kSecretFile, AsBytes(secret), options);
}

// RemoveSecretFile: overwrites the secret file's bytes, then removes it.
void RemoveSecretFile(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kSecretFile;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const std::string zeros(static_cast<std::size_t>(st.st_size), '0');
      if (WriteAll(fd, AsBytes(zeros))) ::fsync(fd);
    }
    ::close(fd);
  }
  ::unlink(path.c_str());
  SyncDir(dir);
}

std::optional<ui::SecretText> LoadFromFile(const std::filesystem::path& dir, bool create) {
  // A key set whose secret went into the Secret Service cannot fall back to
  // a new file: its keys would be lost to a secret nobody has.
  if (Exists(dir / kServiceNote)) return std::nullopt;
  std::optional<ui::SecretText> secret;
  FileState state = ReadSecretFile(dir, secret);
  if (!create) return state == FileState::kValid ? std::move(secret) : std::nullopt;

  // Storing a key: under the lock, what a killed writer left goes first.
  DirLock lock(dir);
  if (!lock.held()) return std::nullopt;
  RemoveStaleTemporaries(dir);
  state = ReadSecretFile(dir, secret);  // another process may have made it meanwhile
  if (state == FileState::kValid) return secret;
  if (state == FileState::kUnreadable) return std::nullopt;
  if (state == FileState::kDamaged && HasKeyFiles(dir)) return std::nullopt;
  secret = NewSecret();
  if (!secret) return std::nullopt;
  if (WriteSecretFile(dir, secret->view(), state == FileState::kDamaged)) return secret;
  if (errno != EEXIST) return std::nullopt;
  // Made by a writer that does not take the lock: use theirs.
  state = ReadSecretFile(dir, secret);
  return state == FileState::kValid ? std::move(secret) : std::nullopt;
}

// ---------------------------------------------------------------------------
// The Secret Service

// SessionBusAddress: the address the session bus would be reached at, found
// as GLib finds it but without ever starting a bus; empty when there is none.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address) {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return {};
}

enum class ServiceAnswer { kFound, kNone, kFailed };

// ServiceLookup: the secret kept for `profile`. The module writes it
// straight into the buffer that becomes the SecretText.
ServiceAnswer ServiceLookup(const SecretModule& module, const std::string& profile,
                            std::optional<ui::SecretText>& out) {
  out.reset();
  std::string buffer(kSecretLength, '\0');
  std::size_t length = 0;
  const int answer = module.lookup(profile.c_str(), buffer.data(), buffer.size(), &length);
  if (answer == kSecretNone) return ServiceAnswer::kNone;
  if (answer != kSecretFound || length != kSecretLength) {
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return ServiceAnswer::kFailed;
  }
  out.emplace(std::move(buffer));
  return ServiceAnswer::kFound;
}

// ServiceStore: keeps `secret` for `profile`, then reads it back; true only
// when what comes back is the same.
bool ServiceStore(const SecretModule& module, const std::string& profile,
                  const ui::SecretText& secret) {
  const std::string label = "Tallowmark key secret (" + profile + ")";
  // The view is of a std::string, so it is zero-terminated.
  if (module.store(profile.c_str(), label.c_str(), secret.view().data()) != 1) return false;
  std::optional<ui::SecretText> back;
  return ServiceLookup(module, profile, back) == ServiceAnswer::kFound &&
         back->view() == secret.view();
}

std::string ProfileAttribute(const std::filesystem::path& dir) {
  // The key set lives in <profile>/keys/default.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(dir, error);
  return (error ? dir : absolute).lexically_normal().parent_path().parent_path().string();
}

// WriteServiceNote: records in the key set that its secret is in the service.
bool WriteServiceNote(const std::filesystem::path& dir) {
  if (Exists(dir / kServiceNote)) return true;
  const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(kServiceNoteText.data()),
                                      kServiceNoteText.size());
  return WriteFileAtomic(dir / kServiceNote, text, WriteOptions{});
}

std::optional<ui::SecretText> LoadFromService(const SecretModule& module,
                                              const std::filesystem::path& dir, bool create) {
  const std::string profile = ProfileAttribute(dir);
  DirLock lock(dir);
  if (!lock.held()) return std::nullopt;
  RemoveStaleTemporaries(dir);

  std::optional<ui::SecretText> kept;
  const ServiceAnswer answer = ServiceLookup(module, profile, kept);
  if (answer == ServiceAnswer::kFailed) return std::nullopt;
  std::optional<ui::SecretText> file;
  const FileState file_state = ReadSecretFile(dir, file);
  const bool noted = Exists(dir / kServiceNote);

  if (file_state == FileState::kValid && (!noted || answer == ServiceAnswer::kNone)) {
    // A profile that kept its secret in the file: move it over. The keys
    // beside the file were made under it, so it wins over anything the
    // service held for this folder before.
    const bool same = answer == ServiceAnswer::kFound && kept->view() == file->view();
    if (!same && !ServiceStore(module, profile, *file))
      return file;  // the file stays; so does its secret
    if (!WriteServiceNote(dir)) return file;
    RemoveSecretFile(dir);
    return file;
  }
  if (answer == ServiceAnswer::kFound) {
    // A file left by a move that did not finish goes once it matches.
    if (file_state == FileState::kValid && file->view() == kept->view()) RemoveSecretFile(dir);
    if (!noted) WriteServiceNote(dir);
    return kept;
  }
  // Nothing kept anywhere.
  if (!create) return std::nullopt;
  if ((noted || file_state == FileState::kDamaged) && HasKeyFiles(dir)) return std::nullopt;
  if (file_state == FileState::kUnreadable) return std::nullopt;
  std::optional<ui::SecretText> secret = NewSecret();
  if (!secret || !ServiceStore(module, profile, *secret) || !WriteServiceNote(dir))
    return std::nullopt;
  if (file_state == FileState::kDamaged) RemoveSecretFile(dir);
  return secret;
}

}  // namespace

bool SecretServiceReachable() {
  // No bus, no module: a process without a session bus never loads GLib.
  const std::string address = SessionBusAddress();
  if (address.empty()) return false;
  const std::optional<SecretModule> module = LoadSecretModule();
  if (!module) return false;
  // One probe per bus address and process.
  static std::mutex mutex;
  static std::string probed_address;
  static bool probed = false;
  std::lock_guard<std::mutex> guard(mutex);
  if (address != probed_address) {
    probed = module->probe(address.c_str()) == 1;
    probed_address = address;
  }
  return probed;
}

std::string SecretServiceModuleProblem() {
  if (SessionBusAddress().empty() || LoadSecretModule()) return {};
  return SecretModuleProblem();
}

std::string_view KeySecretLocation() {
  if (SecretServiceReachable()) return "secret-service";
  const std::filesystem::path dir = KeySetDir();
  if (!dir.empty() && Exists(dir / kServiceNote)) return "secret-service";
  return "file";
}

std::optional<ui::SecretText> LoadKeySecret(const std::filesystem::path& dir, bool create) {
  if (dir.empty()) return std::nullopt;
  if (SecretServiceReachable()) {
    // Reachable means the module is loaded (and stays loaded).
    const std::optional<SecretModule> module = LoadSecretModule();
    if (!module || !Exists(dir)) return std::nullopt;
    return LoadFromService(*module, dir, create);
  }
  return LoadFromFile(dir, create);
}

}  // namespace tallowmark::platform
