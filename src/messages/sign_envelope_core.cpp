// Signing with enveloping, and opening with verification.
#include <vector>

#include "certificates/cert_finders.h"
#include "messages/core_support.h"
#include "messages/message_cores.h"
#include "platform/error_values.h"
#include "platform/key_use.h"

using tallowmark::certificates::CertDescription;
using tallowmark::certificates::ChooseCertFromStores;
using tallowmark::certificates::FindCertBySubjectParts;
using tallowmark::certificates::kCaptionChooseRecipient;
using tallowmark::certificates::kCaptionChooseSigner;
using tallowmark::certificates::StoreList;

namespace tallowmark::messages {

CoreResult SignAndEnvelopeCore(ui::UserInterface& ui, std::span<const uint8_t> data,
                               std::optional<std::string_view> sign_dn,
                               std::optional<std::string_view> crypt_dn, std::string_view delimiter,
                               std::string reserved, CertDescription* signer_description,
                               CertDescription* recipient_description,
                               uint32_t* out_platform_error) {
  // Only a null pointer counts as no data; an empty span with a non-null pointer goes on to be
  // signed.
  if (data.data() == nullptr) return CoreFailure{code::kNoSourceData};
  return GuardCore(code::kEnvelopeFailed, [&]() -> CoreResult {
    CoreResources resources;
    if (const int32_t c = resources.Open(platform::kBaseProvider,
                                         {kStoreCa, kStoreRoot, kStoreAddressBook, kStoreMy});
        c != 0) {
      return CoreFailure{c};
    }
    // The first three opened stores (CA, Root, AddressBook) serve the recipient and the fourth
    // (My) the signer, taken by position in the list opened above.
    const StoreList recipient_stores = resources.Stores(0, 3);
    const StoreList signer_stores = resources.Stores(3, 1);

    // The signer is chosen first, so a cancelled signer dialog spares the
    // user the recipient's.
    const platform::CertContext& signer =
        resources.Keep(sign_dn ? FindCertBySubjectParts(ui, signer_stores, *sign_dn, delimiter)
                               : ChooseCertFromStores(ui, signer_stores, kCaptionChooseSigner));
    // An empty context, from a cancelled dialog or a subject that matched nothing, ends the call
    // before anything is signed or enveloped.
    if (signer.empty()) return CoreFailure{code::kNoCertificate};
    const platform::CertContext& recipient = resources.Keep(
        crypt_dn ? FindCertBySubjectParts(ui, recipient_stores, *crypt_dn, delimiter)
                 : ChooseCertFromStores(ui, recipient_stores, kCaptionChooseRecipient));
    if (recipient.empty()) return CoreFailure{code::kNoCertificate};
    // Asked before the signing key is used: a refused envelope uses no key.
    if (!platform::AllowEnvelope(recipient, data)) return CoreFailure{code::kEnvelopeFailed};

    std::vector<uint8_t> message;
    if (const platform::Outcome<> made =
            platform::SignAndEncryptMessage(message, signer, recipient, data);
        !made) {
      // The raw platform code goes to the caller before it is mapped, so the caller can see both
      // the raw and the mapped failure.
      if (out_platform_error != nullptr) *out_platform_error = made.error();
      return CoreFailure{
          MappedPlatformError(made, platform::error::kNoKeyProperty, code::kEnvelopeFailed)};
    }
    // A failed encoding is returned as it is, and both descriptions are left untouched.
    CoreResult text = EncodeMessageText(message, std::move(reserved));
    if (!text) return text;
    // Swapping with an empty vector releases the binary message's storage at once rather than at
    // the end of the scope.
    std::vector<uint8_t>().swap(message);
    DescribeInto(signer, signer_description);
    DescribeInto(recipient, recipient_description);
    return text;
  });
}

// Decodes the text to a binary message, decrypts and verifies it against the My store, checks the
// signer certificate, asks AllowRelease, and only then copies the content into `reserved` and
// fills both descriptions.
CoreResult OpenAndVerifyCore(std::span<const uint8_t> text, std::string reserved,
                             CertDescription* signer_description,
                             CertDescription* exchange_description) {
  if (text.data() == nullptr) return CoreFailure{code::kNoSourceData};
  return GuardCore(code::kOpenFailed, [&]() -> CoreResult {
    std::vector<uint8_t> message;
    if (int32_t c = DecodeMessageText(text, message); c != 0) return CoreFailure{c};

    CoreResources resources;
    if (const int32_t c = resources.Open(platform::kBaseProvider, {kStoreMy}); c != 0) {
      return CoreFailure{c};
    }

    std::vector<uint8_t> content;
    platform::CertContext exchange_cert;
    platform::CertContext signer_cert;
    const platform::Outcome<> opened = platform::DecryptAndVerifyMessage(
        content, exchange_cert, signer_cert, *resources.stores().front(), message);
    // Both certificates are kept by the resources before the outcome is tested, so they are held
    // on the failure path as well.
    const platform::CertContext& exchange = resources.Keep(std::move(exchange_cert));
    const platform::CertContext& signer = resources.Keep(std::move(signer_cert));
    if (!opened) {
      return CoreFailure{
          MappedPlatformError(opened, platform::error::kNoDecryptCert, code::kOpenFailed)};
    }
    std::vector<uint8_t>().swap(message);
    // A message that opened without a signer certificate still fails, with its own code.
    if (signer.empty()) return CoreFailure{code::kNoSignerCertificate};
    if (int32_t c = CheckSignerCertificate(signer, kAllSignerChecks); c != 0) {
      return CoreFailure{c};
    }
    // A refused release returns the failure code that DropContent(content) gives, so the decrypted
    // bytes never reach the output.
    if (!platform::AllowRelease(exchange, content)) {
      return CoreFailure{DropContent(content)};
    }
    CoreResult opened_content = ContentOutput(content, std::move(reserved));
    DescribeInto(signer, signer_description);
    DescribeInto(exchange, exchange_description);
    return opened_content;
  });
}

}  // namespace tallowmark::messages
