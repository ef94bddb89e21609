// Enveloping for one recipient and opening with the user's own key.
#include <vector>

#include "certificates/cert_finders.h"
#include "messages/core_support.h"
#include "messages/message_cores.h"
#include "platform/error_values.h"
#include "platform/key_use.h"
#include "platform/message_release.h"

using tallowmark::certificates::CertDescription;
using tallowmark::certificates::ChooseCertFromStores;
using tallowmark::certificates::FindCertBySubjectParts;
using tallowmark::certificates::kCaptionChooseRecipient;

namespace tallowmark::messages {

CoreResult EnvelopeMessageCore(ui::UserInterface& ui, std::span<const uint8_t> data,
                               std::optional<std::string_view> dn, std::string_view delimiter,
                               std::string reserved, CertDescription* recipient_description,
                               bool data_given_up, uint32_t* out_platform_error) {
  // Only a null data() counts as missing input and returns before anything is acquired; an empty
  // span with a non-null pointer goes on and is enveloped.
  if (data.data() == nullptr) return CoreFailure{code::kNoSourceData};
  // From here the body runs under GuardCore, so bad_alloc becomes kOutOfMemory and any other
  // exception kEnvelopeFailed. Resources is destroyed as the lambda returns, which releases the
  // kept certificate, the stores and the provider on every path.
  return GuardCore(code::kEnvelopeFailed, [&]() -> CoreResult {
    CoreResources resources;
    // The stores open in this order, so a DN search or the chooser sees CA first. A provider
    // failure, or the first store that will not open, ends the core with that code.
    if (const int32_t c =
            resources.Open(platform::kBaseProvider, {kStoreCa, kStoreRoot, kStoreAddressBook});
        c != 0) {
      return CoreFailure{c};
    }

    // With a DN the recipient is searched by subject parts split at delimiter; otherwise the user
    // chooses from all three stores. Keep holds the result even when it is empty, so the reference
    // stays valid for the rest of the lambda.
    const platform::CertContext& recipient =
        resources.Keep(dn ? FindCertBySubjectParts(ui, resources.stores(), *dn, delimiter)
                          : ChooseCertFromStores(ui, resources.stores(), kCaptionChooseRecipient));
    if (recipient.empty()) return CoreFailure{code::kNoCertificate};
    // A page's host shows the user the recipient and the whole content.
    if (!platform::AllowEnvelope(recipient, data)) return CoreFailure{code::kEnvelopeFailed};

    std::vector<uint8_t> message;
    // With data_given_up the releasing variant gives back the input's memory as it is encrypted,
    // so a caller passing true must not use data afterwards.
    const platform::Outcome<> encrypted =
        data_given_up ? platform::EncryptMessageReleasing(message, recipient, data)
                      : platform::EncryptMessage(message, recipient, data);
    if (!encrypted) {
      // Only a failure of the encryption itself reports the raw platform value. Earlier failures
      // leave *out_platform_error as it was.
      if (out_platform_error != nullptr) *out_platform_error = encrypted.error();
      return CoreFailure{
          MappedPlatformError(encrypted, platform::error::kNoKeyProperty, code::kEnvelopeFailed)};
    }
    // The encrypted message is dropped after this, so encoding with release true gives back each
    // encoded piece's pages as the text grows.
    CoreResult text = EncodeMessageText(message, std::move(reserved), true);
    if (!text) return text;
    // Swapping with an empty vector frees the message's capacity at once, before the description
    // is built.
    std::vector<uint8_t>().swap(message);
    DescribeInto(recipient, recipient_description);
    return text;
  });
}

CoreResult OpenEnvelopeCore(std::span<const uint8_t> text, std::string reserved,
                            CertDescription* exchange_description, std::string* text_owner) {
  if (text.data() == nullptr) return CoreFailure{code::kNoSourceData};
  return GuardCore(code::kOpenFailed, [&]() -> CoreResult {
    std::vector<uint8_t> message;
    if (int32_t c = DecodeMessageText(text, message); c != 0) return CoreFailure{c};
    // Once decoded, the caller's text is freed by swapping its owner with an empty string. After
    // this the span text views freed memory and must not be read again.
    if (text_owner != nullptr) std::string().swap(*text_owner);

    CoreResources resources;
    // Opening searches only the personal store, whose keys can decrypt.
    if (const int32_t c = resources.Open(platform::kBaseProvider, {kStoreMy}); c != 0) {
      return CoreFailure{c};
    }

    std::vector<uint8_t> content;
    platform::CertContext exchange_cert;
    // front() is the MY store just opened. The exchange certificate is kept even when opening
    // fails, so the clean-up releases whatever the platform filled in.
    const platform::Outcome<> opened = platform::DecryptMessageReleasing(
        content, exchange_cert, *resources.stores().front(), message);
    const platform::CertContext& exchange = resources.Keep(std::move(exchange_cert));
    if (!opened) {
      return CoreFailure{
          MappedPlatformError(opened, platform::error::kNoDecryptCert, code::kOpenFailed)};
    }
    // The encrypted message is freed before the release check and the copy into the output.
    std::vector<uint8_t>().swap(message);
    // If release is refused, the content is wiped and freed, and the core fails with kOpenFailed.
    if (!platform::AllowRelease(exchange, content)) {
      return CoreFailure{DropContent(content)};
    }
    CoreResult opened_content = ContentOutput(content, std::move(reserved));
    DescribeInto(exchange, exchange_description);
    return opened_content;
  });
}

}  // namespace tallowmark::messages
