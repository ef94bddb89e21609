// The signing core: PKCS #7 signed data with the user's key from "MY".
#include <vector>

#include "certificates/cert_finders.h"
#include "messages/core_support.h"
#include "messages/message_cores.h"
#include "platform/error_values.h"

using tallowmark::certificates::CertDescription;
using tallowmark::certificates::ChooseCertFromStores;
using tallowmark::certificates::FindCertBySubjectParts;
using tallowmark::certificates::kCaptionChooseSigner;

namespace tallowmark::messages {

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

CoreResult SignMessageCore(ui::UserInterface& ui, std::span<const uint8_t> data, int32_t mode,
                           std::optional<std::string_view> dn, std::string_view delimiter,
                           std::string reserved, CertDescription* signer_description) {
  if (data.data() == nullptr) return CoreFailure{code::kNoSourceData};
  return GuardCore(code::kSignFailed, [&]() -> CoreResult {
    CoreResources resources;
    if (const int32_t c = resources.Open(platform::kEnhancedProvider, {kStoreMy}); c != 0) {
      return CoreFailure{c};
    }

    const platform::CertContext& signer =
        resources.Keep(dn ? FindCertBySubjectParts(ui, resources.stores(), *dn, delimiter)
                          : ChooseCertFromStores(ui, resources.stores(), kCaptionChooseSigner));
    if (signer.empty()) return CoreFailure{code::kNoCertificate};

    std::vector<uint8_t> message;
    if (const platform::Outcome<> signing =
            platform::SignMessage(message, signer, data, mode == kDetachedSignature);
        !signing) {
      return CoreFailure{SigningFailure(signing)};
    }
    CoreResult text = EncodeMessageText(message, std::move(reserved), true);
    if (!text) return text;
    std::vector<uint8_t>().swap(message);
    DescribeInto(signer, signer_description);
    return text;
  });
}

}  // namespace tallowmark::messages
