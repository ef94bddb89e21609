// VerifyData and VerifyToResult.
#include "control/control.h"
#include "messages/message_cores.h"
#include "messages/message_pattern.h"

using tallowmark::certificates::CertDescription;

namespace tallowmark {

int32_t Control::VerifyData(const Bstr& signature, const Bstr& data) {
  return messages::RunMessageMethod(
      state_, nullptr, {&state_.signCertItems, nullptr}, messages::SourceUse::kLeave, [&] {
        // The data ends at its first zero for the comparison; what follows
        // would be shown by the caller beside a success it never had. Asked
        // before the data is read: reading uses a host's argument up.
        const bool zero_before_end = messages::HoldsZeroBeforeEnd(data);
        std::string content = messages::RequireText(data);
        const std::string text = messages::RequireMessageText(signature);
        if (zero_before_end) Raise(code::kBadSignature, messages::kTextVerifyFailed);
        // One production call: the data is the detached content, and for an
        // attached message the content the signature covers must equal it.
        int32_t length = static_cast<int32_t>(content.size());
        CertDescription signer;
        const int32_t c = VerifyMessageCore(
            messages::AsBytes(text),
            CoreOutput{reinterpret_cast<uint8_t*>(content.data()), content.size(), &length},
            AttachedContent::kMustMatch, &signer);
        if (c != 0) Raise(c, messages::kTextVerifyFailed);
        messages::StoreItems(state_.signCertItems, signer);
      });
}

int32_t Control::VerifyToResult(const Bstr& signature) {
  return messages::RunMessageMethod(
      state_, nullptr, {&state_.signCertItems, nullptr}, messages::SourceUse::kLeave, [&] {
        std::string text = messages::RequireMessageText(signature);
        // The output bound is the text's length; one that cannot be had
        // fails before any work.
        const std::size_t bound = text.size();
        if (const int32_t c = CheckOutputBound(bound); c != 0) {
          Raise(c, messages::kTextVerifyFailed);
        }
        // The buffer stands for bound + 1 zero bytes but grows only as far
        // as it is used: to the content of an attached message, or, for the
        // detached attempt, to the bound's zero bytes. A detached signature
        // is thus checked against that many zero bytes and fails, so only
        // attached messages give a result.
        std::string buffer(1, '\0');
        auto length = static_cast<int32_t>(bound);
        CertDescription signer;
        const int32_t c = VerifyMessageCore(
            messages::AsBytes(text),
            CoreOutput{reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), &length, &buffer},
            AttachedContent::kCopyOut, &signer, &text);
        if (c != 0) Raise(c, messages::kTextVerifyFailed);
        std::string().swap(text);
        buffer.resize(static_cast<std::size_t>(length));
        state_.result = ByteBuf(std::move(buffer));
        messages::StoreItems(state_.signCertItems, signer);
      });
}

}  // namespace tallowmark
