#include "platform/key_secret.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef TALLOWMARK_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

#include "platform/crypto_internal.h"
#include "platform/profile_files.h"

namespace tallowmark::platform {

namespace {

constexpr const char* kSecretFile = kKeySecretFile;
constexpr std::string_view kTempPrefix = "secret.tmp-";
// The note that the secret is kept in the Secret Service.
constexpr char kServiceNote[] = "secret-service";
constexpr std::string_view kServiceNoteText =
    "The key secret of this profile is kept in the desktop's Secret Service.\n";
constexpr std::size_t kSecretLength = 64;

std::atomic<int> crash_step{0};

void MaybeCrash(int step) {
  if (crash_step.load() == step) ::raise(SIGKILL);
}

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
FileState ReadSecretFile(const std::filesystem::path& dir, std::optional<SecretText>& out) {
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

std::optional<SecretText> NewSecret() {
  uint8_t random[kSecretLength / 2];
  if (RAND_bytes(random, sizeof random) != 1) return std::nullopt;
  SecretText secret(Hex(random));
  OPENSSL_cleanse(random, sizeof random);
  return secret;
}

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// WriteSecretFile: puts `secret` into the secret file, whole or not at all.
// A file already there is replaced only with `replace` (a damaged one);
// otherwise false with errno EEXIST.
bool WriteSecretFile(const std::filesystem::path& dir, std::string_view secret, bool replace) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path path = dir / kSecretFile;
  const std::filesystem::path temp = dir / (std::string(kTempPrefix) + std::to_string(::getpid()) +
                                            "-" + std::to_string(counter.fetch_add(1)));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  MaybeCrash(1);
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, secret) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  MaybeCrash(2);
  if (replace) {
    ok = ::rename(temp.c_str(), path.c_str()) == 0;
  } else {
    ok = ::link(temp.c_str(), path.c_str()) == 0;
  }
  const int saved = errno;
  MaybeCrash(3);
  ::unlink(temp.c_str());
  SyncDir(dir);
  errno = saved;
  return ok;
}

// RemoveSecretFile: overwrites the secret file's bytes, then removes it.
void RemoveSecretFile(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kSecretFile;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const std::string zeros(static_cast<std::size_t>(st.st_size), '0');
      if (WriteAll(fd, zeros)) ::fsync(fd);
    }
    ::close(fd);
  }
  ::unlink(path.c_str());
  SyncDir(dir);
}

std::optional<SecretText> LoadFromFile(const std::filesystem::path& dir, bool create) {
  // A key set whose secret went into the Secret Service cannot fall back to
  // a new file: its keys would be lost to a secret nobody has.
  if (Exists(dir / kServiceNote)) return std::nullopt;
  std::optional<SecretText> secret;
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

#ifdef TALLOWMARK_HAVE_LIBSECRET

constexpr int kBusTimeoutMs = 2000;

const SecretSchema* KeySecretSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.tallowmark.KeySecret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "profile";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// Deadline cancels a GCancellable after kBusTimeoutMs unless it is ended
// first, so that a bus that accepts and then says nothing is given up.
class Deadline {
 public:
  Deadline()
      : cancellable_(g_cancellable_new()), timer_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::milliseconds(kBusTimeoutMs),
                            [this] { return ended_; })) {
            g_cancellable_cancel(cancellable_);
          }
        }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    cv_.notify_one();
    timer_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread timer_;
};

bool ProbeSecretService(const std::string& address) {
  GError* error = nullptr;
  Deadline deadline;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, deadline.cancellable(), &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &error);
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned == TRUE;
}

enum class ServiceAnswer { kFound, kNone, kFailed };

// ServiceLookup: the secret kept for `profile`.
ServiceAnswer ServiceLookup(const std::string& profile, std::optional<SecretText>& out) {
  out.reset();
  GError* error = nullptr;
  gchar* value = secret_password_lookup_nonpageable_sync(KeySecretSchema(), nullptr, &error,
                                                         "profile", profile.c_str(), nullptr);
  if (error != nullptr) {
    g_clear_error(&error);
    if (value != nullptr) secret_password_free(value);
    return ServiceAnswer::kFailed;
  }
  if (value == nullptr) return ServiceAnswer::kNone;
  std::string text(value);
  secret_password_free(value);  // wipes it
  const bool valid = text.size() == kSecretLength;
  out.emplace(std::move(text));
  if (!valid) out.reset();
  return valid ? ServiceAnswer::kFound : ServiceAnswer::kFailed;
}

// ServiceStore: keeps `secret` for `profile`, then reads it back; true only
// when what comes back is the same.
bool ServiceStore(const std::string& profile, const SecretText& secret) {
  GError* error = nullptr;
  const std::string label = "Tallowmark key secret (" + profile + ")";
  // The view is of a std::string, so it is zero-terminated.
  const gboolean stored = secret_password_store_sync(KeySecretSchema(), SECRET_COLLECTION_DEFAULT,
                                                     label.c_str(), secret.view().data(), nullptr,
                                                     &error, "profile", profile.c_str(), nullptr);
  g_clear_error(&error);
  if (!stored) return false;
  std::optional<SecretText> back;
  return ServiceLookup(profile, back) == ServiceAnswer::kFound && back->view() == secret.view();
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
  return WriteFileAtomic(dir / kServiceNote, text);
}

std::optional<SecretText> LoadFromService(const std::filesystem::path& dir, bool create) {
  const std::string profile = ProfileAttribute(dir);
  DirLock lock(dir);
  if (!lock.held()) return std::nullopt;
  RemoveStaleTemporaries(dir);

  std::optional<SecretText> kept;
  const ServiceAnswer answer = ServiceLookup(profile, kept);
  if (answer == ServiceAnswer::kFailed) return std::nullopt;
  std::optional<SecretText> file;
  const FileState file_state = ReadSecretFile(dir, file);
  const bool noted = Exists(dir / kServiceNote);

  if (file_state == FileState::kValid && (!noted || answer == ServiceAnswer::kNone)) {
    // A profile that kept its secret in the file: move it over. The keys
    // beside the file were made under it, so it wins over anything the
    // service held for this folder before.
    const bool same = answer == ServiceAnswer::kFound && kept->view() == file->view();
    if (!same && !ServiceStore(profile, *file)) return file;  // the file stays; so does its secret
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
  std::optional<SecretText> secret = NewSecret();
  if (!secret || !ServiceStore(profile, *secret) || !WriteServiceNote(dir)) return std::nullopt;
  if (file_state == FileState::kDamaged) RemoveSecretFile(dir);
  return secret;
}

#endif  // TALLOWMARK_HAVE_LIBSECRET

}  // namespace

bool SecretServiceReachable() {
#ifdef TALLOWMARK_HAVE_LIBSECRET
  const std::string address = SessionBusAddress();
  if (address.empty()) return false;
  // One probe per bus address and process.
  static std::mutex mutex;
  static std::string probed_address;
  static bool probed = false;
  std::lock_guard<std::mutex> guard(mutex);
  if (address != probed_address) {
    probed = ProbeSecretService(address);
    probed_address = address;
  }
  return probed;
#else
  return false;
#endif
}

std::string_view KeySecretLocation() {
  if (SecretServiceReachable()) return "secret-service";
  const std::filesystem::path dir = KeySetDir();
  if (!dir.empty() && Exists(dir / kServiceNote)) return "secret-service";
  return "file";
}

std::optional<SecretText> LoadKeySecret(const std::filesystem::path& dir, bool create) {
  if (dir.empty()) return std::nullopt;
#ifdef TALLOWMARK_HAVE_LIBSECRET
  if (SecretServiceReachable()) {
    if (!Exists(dir)) return std::nullopt;
    return LoadFromService(dir, create);
  }
#endif
  return LoadFromFile(dir, create);
}

namespace key_secret_testing {
void CrashAt(int step) { crash_step.store(step); }
}  // namespace key_secret_testing

}  // namespace tallowmark::platform
