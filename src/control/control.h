// The signing control: one object with its state and its 60 methods, in
// slot order. Every method returns a status of 0 or 1; the outcome is read
// with GetErrorCode and GetErrorText.
//
// The methods are defined beside the subsystem that does their work:
//   control/control.cpp          settings, setters, getters
//   control/base64_methods.cpp   the Base64 methods
//   forms/form_methods.cpp       the form methods
//   messages/*_methods.cpp       the message methods, HasCertificate
//   messages/older_verification.cpp  VerifyAttachedSignature and the stored ones
//   certificates/confirmed_signing.cpp  ConfirmSignForm, ConfirmSignText
//   certificates/cert_names.cpp  DescribeCertificates
#pragma once

#include <cstdint>
#include <filesystem>

#include "control/control_state.h"
#include "platform/key_use.h"
#include "platform/ui.h"

namespace tallowmark {

class Control {
 public:
  // A new control reads "maxsize" from the settings file once. The user
  // interface is borrowed and must outlive the control.
  Control(platform::UserInterface& ui, std::filesystem::path settings_path);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  ControlState& state() { return state_; }
  const ControlState& state() const { return state_; }

  // SetKeyUseGate: the host's say over each use of a private key (the
  // browser bridge's consent); nullptr (the default) allows every use. The
  // gate is borrowed and must outlive the control or be reset.
  void SetKeyUseGate(platform::KeyUseGate* gate) { key_gate_ = gate; }
  // KeyUse: what the platform needs while one of this control's methods
  // runs; the dispatch installs it around every call.
  platform::KeyUseContext KeyUse() {
    return {state_.ui, key_gate_, &key_sessions_};
  }

  // The idle drawing: a frame on the bounds and the centred greeting.
  void Draw(platform::DrawingSurface& surface, const platform::Rect& bounds) const;

  // Slots 1 to 60.
  int32_t ConfirmSignForm();                                   // 1
  int32_t GetFormSignature(Bstr& out);                         // 2
  int32_t GetTextSignature(Bstr& out);                         // 3
  int32_t AddFormText(const Bstr& text);                       // 4
  int32_t AddFormFile(const Bstr& path);                       // 5
  int32_t ConfirmSignText();                                   // 6
  int32_t VerifyStoredSignature();                             // 7
  int32_t SetSignText(const Bstr& text);                       // 8
  int32_t SetSignerDN(const Bstr& parts);                      // 9
  int32_t GetErrorCode(int32_t& out);                          // 10
  int32_t EnableConfirm();                                     // 11
  int32_t VerifyAttachedSignature(const Bstr& message, int32_t save);  // 12
  int32_t GetSignerName(Bstr& out);                            // 13
  int32_t SetRecipientDN(const Bstr& dn);                      // 14
  int32_t GetSignEnvelope(Bstr& out);                          // 15
  int32_t GetVerifiedContent(Bstr& out);                       // 16
  int32_t GetVerifiedDigest(Bstr& out);                        // 17
  int32_t HashText(const Bstr& text);                          // 18
  int32_t GetHashResult(Bstr& out);                            // 19
  int32_t VerifyStoredDetached();                              // 20
  int32_t CheckStoredSignature();                              // 21
  int32_t SetDetachedContent(const Bstr& text);                // 22
  int32_t SetBase64Input(const Bstr& text);                    // 23
  int32_t GetBase64Output(Bstr& out);                          // 24
  int32_t EncodeBase64Input();                                 // 25
  int32_t DecodeBase64Input();                                 // 26
  int32_t GetResourceText(Bstr& out);                          // 27
  int32_t Base64Encode(const Bstr& text, Bstr& out);           // 28
  int32_t Base64Decode(const Bstr& text, Bstr& out);           // 29
  int32_t HashData(const Bstr& text, Bstr& out);               // 30
  int32_t SignData(const Bstr& data, const Bstr& dn, Bstr& out);  // 31
  int32_t VerifyData(const Bstr& signature, const Bstr& data);    // 32
  int32_t AddSourceFile(const Bstr& path);                     // 33
  int32_t AddSourceField(const Bstr& text);                    // 34
  int32_t SaveResultFile(Bstr& out);                           // 35
  int32_t TakeResultField(Bstr& out);                          // 36
  int32_t SetSourceText(const Bstr& text);                     // 37
  int32_t GetResultText(Bstr& out);                            // 38
  int32_t SignSource(const Bstr& dn, Bstr& out);               // 39
  int32_t VerifyToResult(const Bstr& signature);               // 40
  int32_t EncryptSource(const Bstr& dn, Bstr& out);            // 41
  int32_t DecryptToResult(const Bstr& envelope);               // 42
  int32_t SignEncryptSource(const Bstr& sign_dn, const Bstr& crypt_dn, Bstr& out);  // 43
  int32_t DecryptVerifyToResult(const Bstr& message);          // 44
  int32_t GetSignCertItem(int32_t kind, Bstr& out);            // 45
  int32_t GetCryptCertItem(int32_t kind, Bstr& out);           // 46
  int32_t GetErrorText(Bstr& out);                             // 47
  int32_t SetSilentMode(int32_t flag);                         // 48
  int32_t SignSourceByIssuer(const Bstr& serials, Bstr& out);  // 49
  int32_t SignSourceByIssuerDN(const Bstr& serials, const Bstr& issuer_dn, Bstr& out);  // 50
  int32_t SignDataByIssuer(const Bstr& data, const Bstr& serials, Bstr& out);          // 51
  int32_t SignDataByIssuerDN(const Bstr& data, const Bstr& serials, const Bstr& issuer_dn,
                             Bstr& out);                       // 52
  int32_t HasCertificate(const Bstr& dn, int32_t& found);      // 53
  int32_t DescribeCertificates(const Bstr& issuer_dns, Bstr& out);  // 54
  int32_t GetMaxFileSize(int32_t& out);                        // 55
  int32_t SetMaxFileSize(int32_t value);                       // 56
  int32_t GetCompressThreshold(int32_t& out);                  // 57
  int32_t SetCompressThreshold(int32_t value);                 // 58
  int32_t SetDelimiter(const Bstr& text);                      // 59
  int32_t DisableConfirm();                                    // 60

 private:
  ControlState state_;
  platform::KeySessions key_sessions_;
  platform::KeyUseGate* key_gate_ = nullptr;
};

}  // namespace tallowmark
