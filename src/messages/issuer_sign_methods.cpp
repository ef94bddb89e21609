// The issuer-bound signing methods: SignSourceByIssuer, SignSourceByIssuerDN,
// SignDataByIssuer, SignDataByIssuerDN.
#include "control/control.h"
#include "messages/message_cores.h"
#include "messages/message_pattern.h"

using tallowmark::certificates::CertDescription;

namespace tallowmark::messages {

namespace {

// SignByIssuer: the shared body once the input and issuer are known. With
// serial numbers the certificate must be of the issuer; without them the
// user chooses among every personal certificate (never in silent mode).
Bstr SignByIssuer(ControlState& state, std::string input, int32_t mode, const Bstr& serials,
                  std::string_view issuer_dn) {
  // With no serial text, silent mode raises instead of letting the user choose a certificate.
  const std::optional<std::string> serial_list = OptionalText(serials);
  if (!serial_list && state.silentMode != 0) Raise(code::kNoSourceData, kTextNoSource);

  const std::optional<std::string_view> serial_view =
      serial_list ? std::optional<std::string_view>(*serial_list) : std::nullopt;
  // The bound is computed from the input size before the input is freed below.
  const uint64_t bound = SignedSizeBound(static_cast<uint32_t>(input.size()));
  std::string reserved = ReserveOutput(bound, kTextSignFailed);
  CertDescription signer;
  // With serials, the issuer-bound core runs with the control's fallback flag. Without them,
  // SignMessageCore with no DN lets the user choose from all of MY, and issuer_dn plays no part.
  std::string text = OutputOf(
      serial_view ? SignByIssuerCore(state.ui, AsBytes(input), mode, serial_view, issuer_dn,
                                     state.fallbackToFullList, std::move(reserved), &signer)
                  : SignMessageCore(state.ui, AsBytes(input), mode, std::nullopt,
                                    std::string_view(), std::move(reserved), &signer),
      kTextSignFailed);
  // The input string is freed once the signature is written.
  std::string().swap(input);
  Bstr result = HandOut(std::move(text));
  // The signer's description is stored only after the output has been handed over.
  StoreItems(state.signCertItems, signer);
  return result;
}

// IssuerDnOrConfig: the issuer DN argument when usable, else the
// configuration issuer.
std::string IssuerDnOrConfig(const Bstr& issuer_dn) {
  // An issuer argument with no usable text falls back to kConfigIssuerDn.
  std::optional<std::string> given = OptionalText(issuer_dn);
  return given ? std::move(*given) : std::string(kConfigIssuerDn);
}

}  // namespace

}  // namespace tallowmark::messages

namespace tallowmark {

int32_t Control::SignSourceByIssuer(const Bstr& serials, Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, &out, {&state_.signCertItems, nullptr}, messages::SourceUse::kEmpty, [&] {
        // This makes an attached signature over the control's source, tied to the configuration
        // issuer.
        out = messages::SignByIssuer(state_, messages::TakeSource(state_),
                                     messages::kAttachedSignature, serials,
                                     messages::kConfigIssuerDn);
      });
}

int32_t Control::SignSourceByIssuerDN(const Bstr& serials, const Bstr& issuer_dn, Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, &out, {&state_.signCertItems, nullptr}, messages::SourceUse::kEmpty, [&] {
        // The source is taken first, then the issuer is resolved, and both go to the shared body.
        std::string input = messages::TakeSource(state_);
        const std::string issuer = messages::IssuerDnOrConfig(issuer_dn);
        out = messages::SignByIssuer(state_, std::move(input), messages::kAttachedSignature,
                                     serials, issuer);
      });
}

// The two data methods sign their argument, yet empty `source` as the
// source methods do.
int32_t Control::SignDataByIssuer(const Bstr& data, const Bstr& serials, Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, &out, {&state_.signCertItems, nullptr}, messages::SourceUse::kEmpty, [&] {
        // This is a detached signature: the message carries no copy of data.
        out = messages::SignByIssuer(state_, messages::RequireText(data),
                                     messages::kDetachedSignature, serials,
                                     messages::kConfigIssuerDn);
      });
}

int32_t Control::SignDataByIssuerDN(const Bstr& data, const Bstr& serials, const Bstr& issuer_dn,
                                    Bstr& out) {
  const platform::ScopedKeyUse keys = UseKeys();
  return messages::RunMessageMethod(
      state_, &out, {&state_.signCertItems, nullptr}, messages::SourceUse::kEmpty, [&] {
        // This is the same as SignSourceByIssuerDN, but it signs the data argument and the
        // signature is detached.
        std::string input = messages::RequireText(data);
        const std::string issuer = messages::IssuerDnOrConfig(issuer_dn);
        out = messages::SignByIssuer(state_, std::move(input), messages::kDetachedSignature,
                                     serials, issuer);
      });
}

}  // namespace tallowmark
