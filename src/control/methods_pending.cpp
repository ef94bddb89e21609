// Methods whose subsystem is still being built. Each line goes away when
// the file named beside it defines the method; a method defined twice
// fails the link, so none can be forgotten here.
#include "control/control.h"
#include "control/method_frame.h"

namespace tallowmark {
namespace {
int32_t NotBuiltYet(ControlState& state) {
  state.errorText = Bstr::FromUtf8("not built yet");
  return 1;
}
}  // namespace

int32_t Control::ConfirmSignForm() { return NotBuiltYet(state_); }  // certificates/confirmed_signing.cpp
int32_t Control::ConfirmSignText() { return NotBuiltYet(state_); }  // certificates/confirmed_signing.cpp
int32_t Control::VerifyStoredSignature() { return NotBuiltYet(state_); }  // messages/older_verification.cpp
int32_t Control::VerifyAttachedSignature(const Bstr&, int32_t) { return NotBuiltYet(state_); }  // messages/older_verification.cpp
int32_t Control::HashText(const Bstr&) { return NotBuiltYet(state_); }  // messages/hash_methods.cpp
int32_t Control::VerifyStoredDetached() { return NotBuiltYet(state_); }  // messages/older_verification.cpp
int32_t Control::HashData(const Bstr&, Bstr&) { return NotBuiltYet(state_); }  // messages/hash_methods.cpp
int32_t Control::SignData(const Bstr&, const Bstr&, Bstr&) { return NotBuiltYet(state_); }  // messages/sign_methods.cpp
int32_t Control::VerifyData(const Bstr&, const Bstr&) { return NotBuiltYet(state_); }  // messages/verify_methods.cpp
int32_t Control::SignSource(const Bstr&, Bstr&) { return NotBuiltYet(state_); }  // messages/sign_methods.cpp
int32_t Control::VerifyToResult(const Bstr&) { return NotBuiltYet(state_); }  // messages/verify_methods.cpp
int32_t Control::EncryptSource(const Bstr&, Bstr&) { return NotBuiltYet(state_); }  // messages/envelope_methods.cpp
int32_t Control::DecryptToResult(const Bstr&) { return NotBuiltYet(state_); }  // messages/envelope_methods.cpp
int32_t Control::SignEncryptSource(const Bstr&, const Bstr&, Bstr&) { return NotBuiltYet(state_); }  // messages/sign_envelope_methods.cpp
int32_t Control::DecryptVerifyToResult(const Bstr&) { return NotBuiltYet(state_); }  // messages/sign_envelope_methods.cpp
int32_t Control::SignSourceByIssuer(const Bstr&, Bstr&) { return NotBuiltYet(state_); }  // messages/issuer_sign_methods.cpp
int32_t Control::SignSourceByIssuerDN(const Bstr&, const Bstr&, Bstr&) { return NotBuiltYet(state_); }  // messages/issuer_sign_methods.cpp
int32_t Control::SignDataByIssuer(const Bstr&, const Bstr&, Bstr&) { return NotBuiltYet(state_); }  // messages/issuer_sign_methods.cpp
int32_t Control::SignDataByIssuerDN(const Bstr&, const Bstr&, const Bstr&, Bstr&) { return NotBuiltYet(state_); }  // messages/issuer_sign_methods.cpp

}  // namespace tallowmark
