// Providers, the user's default key set, the profile's files, handle
// accounting and times.
#include "platform/crypto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/crypto_internal.h"
#include "platform/files_io.h"
#include "platform/key_secret.h"
#include "platform/last_error.h"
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
// Times

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

uint64_t FileTimeOf(const ASN1_TIME* time) {
  struct tm tm {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return 0;
  const int64_t days = DaysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                     static_cast<unsigned>(tm.tm_mday));
  const int64_t seconds = days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  const int64_t ticks = seconds * 10000000 + kUnixEpochAsFileTime;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

uint64_t FileTimeNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 +
                               kUnixEpochAsFileTime);
}

bool FileTimeToSystemTime(uint64_t file_time, SystemTime& out) {
  // The platform refuses times with the top bit set (after the year 30828).
  if (file_time > 0x7FFFFFFFFFFFFFFFULL) {
    SetLastError(error::kInvalidArg);
    return false;
  }
  const uint64_t ms_total = file_time / 10000;
  const uint64_t seconds_total = ms_total / 1000;
  const int64_t days_since_1601 = static_cast<int64_t>(seconds_total / 86400);
  const uint64_t second_of_day = seconds_total % 86400;
  const int64_t days_since_1970 = days_since_1601 - 134774;  // 1601-01-01 .. 1970-01-01
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days_since_1970, y, m, d);
  out.year = static_cast<uint16_t>(y);
  out.month = static_cast<uint16_t>(m);
  out.day = static_cast<uint16_t>(d);
  // 1601-01-01 was a Monday.
  out.day_of_week = static_cast<uint16_t>((days_since_1601 + 1) % 7);
  out.hour = static_cast<uint16_t>(second_of_day / 3600);
  out.minute = static_cast<uint16_t>(second_of_day / 60 % 60);
  out.second = static_cast<uint16_t>(second_of_day % 60);
  out.milliseconds = static_cast<uint16_t>(ms_total % 1000);
  return true;
}

// ---------------------------------------------------------------------------
// The profile

std::filesystem::path ProfileDir() {
  if (const char* home = std::getenv("TALLOWMARK_HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg) / "tallowmark";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local/share/tallowmark";
  }
  return {};
}

std::filesystem::path KeySetDir() {
  const std::filesystem::path profile = ProfileDir();
  return profile.empty() ? profile : profile / "keys" / "default";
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

std::optional<Provider> Provider::Acquire(std::string_view provider_name, uint32_t type,
                                          uint32_t flags) {
  if (type != kProvRsaFull || !KnownProvider(provider_name)) {
    SetLastError(error::kKeysetNotDefined);
    return std::nullopt;
  }
  if ((flags & kCryptVerifyContext) == kCryptVerifyContext) {
    return Provider(std::string(provider_name));
  }
  const std::filesystem::path dir = KeySetDir();
  if (dir.empty()) {
    SetLastError(error::kBadKeyset);
    return std::nullopt;
  }
  const bool exists = IsDirectory(dir);
  if ((flags & kCryptNewKeyset) != 0) {
    if (exists) {
      SetLastError(error::kKeysetExists);
      return std::nullopt;
    }
    if (!MakePrivateDirs(dir)) {
      SetLastError(error::kBadKeyset);
      return std::nullopt;
    }
    return Provider(std::string(provider_name));
  }
  if (!exists) {
    SetLastError(error::kBadKeyset);
    return std::nullopt;
  }
  return Provider(std::string(provider_name));
}

std::optional<Provider> Provider::OpenExisting(std::string_view provider_name, uint32_t type) {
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
  std::optional<SecretText> secret = LoadKeySecret(dir, create);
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

bool StorePrivateKey(const CertContext& cert, const EVP_PKEY& key) {
  auto* pkey = const_cast<EVP_PKEY*>(&key);
  if (cert.empty() || X509_check_private_key(cert.x509(), pkey) != 1) {
    SetLastError(error::kInvalidArg);
    return false;
  }
  const std::filesystem::path dir = KeySetDir();
  if (dir.empty() || !MakePrivateDirs(dir)) {
    SetLastError(error::kBadKeyset);
    return false;
  }
  if (!CheckProfilePath(dir / kKeySecretFile)) return false;
  Secret secret;
  if (!ReadSecret(dir, true, secret)) {
    SetLastError(error::kBadKeyset);
    return false;
  }
  UniqueBio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey, EVP_aes_256_cbc(), secret.value.data(),
                                    static_cast<int>(secret.value.size()), nullptr, nullptr) != 1) {
    SetLastError(error::kBadKeyset);
    return false;
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  const std::span<const uint8_t> pem(reinterpret_cast<const uint8_t*>(data),
                                     static_cast<size_t>(length));
  // The key's file name is its certificate's key id.
  std::string key_id;
  {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert.x509());
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(bits->data, static_cast<size_t>(bits->length), digest);
    key_id = HexText(digest);
  }
  if (!WriteFileAtomic(dir / (key_id + ".key"), pem, WriteOptions{})) {
    // Lack of room is told as such; the rest stays a key set failure.
    const uint32_t reason = ErrorFromErrno(errno);
    SetLastError(reason == error::kDiskFull || reason == error::kFileTooLarge ? reason
                                                                              : error::kBadKeyset);
    return false;
  }
  return true;
}

}  // namespace tallowmark::platform
