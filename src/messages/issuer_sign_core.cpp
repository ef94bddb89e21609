// Signing with a certificate named by serial number and issuer.
#include <vector>

#include "certificates/cert_finders.h"
#include "messages/core_support.h"
#include "messages/message_cores.h"
#include "platform/error_values.h"

namespace tallowmark {

int32_t SignByIssuerCore(ui::UserInterface& ui, std::span<const uint8_t> data, int32_t mode,
                         std::optional<std::string_view> serial_list, std::string_view issuer_dn,
                         int32_t& fallback_to_full_list, CoreOutput out,
                         CertDescription* signer_description) {
  if (data.data() == nullptr || out.length == nullptr) return code::kNoSourceData;
  return messages::GuardCore(code::kSignFailed, [&]() -> int32_t {
    CoreResources resources;
    if (int32_t c = resources.AcquireProvider(platform::kEnhancedProvider); c != 0) return c;
    if (int32_t c = resources.OpenStores({kStoreMy}); c != 0) return c;

    platform::CertContext found;
    if (serial_list) {
      found = FindCertBySerialAndIssuer(ui, resources.stores(), *serial_list, issuer_dn,
                                        fallback_to_full_list);
    }
    if (found.empty() && fallback_to_full_list != 0) {
      found = ChooseCertFromStores(ui, resources.stores(), kCaptionChooseSigner);
    }
    const platform::CertContext& signer = resources.Keep(std::move(found));
    if (signer.empty()) return code::kNoCertificate;

    std::vector<uint8_t> message;
    if (const platform::Outcome<> signing =
            platform::SignMessage(message, signer, data, mode == kDetachedSignature);
        !signing) {
      return messages::MappedPlatformError(signing, platform::error::kNoKeyProperty,
                                           code::kSignFailed);
    }
    if (int32_t c = messages::EncodeMessageToOutput(message, out); c != 0) return c;
    std::vector<uint8_t>().swap(message);
    messages::DescribeInto(signer, signer_description);
    return 0;
  });
}

}  // namespace tallowmark
