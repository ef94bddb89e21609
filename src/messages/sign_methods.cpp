// SignData and SignSource: signed messages of a text or of `source`.
#include "control/control.h"
#include "messages/message_cores.h"
#include "messages/message_pattern.h"

namespace tallowmark {

namespace {

// SignWithDn: the shared body of the two methods once the input is known.
Bstr SignWithDn(ControlState& state, std::string input, int32_t mode, const Bstr& dn) {
  const std::optional<std::string> usable_dn =
      messages::UsableDn(state, dn, messages::kTextTooManyParts);
  if (!usable_dn && state.silentMode != 0) Raise(code::kNoSourceData, messages::kTextNeedDefaultDn);

  const std::optional<std::string_view> dn_view =
      usable_dn ? std::optional<std::string_view>(*usable_dn) : std::nullopt;
  const std::string_view delimiter = state.dnDelimiter.View();
  const uint64_t bound = SignedSizeBound(static_cast<uint32_t>(input.size()));
  if (const int32_t c = CheckOutputBound(bound); c != 0) Raise(c, messages::kTextSignFailed);
  std::string reserved = messages::ReserveOutput(bound);
  CertDescription signer;
  std::string text =
      messages::OutputOf(SignMessageCore(state.ui, messages::AsBytes(input), mode, dn_view,
                                         delimiter, std::move(reserved), &signer),
                         messages::kTextSignFailed);
  std::string().swap(input);  // the content is no longer needed: free it before the hand-out
  Bstr result = messages::HandOut(std::move(text));
  messages::StoreItems(state.signCertItems, signer);
  return result;
}

}  // namespace

int32_t Control::SignData(const Bstr& data, const Bstr& dn, Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, &out, {&state_.signCertItems, nullptr}, messages::SourceUse::kLeave,
      [&] { out = SignWithDn(state_, messages::RequireText(data), kDetachedSignature, dn); });
}

int32_t Control::SignSource(const Bstr& dn, Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, &out, {&state_.signCertItems, nullptr}, messages::SourceUse::kEmpty,
      [&] { out = SignWithDn(state_, messages::TakeSource(state_), kAttachedSignature, dn); });
}

}  // namespace tallowmark
