// The signing core: PKCS #7 signed data with the user's key from "MY".
#include <vector>

#include "certificates/cert_finders.h"
#include "messages/core_support.h"
#include "messages/message_cores.h"
#include "platform/error_values.h"

namespace tallowmark {

namespace {

// A signing failure outside the mapping is handed on as the platform's own
// value. A platform that failed without leaving one must still not read as
// success, so 0 becomes the plain signing failure.
int32_t SigningFailure(const platform::Outcome<>& failed) {
  const int32_t mapped = MapMessageError(failed.error(), platform::error::kNoKeyProperty,
                                         static_cast<int32_t>(failed.error()));
  return mapped == 0 ? code::kSignFailed : mapped;
}

}  // namespace

int32_t SignMessageCore(ui::UserInterface& ui, std::span<const uint8_t> data, int32_t mode,
                        std::optional<std::string_view> dn, std::string_view delimiter,
                        CoreOutput out, CertDescription* signer_description) {
  if (data.data() == nullptr || out.length == nullptr) return code::kNoSourceData;
  return messages::GuardCore(code::kSignFailed, [&]() -> int32_t {
    CoreResources resources;
    if (int32_t c = resources.AcquireProvider(platform::kEnhancedProvider); c != 0) return c;
    if (int32_t c = resources.OpenStores({kStoreMy}); c != 0) return c;

    const platform::CertContext& signer =
        resources.Keep(dn ? FindCertBySubjectParts(ui, resources.stores(), *dn, delimiter)
                          : ChooseCertFromStores(ui, resources.stores(), kCaptionChooseSigner));
    if (signer.empty()) return code::kNoCertificate;

    std::vector<uint8_t> message;
    if (const platform::Outcome<> signing =
            platform::SignMessage(message, signer, data, mode == kDetachedSignature);
        !signing) {
      return SigningFailure(signing);
    }
    if (int32_t c = messages::EncodeMessageToOutput(message, out, true); c != 0) return c;
    std::vector<uint8_t>().swap(message);
    messages::DescribeInto(signer, signer_description);
    return 0;
  });
}

}  // namespace tallowmark
