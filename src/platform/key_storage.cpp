// Putting a certificate's private key into the default key set, and taking
// it out again. (Reading keys and the key set's layout: crypto.cpp.)
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/crypto.h"
#include "platform/crypto_internal.h"
#include "platform/error_values.h"
#include "platform/files_io.h"
#include "platform/key_secret.h"
#include "platform/profile_checks.h"
#include "platform/profile_files.h"

namespace tallowmark::platform {

Outcome<> StorePrivateKey(const CertContext& cert, const EVP_PKEY& key) {
  auto* pkey = const_cast<EVP_PKEY*>(&key);
  if (cert.empty() || X509_check_private_key(cert.x509(), pkey) != 1) {
    return Failure{error::kInvalidArg};
  }
  const std::filesystem::path dir = KeySetDir();
  if (dir.empty() || !MakePrivateDirs(dir)) {
    return Failure{error::kBadKeyset};
  }
  if (Outcome<> safe = CheckProfilePath(dir / kKeySecretFile); !safe) return Failure{safe.error()};
  const std::optional<ui::SecretText> secret = LoadKeySecret(dir, true);
  if (!secret) {
    return Failure{error::kBadKeyset};
  }
  UniqueBio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PKCS8PrivateKey(
                  bio.get(), pkey, EVP_aes_256_cbc(), secret->view().data(),
                  static_cast<int>(secret->view().size()), nullptr, nullptr) != 1) {
    return Failure{error::kBadKeyset};
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  const std::span<const uint8_t> pem(reinterpret_cast<const uint8_t*>(data),
                                     static_cast<size_t>(length));
  // The key's file name is its certificate's key id, by which it is read
  // and removed.
  if (!WriteFileAtomic(dir / (EntryOf(cert)->key_id + ".key"), pem, WriteOptions{})) {
    // Lack of room is told as such; the rest stays a key set failure.
    const uint32_t reason = ErrorFromErrno(errno);
    return Failure{
        reason == error::kDiskFull || reason == error::kFileTooLarge ? reason : error::kBadKeyset};
  }
  return {};
}

bool RemovePrivateKey(const CertContext& cert) {
  const CertEntry* entry = EntryOf(cert);
  const std::filesystem::path dir = KeySetDir();
  if (entry == nullptr || dir.empty()) return false;
  return ::unlink((dir / (entry->key_id + ".key")).c_str()) == 0 || errno == ENOENT;
}

}  // namespace tallowmark::platform
