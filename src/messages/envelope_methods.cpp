// EncryptSource and DecryptToResult.
#include "control/control.h"
#include "messages/message_cores.h"
#include "messages/message_pattern.h"

using tallowmark::certificates::CertDescription;

namespace tallowmark {

// ScopedKeyUse holds the key use until return. RunMessageMethod runs the body with out and the
// recipient items.
int32_t Control::EncryptSource(const Bstr& dn, Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, &out, {nullptr, &state_.cryptCertItems}, messages::SourceUse::kEmpty, [&] {
        std::string input = messages::TakeSource(state_);
        const std::optional<std::string> usable_dn =
            messages::UsableDn(state_, dn, messages::kTextTooManyParts);
        // Without a usable DN the chooser would be needed, and silent mode cannot show it, so the
        // missing-source code is raised.
        if (!usable_dn && state_.silentMode != 0) Raise(code::kNoSourceData, kTextNoSource);

        const std::optional<std::string_view> dn_view =
            usable_dn ? std::optional<std::string_view>(*usable_dn) : std::nullopt;
        const std::string_view delimiter = state_.dnDelimiter.View();
        // The bound is taken before the input is given up. For example, 1000 bytes give q = 3000 /
        // 3 = 1000, and 4000 + 62 + 1004 = 5066 bytes are reserved.
        const uint64_t bound = messages::SignedSizeBound(static_cast<uint32_t>(input.size()));
        std::string reserved = messages::ReserveOutput(bound, messages::kTextEncryptFailed);
        CertDescription recipient;
        // RunEnvelopeCore supplies the slot for the platform error. Passing true lets the core
        // release the input's pages while it encrypts, so input is only freed, never read, after
        // this call.
        std::string text =
            messages::OutputOf(messages::RunEnvelopeCore([&](uint32_t* platform_error) {
                                 // The input is dropped after the call: its memory goes back
                                 // as it is encrypted.
                                 return messages::EnvelopeMessageCore(
                                     state_.ui, messages::AsBytes(input), dn_view, delimiter,
                                     std::move(reserved), &recipient, true, platform_error);
                               }),
                               messages::kTextEncryptFailed);
        // This frees whatever capacity the input string still holds.
        std::string().swap(input);
        out = messages::HandOut(std::move(text));
        // The recipient's description is stored only after the text has been handed out.
        messages::StoreItems(state_.cryptCertItems, recipient);
      });
}

// The source is left as it is and there is no out argument: the opened content goes to
// state_.result.
int32_t Control::DecryptToResult(const Bstr& envelope) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, nullptr, {nullptr, &state_.cryptCertItems}, messages::SourceUse::kLeave, [&] {
        std::string text = messages::RequireMessageText(envelope);
        // The text length bounds the content, since decoding shrinks Base64 text.
        const uint64_t bound = text.size();
        std::string reserved = messages::ReserveOutput(bound, messages::kTextDecryptFailed);
        CertDescription exchange;
        // The core releases the text once it is decoded.
        std::string content =
            messages::OutputOf(messages::OpenEnvelopeCore(messages::AsBytes(text),
                                                          std::move(reserved), &exchange, &text),
                               messages::kTextDecryptFailed);
        // The content string is moved into the result buffer, then the exchange certificate's
        // description is stored.
        state_.result = ByteBuf(std::move(content));
        messages::StoreItems(state_.cryptCertItems, exchange);
      });
}

}  // namespace tallowmark
