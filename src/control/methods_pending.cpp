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
int32_t Control::AddFormText(const Bstr&) { return NotBuiltYet(state_); }  // forms/form_methods.cpp
int32_t Control::AddFormFile(const Bstr&) { return NotBuiltYet(state_); }  // forms/form_methods.cpp
int32_t Control::ConfirmSignText() { return NotBuiltYet(state_); }  // certificates/confirmed_signing.cpp
int32_t Control::VerifyStoredSignature() { return NotBuiltYet(state_); }  // messages/older_verification.cpp
int32_t Control::VerifyAttachedSignature(const Bstr&, int32_t) { return NotBuiltYet(state_); }  // messages/older_verification.cpp
int32_t Control::VerifyStoredDetached() { return NotBuiltYet(state_); }  // messages/older_verification.cpp
int32_t Control::AddSourceFile(const Bstr&) { return NotBuiltYet(state_); }  // forms/form_methods.cpp
int32_t Control::AddSourceField(const Bstr&) { return NotBuiltYet(state_); }  // forms/form_methods.cpp
int32_t Control::SaveResultFile(Bstr&) { return NotBuiltYet(state_); }  // forms/form_methods.cpp
int32_t Control::TakeResultField(Bstr&) { return NotBuiltYet(state_); }  // forms/form_methods.cpp

}  // namespace tallowmark
