/*
 * Implements the certificate-store test helpers. TempProfile makes a private temporary folder,
 * points TALLOWMARK_HOME at it, and restores the earlier value when destroyed. MakeCert builds
 * certificates from a CertOrder with one cached RSA key. AddToStore goes through the platform's
 * store, while WriteStoreFile writes the store file directly. WriteStoreFile then reopens the
 * store through the platform to confirm it.
 */
#include "support/cert_store_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/crypto.h"

namespace tallowmark::testing {

TempProfile::TempProfile() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tallowmark-cert-XXXXXX").string();
  // mkdtemp replaces the Xs in place. On failure ADD_FAILURE records the failure but construction
  // carries on.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary profile";
  }
  home_ = pattern;
  // The earlier value is kept so the destructor can put it back, or unset the variable if there
  // was none.
  if (const char* old = ::getenv("TALLOWMARK_HOME")) previous_ = old;
  ::setenv("TALLOWMARK_HOME", home_.c_str(), 1);
}

TempProfile::~TempProfile() {
  if (previous_) {
    ::setenv("TALLOWMARK_HOME", previous_->c_str(), 1);
  } else {
    ::unsetenv("TALLOWMARK_HOME");
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

std::filesystem::path TempProfile::StoreDir(std::string_view store) const {
  std::string lower(store);
  // The cast to unsigned char keeps tolower away from negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return home_ / "stores" / lower;
}

std::optional<testing::Issued> MakeCert(const CertOrder& order, const testing::Issued* issuer) {
  testing::CertSpec spec;
  spec.subject = testing::ParseNameSpec(order.subject);
  spec.serial = order.serial;
  spec.not_before = order.not_before;
  spec.not_after = order.not_after;
  // Only a self-signed certificate is made a CA.
  spec.is_ca = issuer == nullptr;
  // The same 2048-bit key is shared by every certificate, which avoids generating a key each time.
  testing::KeyPtr key = testing::CachedRsaKey(2048, 0);
  if (!key || spec.subject.empty()) {
    ADD_FAILURE() << "cannot prepare certificate " << order.subject;
    return std::nullopt;
  }
  std::optional<testing::Issued> made = testing::MakeCertificate(spec, key.get(), issuer);
  if (!made) ADD_FAILURE() << "cannot make certificate " << order.subject;
  return made;
}

bool AddToStore(std::u16string_view store, const X509* cert) {
  platform::Outcome<platform::CertStore> opened = platform::CertStore::OpenSystem(store, nullptr);
  if (!opened) return false;
  const testing::Bytes der = testing::CertDer(cert);
  return static_cast<bool>(opened->AddCertificate(der));
}

bool WriteStoreFile(const TempProfile& profile, std::string_view store,
                    std::span<const std::vector<uint8_t>> ders) {
  // The platform's store file: "TMSTORE1", then per certificate 'C', its
  // length in four big-endian octets, and its DER.
  std::string bytes = "TMSTORE1";
  for (const std::vector<uint8_t>& der : ders) {
    bytes.push_back('C');
    // Takes the low byte of each shift. For example, a length of 1200 gives 00 00 04 B0.
    for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>(der.size() >> shift));
    bytes.append(reinterpret_cast<const char*>(der.data()), der.size());
  }
  const std::filesystem::path dir = profile.StoreDir(store);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // Folders are set to owner-only (0700) so the profile checks, which refuse entries writable by
  // group or others, accept them. Errors here are ignored.
  std::filesystem::permissions(profile.home(), std::filesystem::perms::owner_all, error);
  std::filesystem::permissions(profile.home() / "stores", std::filesystem::perms::owner_all, error);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
  std::ofstream out(dir / "contents", std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The contents file gets 0600.
  std::filesystem::permissions(
      dir / "contents", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      error);
  // The stream state is checked after close, so a failed write or close both return false.
  if (!out) return false;
  platform::Outcome<platform::CertStore> opened =
      platform::CertStore::OpenSystem(std::u16string(store.begin(), store.end()), nullptr);
  // Reopening through the platform and comparing counts confirms that the platform parsed every
  // certificate written.
  return opened && opened->size() == ders.size();
}

}  // namespace tallowmark::testing
