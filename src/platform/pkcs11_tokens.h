// Certificates and keys on PKCS #11 tokens (smart cards, USB keys).
//
// The module is the one the settings value "pkcs11Module" names (an absolute
// path; an empty value means no tokens), else p11-kit's proxy module, which
// brings every token the system has registered. The module is loaded with
// dlopen, never linked, and initialised while something uses it: a token
// certificate handed out by a store, or a control's logged-in session. When
// the last user goes, it is finalised. A module that cannot be loaded or
// initialised means no tokens, silently.
//
// The private key never leaves the token: the signature (over a DigestInfo
// with CKM_RSA_PKCS, over the bare digest with CKM_ECDSA) and the unwrapping
// of an envelope's content key (CKM_RSA_PKCS) run on it; everything else of
// the message is OpenSSL's work. Token certificates with RSA keys and with
// elliptic-curve keys on P-256 or P-384 join "MY".
//
// Internal to the platform's cryptography; nothing above it sees this.
#pragma once

#include <p11-kit-1/p11-kit/pkcs11.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto_internal.h"
#include "platform/key_use.h"
#include "platform/message_algorithms.h"
#include "platform/outcome.h"
#include "platform/token_report.h"

namespace tallowmark::platform {

// ModuleRef: one user of a loaded and initialised module. Copying adds a
// user; the last one to go finalises the module. Empty when no module.
class ModuleRef {
 public:
  ModuleRef() = default;
  // Acquire: the module at `path`, loaded and initialised; empty when it
  // cannot be loaded or initialised. `state`, when given, says how far it got.
  [[nodiscard]] static ModuleRef Acquire(const std::string& path,
                                         TokenModuleState* state = nullptr);

  ModuleRef(const ModuleRef& other);
  ModuleRef& operator=(const ModuleRef& other);
  ModuleRef(ModuleRef&& other) noexcept;
  ModuleRef& operator=(ModuleRef&& other) noexcept;
  ~ModuleRef();

  explicit operator bool() const { return module_ != nullptr; }
  CK_FUNCTION_LIST* functions() const;
  const std::string& path() const;

  struct Loaded;

 private:
  explicit ModuleRef(Loaded* module) : module_(module) {}
  void Release();
  Loaded* module_ = nullptr;
};

// TokenKey: where a token certificate's key lives. Kept by its CertEntry.
struct TokenKey {
  ModuleRef module;
  CK_SLOT_ID slot = 0;                      // the slot it was read from
  std::string label;                        // the token's label, blanks trimmed, UTF-8
  std::string manufacturer, model, serial;  // the token's identity, trimmed
  std::string object_label;                 // the certificate object's label (UTF-8)
  std::vector<uint8_t> id;                  // CKA_ID shared by the certificate and its key

  // Identity: names the token (not the slot) across reinsertions.
  std::string Identity() const;
};

// TokenCertificates: what one reading of the tokens found.
struct TokenCertificates {
  // The certificates of every initialised token present, in slot order,
  // then object order, that have a key on the same token (a public or
  // private key object with the same CKA_ID). RSA keys only.
  std::vector<std::shared_ptr<const CertEntry>> entries;
  // The certificates left out for want of a key object visible before
  // login (authorities' certificates are not counted).
  std::vector<SkippedTokenCertificate> skipped;
};

// ReadTokenCertificates: the tokens' certificates; both lists are empty
// when there is no module or no token.
TokenCertificates ReadTokenCertificates();

// TokenSessions: one control's open sessions and logins, per token. Closing
// them (when the control goes) logs out.
class TokenSessions {
 public:
  TokenSessions();
  ~TokenSessions();
  TokenSessions(const TokenSessions&) = delete;
  TokenSessions& operator=(const TokenSessions&) = delete;

  struct Session;
  Session& For(const TokenKey& key);
  void Drop(Session& session);

 private:
  std::vector<std::unique_ptr<Session>> sessions_;
};

// What a control keeps about keys between calls: its token sessions.
struct KeySessions::State {
  TokenSessions tokens;
};

// The outcome of a private-key operation on a token.
enum class TokenResult {
  kDone,
  kNoKey,   // no login (cancelled, locked, no user interface), token gone,
            // or no key object: as if the key were missing
  kFailed,  // the token refused the operation itself
};

// TokenSign: the signature of `input` with the certificate's key, asking
// the PIN through the calling control's user interface when its session is
// not logged in. For an RSA key `input` is a DER DigestInfo and the result
// the PKCS #1 v1.5 signature (CKM_RSA_PKCS); for an elliptic-curve key
// `input` is the bare digest and the result the raw r || s of CKM_ECDSA,
// each half as long as the curve's order.
[[nodiscard]] TokenResult TokenSign(const CertEntry& entry, std::span<const uint8_t> input,
                                    std::vector<uint8_t>& signature);
// TokenDecrypt: RSA PKCS #1 v1.5 decryption of `wrapped` (an envelope's
// encrypted content key) with the certificate's key; the result is wiped by
// the caller.
[[nodiscard]] TokenResult TokenDecrypt(const CertEntry& entry, std::span<const uint8_t> wrapped,
                                       std::vector<uint8_t>& plain);

// Message parts that run on a token (pkcs11_messages.cpp).
// SignWithTokenKey signs with `digest`. Error values as the profile-key
// path: kNoKeyProperty, kInvalidArg, kNotEnoughMemory, kAsn1Error.
[[nodiscard]] Outcome<> SignWithTokenKey(std::vector<uint8_t>& out_message, const CertEntry& signer,
                                         std::span<const uint8_t> content, bool detached,
                                         SignDigest digest);
// OpenWithTokenKey: decrypts `p7` (enveloped data) for its recipient number
// `recipient`, whose certificate is `entry`. kFailed is the error value
// kBadData to the caller; kNoKey lets it go on to the next certificate.
[[nodiscard]] TokenResult OpenWithTokenKey(PKCS7* p7, int recipient, const CertEntry& entry,
                                           std::vector<uint8_t>& out_content);

}  // namespace tallowmark::platform
