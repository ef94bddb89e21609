// Certificates and the user's system stores.
//
// A store is the folder stores/<name in lower case>/ of the profile. Its one
// file "contents" holds the certificates and CRLs in the order they were
// added:
//   "TMSTORE1", then per item: kind ('C' certificate, 'R' CRL),
//   length (4 octets, big-endian), DER.
// Parsed contents are kept process-wide per file and reused while the file's
// identity (device, inode, size, modification and change times) is the same,
// so that opening a store afresh for every operation costs one stat.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "platform/crypto.h"
#include "platform/crypto_internal.h"
#include "platform/error_values.h"
#include "platform/files_io.h"
#include "platform/pkcs11_tokens.h"
#include "platform/profile_checks.h"
#include "platform/profile_files.h"

namespace tallowmark::platform {

namespace {

constexpr char kMagic[] = "TMSTORE1";
constexpr size_t kMagicLength = sizeof kMagic - 1;
constexpr uint8_t kKindCertificate = 'C';
constexpr uint8_t kKindCrl = 'R';

// Certificates and CRLs above this size are refused; no real one comes near.
constexpr size_t kMaxItemLength = kMaxStoreItemBytes;

}  // namespace

// ---------------------------------------------------------------------------
// CertContext

CertContext::CertContext(std::shared_ptr<const CertEntry> entry,
                         std::shared_ptr<const void> snapshot, size_t position)
    : entry_(std::move(entry)), snapshot_(std::move(snapshot)), position_(position) {
  if (entry_) Counters().certificates.fetch_add(1);
}

CertContext::CertContext(const CertContext& other)
    : entry_(other.entry_), snapshot_(other.snapshot_), position_(other.position_) {
  if (entry_) Counters().certificates.fetch_add(1);
}

CertContext& CertContext::operator=(const CertContext& other) {
  if (this != &other) {
    if (other.entry_) Counters().certificates.fetch_add(1);
    if (entry_) Counters().certificates.fetch_sub(1);
    entry_ = other.entry_;
    snapshot_ = other.snapshot_;
    position_ = other.position_;
  }
  return *this;
}

CertContext::CertContext(CertContext&& other) noexcept
    : entry_(std::move(other.entry_)),
      snapshot_(std::move(other.snapshot_)),
      position_(other.position_) {
  other.entry_.reset();
}

CertContext& CertContext::operator=(CertContext&& other) noexcept {
  if (this != &other) {
    if (entry_) Counters().certificates.fetch_sub(1);
    entry_ = std::move(other.entry_);
    snapshot_ = std::move(other.snapshot_);
    position_ = other.position_;
    other.entry_.reset();
  }
  return *this;
}

CertContext::~CertContext() {
  if (entry_) Counters().certificates.fetch_sub(1);
}

const CertEntry* EntryOf(const CertContext& cert) { return cert.entry_.get(); }

CertContext ContextOf(std::shared_ptr<const CertEntry> entry) {
  return CertContext(std::move(entry), nullptr, 0);
}

Outcome<CertContext> CertContext::FromDer(std::span<const uint8_t> der) {
  std::shared_ptr<const CertEntry> entry = ParseCertEntry(der, true);
  if (!entry) return Failure{error::kAsn1Error};
  return CertContext(std::move(entry), nullptr, 0);
}

std::span<const uint8_t> CertContext::der() const {
  return entry_ ? std::span<const uint8_t>(entry_->der) : std::span<const uint8_t>();
}
std::span<const uint8_t> CertContext::subject_der() const {
  return entry_ ? entry_->subject() : std::span<const uint8_t>();
}
std::span<const uint8_t> CertContext::issuer_der() const {
  return entry_ ? entry_->issuer() : std::span<const uint8_t>();
}
std::span<const uint8_t> CertContext::serial_le() const {
  return entry_ ? std::span<const uint8_t>(entry_->serial_le) : std::span<const uint8_t>();
}
std::vector<uint8_t> CertContext::serial_be() const {
  if (!entry_) return {};
  return std::vector<uint8_t>(entry_->serial_le.rbegin(), entry_->serial_le.rend());
}
uint64_t CertContext::not_before() const { return entry_ ? entry_->not_before : 0; }
uint64_t CertContext::not_after() const { return entry_ ? entry_->not_after : 0; }
std::string CertContext::thumbprint() const { return entry_ ? entry_->thumbprint : std::string(); }
bool CertContext::HasPrivateKey() const { return entry_ && KeySetHasKey(*entry_); }
bool CertContext::OnToken() const { return entry_ && entry_->token; }
std::string CertContext::TokenLabel() const {
  return entry_ && entry_->token ? entry_->token->label : std::string();
}
const X509* CertContext::x509() const { return entry_ ? entry_->x509() : nullptr; }

bool CertContext::SameCertificate(const CertContext& other) const {
  return entry_ && other.entry_ && (entry_ == other.entry_ || entry_->der == other.entry_->der);
}

// ---------------------------------------------------------------------------
// Store files and the process-wide cache

namespace {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

struct CachedSnapshot {
  FileIdentity identity;
  std::shared_ptr<const StoreSnapshot> snapshot;
};

std::mutex cache_mutex;
std::map<std::string, CachedSnapshot>& Cache() {
  static std::map<std::string, CachedSnapshot> cache;
  return cache;
}
// Tests make many short-lived profiles; keep only the recent stores.
constexpr size_t kMaxCachedStores = 32;

void Remember(const std::string& path, const FileIdentity& identity,
              std::shared_ptr<const StoreSnapshot> snapshot) {
  std::lock_guard lock(cache_mutex);
  auto& cache = Cache();
  if (cache.size() >= kMaxCachedStores && cache.find(path) == cache.end()) cache.clear();
  cache[path] = {identity, std::move(snapshot)};
}

void Index(StoreSnapshot& snapshot) {
  snapshot.by_subject.clear();
  for (size_t i = 0; i < snapshot.certs.size(); ++i) {
    const std::span<const uint8_t> subject = snapshot.certs[i]->subject();
    snapshot.by_subject[std::string(subject.begin(), subject.end())].push_back(i);
  }
}

// Parse: the snapshot of a contents file; null when it is damaged.
std::shared_ptr<StoreSnapshot> Parse(std::span<const uint8_t> bytes) {
  auto snapshot = std::make_shared<StoreSnapshot>();
  if (bytes.empty()) return snapshot;
  if (bytes.size() < kMagicLength || !std::equal(kMagic, kMagic + kMagicLength, bytes.begin())) {
    return nullptr;
  }
  bytes = bytes.subspan(kMagicLength);
  while (!bytes.empty()) {
    if (bytes.size() < 5) return nullptr;
    const uint8_t kind = bytes[0];
    const size_t length = static_cast<size_t>(bytes[1]) << 24 |
                          static_cast<size_t>(bytes[2]) << 16 | static_cast<size_t>(bytes[3]) << 8 |
                          bytes[4];
    if (length > bytes.size() - 5) return nullptr;
    const std::span<const uint8_t> item = bytes.subspan(5, length);
    bytes = bytes.subspan(5 + length);
    if (kind == kKindCertificate) {
      std::shared_ptr<const CertEntry> entry = ParseCertEntry(item, false);
      if (!entry) return nullptr;
      snapshot->certs.push_back(std::move(entry));
    } else if (kind == kKindCrl) {
      snapshot->crls.emplace_back(item.begin(), item.end());
    } else {
      return nullptr;
    }
  }
  Index(*snapshot);
  return snapshot;
}

std::vector<uint8_t> Serialize(const StoreSnapshot& snapshot) {
  std::vector<uint8_t> out(kMagic, kMagic + kMagicLength);
  auto put = [&out](uint8_t kind, std::span<const uint8_t> item) {
    const size_t n = item.size();
    out.push_back(kind);
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), item.begin(), item.end());
  };
  for (const auto& cert : snapshot.certs) put(kKindCertificate, cert->der);
  for (const auto& crl : snapshot.crls) put(kKindCrl, crl);
  return out;
}

// Canonical: the store's name as the system spells it; empty when the name
// cannot name a store (only letters, digits, '_' and '-' are taken, so that
// a name never leaves the stores folder).
std::string Canonical(std::string_view name) {
  if (name.empty() || name.size() > 64) return {};
  std::string lower;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return {};
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  if (lower == "my") return "MY";
  if (lower == "ca") return "CA";
  if (lower == "root") return "ROOT";
  if (lower == "addressbook") return "AddressBook";
  return std::string(name);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::filesystem::path StoreDir(std::string_view canonical) {
  const std::filesystem::path profile = ProfileDir();
  if (profile.empty()) return {};
  return profile / "stores" / Lower(canonical);
}

// ReadSnapshot: the current snapshot of the store in `dir`, from the cache
// when the file did not change.
Outcome<std::shared_ptr<const StoreSnapshot>> ReadSnapshot(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || !MakePrivateDirs(dir)) return Failure{ErrorFromErrno(errno)};
  } else if (!S_ISDIR(st.st_mode)) {
    return Failure{error::kFileNotFound};
  }
  if (::access(dir.c_str(), R_OK | X_OK) != 0) return Failure{error::kAccessDenied};
  const std::filesystem::path contents = dir / "contents";
  // Trust anchors and the certificates keys are found by come from here:
  // nobody else may be able to change them.
  if (Outcome<> safe = CheckProfilePath(contents); !safe) return Failure{safe.error()};
  if (::stat(contents.c_str(), &st) != 0) {
    if (errno != ENOENT) return Failure{ErrorFromErrno(errno)};
    // A new store: make its file now; a store in a folder we may not write
    // is still opened, empty.
    const std::span<const uint8_t> magic(reinterpret_cast<const uint8_t*>(kMagic), kMagicLength);
    // Its temporary name is not one that RemoveStaleTemporaries takes, since
    // no lock is held here.
    WriteOptions create;
    create.replace = false;
    create.temp_stem = "new.tmp-";
    if (!WriteFileAtomic(contents, magic, create) && ::stat(contents.c_str(), &st) != 0) {
      return std::make_shared<const StoreSnapshot>();
    }
    if (::stat(contents.c_str(), &st) != 0) return std::make_shared<const StoreSnapshot>();
    if (Outcome<> safe = CheckProfilePath(contents); !safe) {  // made by someone else meanwhile
      return Failure{safe.error()};
    }
  }
  if (!S_ISREG(st.st_mode)) return Failure{error::kFileNotFound};
  const std::string key = contents.string();
  const FileIdentity identity = IdentityOf(st);
  {
    std::lock_guard lock(cache_mutex);
    auto it = Cache().find(key);
    if (it != Cache().end() && it->second.identity == identity) return it->second.snapshot;
  }
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(contents, bytes)) return Failure{error::kAccessDenied};
  std::shared_ptr<const StoreSnapshot> snapshot = Parse(bytes);
  if (!snapshot) return Failure{error::kAsn1Error};
  // The file may have changed while it was read; then the next open reads
  // it again, which costs time but never gives stale contents.
  struct stat after {};
  if (::stat(contents.c_str(), &after) == 0 && IdentityOf(after) == identity) {
    Remember(key, identity, snapshot);
  }
  return snapshot;
}

// StoreLock: holds the store's lock file while a change is read, made and
// written, so that two processes adding at once lose nothing.
class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& dir)
      : fd_(::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_;
};

// RemoveStaleTemporaries: every "contents.tmp-*" of the store. A change
// writes one only while it holds the lock, so under the lock any that is
// left was abandoned by a process that died in the middle of a write.
void RemoveStaleTemporaries(const std::filesystem::path& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::string_view(entry->d_name).starts_with("contents.tmp-")) {
      (void)::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

// ReadLatest: the store's contents read afresh under its lock, so that a
// change starts from what other processes wrote. Fails with kAccessDenied
// when the lock could not be taken, else as ReadSnapshot.
Outcome<std::shared_ptr<const StoreSnapshot>> ReadLatest(const StoreLock& lock,
                                                         const std::filesystem::path& dir) {
  if (!lock.locked()) return Failure{error::kAccessDenied};
  RemoveStaleTemporaries(dir);
  return ReadSnapshot(dir);
}

// Commit: writes `snapshot` as the store's contents and remembers it; a
// failed write fails with ErrorFromErrno's value.
Outcome<> Commit(const std::filesystem::path& dir, const std::shared_ptr<StoreSnapshot>& snapshot) {
  Index(*snapshot);
  const std::filesystem::path contents = dir / "contents";
  if (!WriteFileAtomic(contents, Serialize(*snapshot), WriteOptions{})) {
    return Failure{ErrorFromErrno(errno)};
  }
  struct stat st {};
  if (::stat(contents.c_str(), &st) == 0) Remember(contents.string(), IdentityOf(st), snapshot);
  return {};
}

}  // namespace

Outcome<std::shared_ptr<const StoreSnapshot>> LoadStoreSnapshot(std::string_view name) {
  const std::string canonical = Canonical(name);
  if (canonical.empty()) return Failure{error::kInvalidArg};
  const std::filesystem::path dir = StoreDir(canonical);
  if (dir.empty()) return Failure{error::kFileNotFound};
  return ReadSnapshot(dir);
}

// ---------------------------------------------------------------------------
// CertStore

struct CertStore::State {
  std::filesystem::path dir;
  std::shared_ptr<const StoreSnapshot> snapshot;
  // "MY" only: the token certificates read at opening, which follow the
  // file's own in `snapshot`.
  std::vector<std::shared_ptr<const CertEntry>> tokens;
  // "MY" only: the token certificates that reading left out.
  std::vector<SkippedTokenCertificate> skipped_tokens;

  // Adopt: `file` (the store file's contents) with the token certificates
  // after its own.
  void Adopt(std::shared_ptr<const StoreSnapshot> file) {
    if (tokens.empty()) {
      snapshot = std::move(file);
      return;
    }
    auto merged = std::make_shared<StoreSnapshot>(*file);
    merged->certs.insert(merged->certs.end(), tokens.begin(), tokens.end());
    Index(*merged);
    snapshot = std::move(merged);
  }
};

CertStore::CertStore(std::unique_ptr<State> state, std::string name)
    : state_(std::move(state)), name_(std::move(name)) {
  Counters().stores.fetch_add(1);
}

CertStore::CertStore(CertStore&& other) noexcept = default;

CertStore& CertStore::operator=(CertStore&& other) noexcept {
  if (this != &other) {
    if (state_) Counters().stores.fetch_sub(1);
    state_ = std::move(other.state_);
    name_ = std::move(other.name_);
  }
  return *this;
}

CertStore::~CertStore() {
  if (state_) Counters().stores.fetch_sub(1);
}

Outcome<CertStore> CertStore::OpenSystemA(std::string_view name, const Provider* provider) {
  const std::string canonical = Canonical(name);
  if (canonical.empty()) return Failure{error::kInvalidArg};
  auto state = std::make_unique<State>();
  state->dir = StoreDir(canonical);
  if (state->dir.empty()) return Failure{error::kFileNotFound};
  Outcome<std::shared_ptr<const StoreSnapshot>> file = ReadSnapshot(state->dir);
  if (!file) return Failure{file.error()};
  if (canonical == "MY") {
    TokenCertificates read = ReadTokenCertificates();
    state->tokens = std::move(read.entries);
    state->skipped_tokens = std::move(read.skipped);
  }
  state->Adopt(std::move(file).value());
  return CertStore(std::move(state), canonical);
}

Outcome<CertStore> CertStore::OpenSystem(std::u16string_view name, const Provider* provider) {
  std::string ascii;
  for (char16_t c : name) {
    if (c == 0 || c > 0x7E) return Failure{error::kInvalidArg};
    ascii.push_back(static_cast<char>(c));
  }
  return OpenSystemA(ascii, provider);
}

size_t CertStore::size() const { return state_ ? state_->snapshot->certs.size() : 0; }

std::span<const SkippedTokenCertificate> CertStore::SkippedTokenCertificates() const {
  if (!state_) return {};
  return state_->skipped_tokens;
}

namespace {

enum FindKind { kEnumerate, kSubjectName, kSubjectStr, kIssuerStr };

bool Contains(const std::vector<std::u16string>& folded_values, const std::u16string& folded_key) {
  return std::any_of(folded_values.begin(), folded_values.end(), [&](const std::u16string& value) {
    return value.find(folded_key) != std::u16string::npos;
  });
}

}  // namespace

CertContext CertStore::FindFrom(const CertContext& previous, const void* key, int kind) const {
  if (!state_) return {};
  const std::shared_ptr<const StoreSnapshot>& snapshot = state_->snapshot;
  size_t start = 0;
  if (!previous.empty()) {
    if (previous.snapshot_.get() == snapshot.get()) {
      start = previous.position_ + 1;
    } else {
      // A context from an earlier state of this store: continue after the
      // same certificate.
      for (size_t i = 0; i < snapshot->certs.size(); ++i) {
        if (snapshot->certs[i]->der == previous.entry_->der) {
          start = i + 1;
          break;
        }
      }
    }
  }
  auto hit = [&](size_t i) { return CertContext(snapshot->certs[i], snapshot, i); };
  switch (kind) {
    case kEnumerate:
      if (start < snapshot->certs.size()) return hit(start);
      break;
    case kSubjectName: {
      const auto& name = *static_cast<const std::span<const uint8_t>*>(key);
      auto it = snapshot->by_subject.find(std::string(name.begin(), name.end()));
      if (it != snapshot->by_subject.end()) {
        auto position = std::lower_bound(it->second.begin(), it->second.end(), start);
        if (position != it->second.end()) return hit(*position);
      }
      break;
    }
    case kSubjectStr:
    case kIssuerStr: {
      const auto& folded_key = *static_cast<const std::u16string*>(key);
      for (size_t i = start; i < snapshot->certs.size(); ++i) {
        const CertEntry& entry = *snapshot->certs[i];
        if (folded_key.empty() ||
            Contains(kind == kSubjectStr ? entry.subject_folded() : entry.issuer_folded(),
                     folded_key)) {
          return hit(i);
        }
      }
      break;
    }
    default: break;
  }
  return {};
}

CertContext CertStore::Enumerate(const CertContext& previous) const {
  return FindFrom(previous, nullptr, kEnumerate);
}

CertContext CertStore::FindBySubjectName(std::span<const uint8_t> name_der,
                                         const CertContext& previous) const {
  return FindFrom(previous, &name_der, kSubjectName);
}

CertContext CertStore::FindBySubjectStr(std::u16string_view key,
                                        const CertContext& previous) const {
  const std::u16string folded = FoldCase(key);
  return FindFrom(previous, &folded, kSubjectStr);
}

CertContext CertStore::FindByIssuerStr(std::u16string_view key, const CertContext& previous) const {
  const std::u16string folded = FoldCase(key);
  return FindFrom(previous, &folded, kIssuerStr);
}

CertContext CertStore::FindByThumbprint(std::string_view thumbprint) const {
  if (state_) {
    const std::string wanted = Lower(thumbprint);
    const auto& certs = state_->snapshot->certs;
    for (size_t i = 0; i < certs.size(); ++i) {
      if (certs[i]->thumbprint == wanted) return CertContext(certs[i], state_->snapshot, i);
    }
  }
  return {};
}

std::vector<std::vector<uint8_t>> CertStore::Crls() const {
  return state_ ? state_->snapshot->crls : std::vector<std::vector<uint8_t>>();
}

Outcome<CertContext> CertStore::AddCertificate(std::span<const uint8_t> der) {
  std::shared_ptr<const CertEntry> entry = ParseCertEntry(der, true);
  if (!entry) return Failure{error::kAsn1Error};
  if (!state_) return Failure{error::kInvalidHandle};
  StoreLock lock(state_->dir);
  Outcome<std::shared_ptr<const StoreSnapshot>> latest = ReadLatest(lock, state_->dir);
  if (!latest) return Failure{latest.error()};
  const std::shared_ptr<const StoreSnapshot> current = std::move(latest).value();
  state_->Adopt(current);
  for (size_t i = 0; i < current->certs.size(); ++i) {
    if (current->certs[i]->der == entry->der)
      return CertContext(current->certs[i], state_->snapshot, i);
  }
  auto next = std::make_shared<StoreSnapshot>(*current);
  next->certs.push_back(entry);
  if (Outcome<> written = Commit(state_->dir, next); !written) return Failure{written.error()};
  state_->Adopt(next);
  return CertContext(entry, state_->snapshot, next->certs.size() - 1);
}

Outcome<> CertStore::AddCertificates(std::span<const std::vector<uint8_t>> ders,
                                     std::vector<CertContext>* contexts) {
  std::vector<std::shared_ptr<const CertEntry>> entries;
  entries.reserve(ders.size());
  for (const std::vector<uint8_t>& der : ders) {
    entries.push_back(ParseCertEntry(der, true));
    if (!entries.back()) return Failure{error::kAsn1Error};
  }
  if (!state_) return Failure{error::kInvalidHandle};
  StoreLock lock(state_->dir);
  Outcome<std::shared_ptr<const StoreSnapshot>> latest = ReadLatest(lock, state_->dir);
  if (!latest) return Failure{latest.error()};
  const std::shared_ptr<const StoreSnapshot> current = std::move(latest).value();
  state_->Adopt(current);
  // Position of each certificate in the store file, by thumbprint; the
  // token certificates follow the file's own, so these positions hold in
  // the adopted snapshot too.
  std::map<std::string, size_t> present;
  for (size_t i = 0; i < current->certs.size(); ++i)
    present.emplace(current->certs[i]->thumbprint, i);
  auto next = std::make_shared<StoreSnapshot>(*current);
  std::vector<size_t> positions;
  positions.reserve(entries.size());
  for (auto& entry : entries) {
    const auto [at, added] = present.emplace(entry->thumbprint, next->certs.size());
    if (added) next->certs.push_back(std::move(entry));
    positions.push_back(at->second);
  }
  if (next->certs.size() != current->certs.size()) {
    if (Outcome<> written = Commit(state_->dir, next); !written) return Failure{written.error()};
    state_->Adopt(next);
  }
  // else nothing new: nothing to write
  if (contexts != nullptr) {
    const std::shared_ptr<const StoreSnapshot>& snapshot = state_->snapshot;
    contexts->clear();
    contexts->reserve(positions.size());
    for (size_t position : positions)
      contexts->push_back(CertContext(snapshot->certs[position], snapshot, position));
  }
  return {};
}

Outcome<> CertStore::AddCrl(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  UniqueCrl crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
  if (!crl || p != der.data() + der.size() || der.size() > kMaxItemLength) {
    return Failure{error::kAsn1Error};
  }
  if (!state_) return Failure{error::kInvalidHandle};
  StoreLock lock(state_->dir);
  Outcome<std::shared_ptr<const StoreSnapshot>> latest = ReadLatest(lock, state_->dir);
  if (!latest) return Failure{latest.error()};
  const std::shared_ptr<const StoreSnapshot> current = std::move(latest).value();
  state_->Adopt(current);
  const std::vector<uint8_t> bytes(der.begin(), der.end());
  if (std::find(current->crls.begin(), current->crls.end(), bytes) != current->crls.end()) {
    return {};
  }
  auto next = std::make_shared<StoreSnapshot>(*current);
  next->crls.push_back(bytes);
  if (Outcome<> written = Commit(state_->dir, next); !written) return written;
  state_->Adopt(next);
  return {};
}

Outcome<> CertStore::RemoveCertificate(const CertContext& cert) {
  if (!state_ || cert.empty()) return Failure{error::kInvalidArg};
  StoreLock lock(state_->dir);
  Outcome<std::shared_ptr<const StoreSnapshot>> latest = ReadLatest(lock, state_->dir);
  if (!latest) return Failure{latest.error()};
  const std::shared_ptr<const StoreSnapshot> current = std::move(latest).value();
  state_->Adopt(current);
  auto next = std::make_shared<StoreSnapshot>(*current);
  const auto removed =
      std::remove_if(next->certs.begin(), next->certs.end(), [&](const auto& entry) {
        return entry->der.size() == cert.der().size() &&
               std::equal(entry->der.begin(), entry->der.end(), cert.der().begin());
      });
  if (removed == next->certs.end()) return Failure{error::kNotFound};
  next->certs.erase(removed, next->certs.end());
  if (Outcome<> written = Commit(state_->dir, next); !written) return written;
  state_->Adopt(next);
  return {};
}

}  // namespace tallowmark::platform
