// Test profiles with certificate stores: a temporary TALLOWMARK_HOME, and
// certificates made to order and put into its stores.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/test_pki.h"

namespace tallowmark::testing {

// TempProfile points TALLOWMARK_HOME at a fresh private folder for its
// lifetime and removes the folder afterwards.
class TempProfile {
 public:
  TempProfile();
  ~TempProfile();
  TempProfile(const TempProfile&) = delete;
  TempProfile& operator=(const TempProfile&) = delete;

  const std::filesystem::path& home() const { return home_; }
  // StoreDir: the folder of a store (lower-case name), as the platform lays
  // it out.
  std::filesystem::path StoreDir(std::string_view store) const;

 private:
  std::filesystem::path home_;
  std::optional<std::string> previous_;
};

// CertOrder: what a test asks of a certificate. The subject is an X.500 name
// text ("C=CN, O=Org, CN=张三"); values outside PrintableString become
// UTF8String. The serial is big-endian.
struct CertOrder {
  std::string subject;
  std::vector<uint8_t> serial = {0x01};
  std::time_t not_before = 0;  // 0: an hour ago
  std::time_t not_after = 0;   // 0: ten years on
};

// MakeCert makes a certificate signed by `issuer`, or self-signed when it is
// null, with a shared cached test key. Fails the current test and returns
// nullopt on failure.
std::optional<testing::Issued> MakeCert(const CertOrder& order, const testing::Issued* issuer);

// AddToStore adds a certificate to a user store through the platform.
[[nodiscard]] bool AddToStore(std::u16string_view store, const X509* cert);

// WriteStoreFile writes the whole store at once (certificates in order),
// for stores too large to fill one certificate at a time.
[[nodiscard]] bool WriteStoreFile(const TempProfile& profile, std::string_view store,
                                  std::span<const std::vector<uint8_t>> ders);

}  // namespace tallowmark::testing
