// Enveloping for one recipient and opening with the user's own key.
#include <vector>

#include "certificates/cert_finders.h"
#include "messages/core_support.h"
#include "messages/message_cores.h"
#include "platform/error_values.h"
#include "platform/key_use.h"
#include "platform/message_release.h"

namespace tallowmark {

int32_t EnvelopeMessageCore(ui::UserInterface& ui, std::span<const uint8_t> data,
                            std::optional<std::string_view> dn, std::string_view delimiter,
                            CoreOutput out, CertDescription* recipient_description,
                            bool data_given_up, uint32_t* out_platform_error) {
  if (data.data() == nullptr || out.length == nullptr) return code::kNoSourceData;
  return messages::GuardCore(code::kEnvelopeFailed, [&]() -> int32_t {
    CoreResources resources;
    if (int32_t c = resources.AcquireProvider(platform::kBaseProvider); c != 0) return c;
    if (int32_t c = resources.OpenStores({kStoreCa, kStoreRoot, kStoreAddressBook}); c != 0)
      return c;

    const platform::CertContext& recipient =
        resources.Keep(dn ? FindCertBySubjectParts(ui, resources.stores(), *dn, delimiter)
                          : ChooseCertFromStores(ui, resources.stores(), kCaptionChooseRecipient));
    if (recipient.empty()) return code::kNoCertificate;
    // A page's host shows the user the recipient and the whole content.
    if (!platform::AllowEnvelope(recipient, data)) return code::kEnvelopeFailed;

    std::vector<uint8_t> message;
    const platform::Outcome<> encrypted =
        data_given_up ? platform::EncryptMessageReleasing(message, recipient, data)
                      : platform::EncryptMessage(message, recipient, data);
    if (!encrypted) {
      if (out_platform_error != nullptr) *out_platform_error = encrypted.error();
      return messages::MappedPlatformError(encrypted, platform::error::kNoKeyProperty,
                                           code::kEnvelopeFailed);
    }
    if (int32_t c = messages::EncodeMessageToOutput(message, out, true); c != 0) return c;
    std::vector<uint8_t>().swap(message);
    messages::DescribeInto(recipient, recipient_description);
    return 0;
  });
}

int32_t OpenEnvelopeCore(std::span<const uint8_t> text, CoreOutput out,
                         CertDescription* exchange_description, std::string* text_owner) {
  if (text.data() == nullptr || out.length == nullptr) return code::kNoSourceData;
  return messages::GuardCore(code::kOpenFailed, [&]() -> int32_t {
    std::vector<uint8_t> message;
    if (int32_t c = messages::DecodeMessageText(text, message); c != 0) return c;
    if (text_owner != nullptr) std::string().swap(*text_owner);

    CoreResources resources;
    if (int32_t c = resources.AcquireProvider(platform::kBaseProvider); c != 0) return c;
    if (int32_t c = resources.OpenStores({kStoreMy}); c != 0) return c;

    std::vector<uint8_t> content;
    platform::CertContext exchange_cert;
    const platform::Outcome<> opened = platform::DecryptMessageReleasing(
        content, exchange_cert, *resources.stores().front(), message);
    const platform::CertContext& exchange = resources.Keep(std::move(exchange_cert));
    if (!opened) {
      return messages::MappedPlatformError(opened, platform::error::kNoDecryptCert,
                                           code::kOpenFailed);
    }
    std::vector<uint8_t>().swap(message);
    if (!platform::AllowRelease(exchange, content)) return messages::DropContent(content);
    if (!messages::WriteContentToOutput(content, out)) return code::kOpenFailed;
    messages::DescribeInto(exchange, exchange_description);
    return 0;
  });
}

}  // namespace tallowmark
