// EncryptSource and DecryptToResult.
#include "control/control.h"
#include "messages/message_cores.h"
#include "messages/message_pattern.h"

namespace tallowmark {

int32_t Control::EncryptSource(const Bstr& dn, Bstr& out) {
  return messages::RunMessageMethod(
      state_, &out, {nullptr, &state_.cryptCertItems}, messages::SourceUse::kEmpty, [&] {
        std::string input = messages::TakeSource(state_);
        const std::optional<std::string> usable_dn =
            messages::UsableDn(state_, dn, messages::kTextTooManyParts);
        if (!usable_dn && state_.silentMode != 0) Raise(code::kNoSourceData, kTextNoSource);

        const std::optional<std::string_view> dn_view =
            usable_dn ? std::optional<std::string_view>(*usable_dn) : std::nullopt;
        const std::string_view delimiter = state_.dnDelimiter.View();
        CertDescription recipient;
        const std::string text = messages::Produce(
            [&](CoreOutput output) {
              return EnvelopeMessageCore(state_.ui, messages::AsBytes(input), dn_view,
                                         delimiter, output,
                                         output.IsSizeQuery() ? nullptr : &recipient);
            },
            messages::kTextEncryptFailed);
        std::string().swap(input);
        out = messages::HandOut(text);
        messages::StoreItems(state_.cryptCertItems, recipient);
      });
}

int32_t Control::DecryptToResult(const Bstr& envelope) {
  return messages::RunMessageMethod(
      state_, nullptr, {nullptr, &state_.cryptCertItems}, messages::SourceUse::kLeave, [&] {
        const std::string text = messages::RequireText(envelope);
        CertDescription exchange;
        std::string content = messages::Produce(
            [&](CoreOutput output) {
              return OpenEnvelopeCore(messages::AsBytes(text), output,
                                      output.IsSizeQuery() ? nullptr : &exchange);
            },
            messages::kTextDecryptFailed);
        state_.result = ByteBuf(std::move(content));
        messages::StoreItems(state_.cryptCertItems, exchange);
      });
}

}  // namespace tallowmark
