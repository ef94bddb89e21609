/*
 * Acquires a cryptographic provider and opens system certificate stores for the message cores,
 * keeping both in CoreResources together with any certificates found, until Release or the
 * object's end. The provider comes first, because OpenStores opens each store with provider(). The
 * file also holds the output bound, the size bound and the error mapping the cores share, and
 * HasCertificate, which looks a DN up in "MY".
 */
#include <limits>
#include <new>

#include "certificates/cert_finders.h"
#include "control/control.h"
#include "messages/message_cores.h"
#include "platform/error_values.h"
#include "text/byte_view.h"

using tallowmark::certificates::FindCertBySubjectDn;
using tallowmark::certificates::FindCertBySubjectName;

namespace tallowmark::messages {

// It first tries to create a new key set. Only when that fails because the set exists is the
// existing one opened. Any other failure returns 0 with no provider, and only a failed open
// returns kNoProvider.
int32_t AcquireProvider(std::string_view provider_name,
                        std::optional<platform::Provider>& out_provider) {
  out_provider.reset();
  platform::Outcome<platform::Provider> made =
      platform::Provider::Acquire(provider_name, platform::kProvRsaFull, platform::kCryptNewKeyset);
  if (made) {
    out_provider = std::move(made).value();
    return 0;
  }
  if (made.error() != platform::error::kKeysetExists) {
    // Any other failure: the operation goes on without a provider.
    return 0;
  }
  // The default key set exists and may hold the user's keys: open it as it
  // is. Stores and content encryption need nothing more.
  platform::Outcome<platform::Provider> opened =
      platform::Provider::OpenExisting(provider_name, platform::kProvRsaFull);
  if (!opened) return code::kNoProvider;
  out_provider = std::move(opened).value();
  return 0;
}

std::optional<platform::CertStore> OpenUserStore(const platform::Provider* provider,
                                                 std::u16string_view name) {
  platform::Outcome<platform::CertStore> store = platform::CertStore::OpenSystem(name, provider);
  if (!store) return std::nullopt;
  return std::move(store).value();
}

int32_t CoreResources::AcquireProvider(std::string_view provider_name) {
  return messages::AcquireProvider(provider_name, provider_);
}

int32_t CoreResources::Open(std::string_view provider_name,
                            std::initializer_list<std::u16string_view> names) {
  if (const int32_t c = AcquireProvider(provider_name); c != 0) return c;
  return OpenStores(names);
}

int32_t CoreResources::OpenStores(std::initializer_list<std::u16string_view> names) {
  for (std::u16string_view name : names) {
    std::optional<platform::CertStore> store = OpenUserStore(provider(), name);
    if (!store) return code::kStoreNotOpened;
    stores_.push_back(std::move(*store));
    // store_list_ takes the address of the store just added, so stores() can hand the cores
    // pointers in opening order.
    store_list_.push_back(&stores_.back());
  }
  return 0;
}

std::span<const platform::CertStore* const> CoreResources::Stores(std::size_t first,
                                                                  std::size_t count) const {
  const std::span<const platform::CertStore* const> all = stores();
  // Out-of-range requests are clamped: with 3 stores, first 1 and count 5 give stores 1 and 2, and
  // first 3 gives an empty span.
  if (first >= all.size()) return {};
  return all.subspan(first, std::min(count, all.size() - first));
}

const platform::CertContext& CoreResources::Keep(platform::CertContext cert) {
  certs_.push_back(std::move(cert));
  return certs_.back();
}

void CoreResources::Release() {
  // Kept certificates go first, then the pointer list, then the stores it points into, and the
  // provider last.
  certs_.clear();
  store_list_.clear();
  stores_.clear();
  provider_.reset();
}

uint32_t SignedSizeBound(uint32_t n) {
  // Example: n = 1000 gives q = 3000 / 3 = 1000, so the bound is 4000 + 62 + 1004 = 5066.
  const uint32_t q = (n + 2000u) / 3u;
  return 4u * q + q / 16u + 1004u;
}

int32_t CheckOutputBound(uint64_t bound) {
  // The caller allocates bound + 1 bytes.
  if (bound >= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return code::kOutOfMemory;
  return 0;
}

int32_t MapMessageError(uint32_t error_value, uint32_t missing_key_value, int32_t other_code) {
  // The caller names which platform value means a missing key. Values outside the mapping fall to
  // other_code.
  if (error_value == missing_key_value) return code::kNoPrivateKey;
  if (error_value == platform::error::kAsn1Error) return code::kBadEncoding;
  if (error_value == platform::error::kBadSignature) return code::kBadSignature;
  return other_code;
}

int32_t FindInPersonalStore(std::optional<std::string_view> dn) {
  try {
    CoreResources resources;
    if (const int32_t result = resources.Open(platform::kEnhancedProvider, {kStoreMy});
        result != 0) {
      return result;
    }
    // Without a DN, the store is only opened and the answer is 0.
    if (!dn) return 0;
    const std::span<const uint8_t> name = AsBytes(*dn);
    const platform::CertContext* found =
        &resources.Keep(FindCertBySubjectName(resources.stores(), name));
    // The DN match is tried only when the subject-name search finds nothing.
    if (found->empty()) found = &resources.Keep(FindCertBySubjectDn(resources.stores(), *dn));
    return found->empty() ? 0 : 1;
  } catch (const std::bad_alloc&) {
    // A failed allocation reads as not found.
    return 0;
  }
}

}  // namespace tallowmark::messages

namespace tallowmark {

int32_t Control::HasCertificate(const Bstr& dn, int32_t& found) {
  const platform::ScopedKeyUse keys = UseKeys();
  found = 0;
  // A null DN or a failed conversion leaves found at 0. The method returns 0 in every case.
  if (dn.IsNull()) return 0;
  const MbText text = WideToMb(dn);
  if (text.IsNull()) return 0;
  found = messages::FindInPersonalStore(text.View());
  return 0;
}

}  // namespace tallowmark
