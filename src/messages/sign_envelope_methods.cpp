// SignEncryptSource and DecryptVerifyToResult.
#include "control/control.h"
#include "messages/message_cores.h"
#include "messages/message_pattern.h"

using tallowmark::certificates::CertDescription;

namespace tallowmark::messages {

namespace {

// Views the held string, or gives nullopt when there is none; the view lives only as long as the
// optional it points into, here the DN locals of the calling lambda.
std::optional<std::string_view> ViewOf(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

}  // namespace tallowmark::messages

namespace tallowmark {

// Empties the source and signs and envelopes it for a signer and a recipient, each given by DN or
// chosen. The text goes to `out` and the two descriptions go to the certificate item lists.
int32_t Control::SignEncryptSource(const Bstr& sign_dn, const Bstr& crypt_dn, Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, &out, {&state_.signCertItems, &state_.cryptCertItems}, messages::SourceUse::kEmpty,
      [&] {
        std::string input = messages::TakeSource(state_);
        const std::optional<std::string> signer_dn =
            messages::UsableDn(state_, sign_dn, messages::kTextTooManySignParts);
        const std::optional<std::string> recipient_dn =
            messages::UsableDn(state_, crypt_dn, messages::kTextTooManyCryptParts);
        // In silent mode both DNs must be usable; if either is missing, the call raises before any
        // store is opened.
        if (state_.silentMode != 0 && (!recipient_dn || !signer_dn)) {
          Raise(code::kNoSourceData, kTextNoSource);
        }

        const std::string_view delimiter = state_.dnDelimiter.View();
        // The input length is cast to 32 bits before the bound is computed, and output space is
        // reserved from that bound before the core runs.
        const uint64_t bound = messages::SignedSizeBound(static_cast<uint32_t>(input.size()));
        std::string reserved = messages::ReserveOutput(bound, messages::kTextEncryptFailed);
        CertDescription signer;
        CertDescription recipient;
        std::string text = messages::OutputOf(
            messages::RunEnvelopeCore([&](uint32_t* platform_error) {
              return messages::SignAndEnvelopeCore(
                  state_.ui, messages::AsBytes(input), messages::ViewOf(signer_dn),
                  messages::ViewOf(recipient_dn), delimiter, std::move(reserved), &signer,
                  &recipient, platform_error);
            }),
            messages::kTextEncryptFailed);
        // The plain source is freed before the text is handed out.
        std::string().swap(input);
        out = messages::HandOut(std::move(text));
        messages::StoreItems(state_.signCertItems, signer);
        messages::StoreItems(state_.cryptCertItems, recipient);
      });
}

// Decrypts and verifies a message text into `state_.result`, leaving the source as it is. The
// output reservation is sized by the text's own length.
int32_t Control::DecryptVerifyToResult(const Bstr& message) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, nullptr, {&state_.signCertItems, &state_.cryptCertItems}, messages::SourceUse::kLeave,
      [&] {
        const std::string text = messages::RequireMessageText(message);
        const uint64_t bound = text.size();
        std::string reserved = messages::ReserveOutput(bound, messages::kTextDecryptFailed);
        CertDescription signer;
        CertDescription exchange;
        std::string content =
            messages::OutputOf(messages::OpenAndVerifyCore(messages::AsBytes(text),
                                                           std::move(reserved), &signer, &exchange),
                               messages::kTextDecryptFailed);
        state_.result = ByteBuf(std::move(content));
        messages::StoreItems(state_.signCertItems, signer);
        messages::StoreItems(state_.cryptCertItems, exchange);
      });
}

}  // namespace tallowmark
