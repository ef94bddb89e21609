// Providers, the user's default key set and reading its keys (storing and
// removing them: key_storage.cpp), the profile's files, handle accounting
// and times.
#include "platform/crypto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/crypto_internal.h"
#include "platform/error_values.h"
#include "platform/files_io.h"
#include "platform/key_secret.h"
#include "platform/profile_checks.h"
#include "platform/profile_files.h"
#include "text/byte_view.h"

namespace tallowmark::platform {

HandleCounters& Counters() {
  static HandleCounters counters;
  return counters;
}

HandleCounts OpenHandles() {
  HandleCounters& c = Counters();
  return {c.providers.load(), c.stores.load(), c.certificates.load(), c.chains.load()};
}

void EnsureOpenSslProviders() {
  // Loading one provider explicitly stops OpenSSL from loading the default
  // one by itself, so both are loaded; they stay for the process's life.
  static std::once_flag once;
  static OSSL_PROVIDER* default_provider = nullptr;
  static OSSL_PROVIDER* legacy_provider = nullptr;
  std::call_once(once, [] {
    default_provider = OSSL_PROVIDER_load(nullptr, "default");
    legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
    // Unloaded before OpenSSL's own clean-up at exit, which then frees all
    // the providers held.
    std::atexit([] {
      if (legacy_provider != nullptr) OSSL_PROVIDER_unload(legacy_provider);
      if (default_provider != nullptr) OSSL_PROVIDER_unload(default_provider);
    });
  });
}

// ---------------------------------------------------------------------------
// Providers

namespace {

bool KnownProvider(std::string_view name) {
  return name.empty() || name == kEnhancedProvider || name == kBaseProvider;
}

bool IsDirectory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Provider::Provider(std::string name) : name_(std::move(name)), live_(true) {
  Counters().providers.fetch_add(1);
}

Provider::Provider(Provider&& other) noexcept : name_(std::move(other.name_)), live_(other.live_) {
  other.live_ = false;
}

Provider& Provider::operator=(Provider&& other) noexcept {
  if (this != &other) {
    if (live_) Counters().providers.fetch_sub(1);
    name_ = std::move(other.name_);
    live_ = other.live_;
    other.live_ = false;
  }
  return *this;
}

Provider::~Provider() {
  if (live_) Counters().providers.fetch_sub(1);
}

Outcome<Provider> Provider::Acquire(std::string_view provider_name, uint32_t type, uint32_t flags) {
  if (type != kProvRsaFull || !KnownProvider(provider_name)) {
    return Failure{error::kKeysetNotDefined};
  }
  if ((flags & kCryptVerifyContext) == kCryptVerifyContext) {
    return Provider(std::string(provider_name));
  }
  const std::filesystem::path dir = KeySetDir();
  if (dir.empty()) {
    return Failure{error::kBadKeyset};
  }
  const bool exists = IsDirectory(dir);
  if ((flags & kCryptNewKeyset) != 0) {
    if (exists) {
      return Failure{error::kKeysetExists};
    }
    if (!MakePrivateDirs(dir)) {
      return Failure{error::kBadKeyset};
    }
    return Provider(std::string(provider_name));
  }
  if (!exists) {
    return Failure{error::kBadKeyset};
  }
  return Provider(std::string(provider_name));
}

Outcome<Provider> Provider::OpenExisting(std::string_view provider_name, uint32_t type) {
  return Acquire(provider_name, type, 0);
}

// ---------------------------------------------------------------------------
// The key set
//
// Each private key is one file named after its public key's SHA-1, holding
// encrypted PKCS #8 (AES-256-CBC, PBKDF2) under the key set's secret. The
// secret is a random value kept in the desktop's Secret Service, or where
// there is none in a file of its own, readable by the user only:
// keys never lie on disk in the clear, and a key file copied elsewhere on its
// own is of no use.

namespace {

struct Secret {
  std::string value;
  ~Secret() { OPENSSL_cleanse(value.data(), value.size()); }
};

// ReadSecret: the key set's secret; when `create`, one is made if missing
// (key_secret.h says where it is kept).
bool ReadSecret(const std::filesystem::path& dir, bool create, Secret& out) {
  std::optional<ui::SecretText> secret = LoadKeySecret(dir, create);
  if (!secret) return false;
  out.value.assign(secret->view());
  return true;
}

}  // namespace

bool KeySetHasKey(const CertEntry& entry) {
  if (entry.token) return true;
  const std::filesystem::path dir = KeySetDir();
  if (dir.empty()) return false;
  struct stat st {};
  return ::stat((dir / (entry.key_id + ".key")).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

UniquePkey LoadPrivateKey(const CertEntry& entry) {
  if (entry.token) return nullptr;
  const std::filesystem::path dir = KeySetDir();
  if (dir.empty()) return nullptr;
  if (!CheckProfilePath(dir / kKeySecretFile) || !CheckProfilePath(dir / (entry.key_id + ".key")))
    return nullptr;
  std::vector<uint8_t> pem;
  if (!ReadWholeFile(dir / (entry.key_id + ".key"), pem)) return nullptr;
  Secret secret;
  if (!ReadSecret(dir, false, secret)) return nullptr;
  UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  UniquePkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, secret.value.data()));
  OPENSSL_cleanse(pem.data(), pem.size());
  if (key == nullptr || X509_check_private_key(entry.x509(), key.get()) != 1) return nullptr;
  return key;
}

}  // namespace tallowmark::platform
