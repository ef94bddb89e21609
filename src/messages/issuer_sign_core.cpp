// Signing with a certificate named by serial number and issuer.
#include <vector>

#include "certificates/cert_finders.h"
#include "messages/core_support.h"
#include "messages/message_cores.h"
#include "platform/error_values.h"

using tallowmark::certificates::CertDescription;
using tallowmark::certificates::ChooseCertFromStores;
using tallowmark::certificates::FindCertBySerialAndIssuer;
using tallowmark::certificates::kCaptionChooseSigner;

namespace tallowmark::messages {

CoreResult SignByIssuerCore(ui::UserInterface& ui, std::span<const uint8_t> data, int32_t mode,
                            std::optional<std::string_view> serial_list, std::string_view issuer_dn,
                            int32_t& fallback_to_full_list, std::string reserved,
                            CertDescription* signer_description) {
  if (data.data() == nullptr) return CoreFailure{code::kNoSourceData};
  return GuardCore(code::kSignFailed, [&]() -> CoreResult {
    CoreResources resources;
    // Issuer-bound signing uses the Enhanced provider and searches only MY.
    if (const int32_t c = resources.Open(platform::kEnhancedProvider, {kStoreMy}); c != 0) {
      return CoreFailure{c};
    }

    platform::CertContext found;
    // Without a serial list the search is skipped and found stays empty, so only the full-list
    // chooser can supply a signer.
    if (serial_list) {
      // The flag is passed by reference, and the check below reads its value after the search.
      found = FindCertBySerialAndIssuer(ui, resources.stores(), *serial_list, issuer_dn,
                                        fallback_to_full_list);
    }
    // The chooser opens only when nothing matched and the flag is nonzero; otherwise an empty
    // signer ends the core with kNoCertificate.
    if (found.empty() && fallback_to_full_list != 0) {
      found = ChooseCertFromStores(ui, resources.stores(), kCaptionChooseSigner);
    }
    const platform::CertContext& signer = resources.Keep(std::move(found));
    if (signer.empty()) return CoreFailure{code::kNoCertificate};

    std::vector<uint8_t> message;
    // The signature is detached only for mode kDetachedSignature; any other mode attaches the
    // content.
    if (const platform::Outcome<> signing =
            platform::SignMessage(message, signer, data, mode == kDetachedSignature);
        !signing) {
      return CoreFailure{
          MappedPlatformError(signing, platform::error::kNoKeyProperty, code::kSignFailed)};
    }
    // Encoding runs without release because data stays the caller's.
    CoreResult text = EncodeMessageText(message, std::move(reserved));
    if (!text) return text;
    std::vector<uint8_t>().swap(message);
    DescribeInto(signer, signer_description);
    return text;
  });
}

}  // namespace tallowmark::messages
