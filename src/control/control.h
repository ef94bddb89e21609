// The signing control: one object with its state and its 60 methods, in
// slot order (the list is control_methods.h). Every method returns a status
// of 0 or 1; the outcome is read with GetErrorCode and GetErrorText.
//
// The methods are defined beside the subsystem that does their work:
//   control/control.cpp          settings, setters, getters
//   control/base64_methods.cpp   the Base64 methods
//   forms/form_methods.cpp       the form methods
//   messages/*_methods.cpp       the message methods, HasCertificate
//   messages/older_verification.cpp  VerifyAttachedSignature and the stored ones
//                                (CheckStoredSignature too)
//   messages/confirmed_signing.cpp  ConfirmSignForm, ConfirmSignText
//   certificates/cert_names.cpp  DescribeCertificates
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>

#include "control/control_methods.h"
#include "control/control_state.h"
#include "platform/key_use.h"
#include "ui/ui.h"

namespace tallowmark {

class Control {
 public:
  // A new control reads "maxsize" from the settings file once. The user
  // interface is borrowed and must outlive the control.
  Control(ui::UserInterface& ui, std::filesystem::path settings_path);
  // A control whose every box and dialog gets its default answer
  // (ui::DefaultUi).
  explicit Control(std::filesystem::path settings_path);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  ControlState& state() { return state_; }
  const ControlState& state() const { return state_; }

  // SetKeyUseGate: the host's say over each use of a private key (the
  // browser bridge's consent); nullptr (the default) allows every use. The
  // gate is borrowed and must outlive the control or be reset.
  void SetKeyUseGate(platform::KeyUseGate* gate) { key_gate_ = gate; }
  // ServePage: this control serves the web page `origin` from now on; every
  // box and dialog it raises names the page.
  void ServePage(std::string origin) { state_.pageOrigin = std::move(origin); }
  // KeyUse: what the platform needs while one of this control's methods
  // runs (its user interface for a PIN, the gate, its token sessions, the
  // page it serves).
  platform::KeyUseContext KeyUse() {
    return {&state_.ui, key_gate_, &key_sessions_, state_.pageOrigin};
  }

  // The idle drawing: a frame on the bounds and the centred greeting.
  void Draw(ui::DrawingSurface& surface, const ui::Rect& bounds) const;

  // The 60 methods, slots 1 to 60, declared from the one list
  // (control_methods.h), e.g. int32_t SignData(const Bstr& data,
  // const Bstr& dn, Bstr& out).
#define TALLOWMARK_DECLARE_METHOD(slot, name, type, failure, page, shows) \
  std::type_identity_t<type> name;
  TALLOWMARK_METHODS(TALLOWMARK_DECLARE_METHOD)
#undef TALLOWMARK_DECLARE_METHOD

 private:
  // UseKeys installs KeyUse() for the calling thread until the returned
  // scope ends. Every method that can reach a private key, a token's PIN or
  // the user's certificates opens one first, so a method called directly is
  // gated and asks as it does when a host dispatches it.
  [[nodiscard]] platform::ScopedKeyUse UseKeys() { return platform::ScopedKeyUse(KeyUse()); }

  ControlState state_;
  platform::KeySessions key_sessions_;
  platform::KeyUseGate* key_gate_ = nullptr;
};

}  // namespace tallowmark
