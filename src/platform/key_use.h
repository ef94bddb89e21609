// Who is asked before a private key is used.
//
// The platform's message functions take no control; what they need from the
// control that called them (its user interface for a token's PIN, the
// host's consent for a web page, the tokens logged in so far) is installed
// for the calling thread while one of the control's methods runs. A control
// is used by one thread at a time, so one record per thread is enough.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ui/ui.h"

namespace tallowmark::platform {

class CertContext;

enum class KeyUse { kSign, kOpen };

// KeyUseGate: the host's say over each use of a private key (the browser
// bridge asks the user for consent). Allow is called once per operation
// after the certificate is chosen and before its key is touched; false
// makes the operation fail as if the key were missing.
class KeyUseGate {
 public:
  virtual ~KeyUseGate() = default;
  // `content` is what will be signed, or the message that will be opened.
  virtual bool Allow(const CertContext& cert, KeyUse use, std::span<const uint8_t> content) = 0;
  // AllowEnvelope: before `content` (the whole of it, as the caller gave
  // it) is enveloped for `recipient`; false fails the enveloping.
  virtual bool AllowEnvelope(const CertContext& /*recipient*/,
                             std::span<const uint8_t> /*content*/) {
    return true;
  }
  // AllowRelease: after a message was opened with `exchange`'s key and
  // before anything that was inside (`content`) is kept or handed on; false
  // makes the opening fail and the content is dropped.
  virtual bool AllowRelease(const CertContext& /*exchange*/, std::span<const uint8_t> /*content*/) {
    return true;
  }
  // AllowCertificates: before the caller learns which certificates the user
  // has (listing, describing, their items).
  virtual bool AllowCertificates() { return true; }
};

// KeySessions: what one control keeps about keys between calls (tokens it
// has logged in to). Owned by the control; opaque above the platform.
class KeySessions {
 public:
  KeySessions();
  ~KeySessions();
  KeySessions(const KeySessions&) = delete;
  KeySessions& operator=(const KeySessions&) = delete;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// KeyUseContext: what is installed for the thread during a method.
struct KeyUseContext {
  ui::UserInterface* ui = nullptr;
  KeyUseGate* gate = nullptr;  // none: every use is allowed
  KeySessions* sessions = nullptr;
  // The web page the control serves (ASCII); empty for local callers.
  // Borrowed from the control for the method's duration.
  std::string_view origin;
};

// CurrentKeyUse: the context installed for this thread, or nullptr outside
// any method (then no gate applies and no PIN can be asked).
const KeyUseContext* CurrentKeyUse();

// ScopedKeyUse installs `context` for the calling thread until it goes out
// of scope; the one installed before comes back then.
class ScopedKeyUse {
 public:
  explicit ScopedKeyUse(const KeyUseContext& context);
  ~ScopedKeyUse();
  ScopedKeyUse(const ScopedKeyUse&) = delete;
  ScopedKeyUse& operator=(const ScopedKeyUse&) = delete;

 private:
  KeyUseContext context_;
  const KeyUseContext* previous_;
};

// CurrentPageOrigin: the origin of the page whose call runs on this
// thread; empty outside any method and for local callers. Dialogs and the
// PIN request name it.
std::string CurrentPageOrigin();

// AllowKeyUse: asks the installed gate, if any. True outside any method.
[[nodiscard]] bool AllowKeyUse(const CertContext& cert, KeyUse use,
                               std::span<const uint8_t> content);
// AllowEnvelope, AllowRelease, AllowCertificates: the installed gate's
// answer, as AllowKeyUse.
[[nodiscard]] bool AllowEnvelope(const CertContext& recipient, std::span<const uint8_t> content);
[[nodiscard]] bool AllowRelease(const CertContext& exchange, std::span<const uint8_t> content);
[[nodiscard]] bool AllowCertificates();

}  // namespace tallowmark::platform
