// SignData and SignSource: signed messages of a text or of `source`.
#include "control/control.h"
#include "messages/message_cores.h"
#include "messages/message_pattern.h"

using tallowmark::certificates::CertDescription;

namespace tallowmark::messages {

namespace {

// SignWithDn: the shared body of the two methods once the input is known.
Bstr SignWithDn(ControlState& state, std::string input, int32_t mode, const Bstr& dn) {
  // When no usable DN comes back, silent mode raises at once; otherwise the core is called with no
  // DN.
  const std::optional<std::string> usable_dn = UsableDn(state, dn, kTextTooManyParts);
  if (!usable_dn && state.silentMode != 0) Raise(code::kNoSourceData, kTextNeedDefaultDn);

  const std::optional<std::string_view> dn_view =
      usable_dn ? std::optional<std::string_view>(*usable_dn) : std::nullopt;
  const std::string_view delimiter = state.dnDelimiter.View();
  // The bound comes from the input length cast to 32 bits, and the reservation is made before
  // signing so the core writes into it.
  const uint64_t bound = SignedSizeBound(static_cast<uint32_t>(input.size()));
  std::string reserved = ReserveOutput(bound, kTextSignFailed);
  CertDescription signer;
  std::string text = OutputOf(SignMessageCore(state.ui, AsBytes(input), mode, dn_view, delimiter,
                                              std::move(reserved), &signer),
                              kTextSignFailed);
  std::string().swap(input);  // the content is no longer needed: free it before the hand-out
  // The hand-out is made before the signer's description is stored, so the items are updated only
  // once the output exists.
  Bstr result = HandOut(std::move(text));
  StoreItems(state.signCertItems, signer);
  return result;
}

}  // namespace

}  // namespace tallowmark::messages

namespace tallowmark {

// Makes a detached signature over `data`, leaving the source untouched; SignWithDn does the rest,
// and only signCertItems is updated.
int32_t Control::SignData(const Bstr& data, const Bstr& dn, Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, &out, {&state_.signCertItems, nullptr}, messages::SourceUse::kLeave, [&] {
        out = messages::SignWithDn(state_, messages::RequireText(data),
                                   messages::kDetachedSignature, dn);
      });
}

// Takes the source, emptying it, and makes an attached signature that carries the content.
int32_t Control::SignSource(const Bstr& dn, Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, &out, {&state_.signCertItems, nullptr}, messages::SourceUse::kEmpty, [&] {
        out = messages::SignWithDn(state_, messages::TakeSource(state_),
                                   messages::kAttachedSignature, dn);
      });
}

}  // namespace tallowmark
