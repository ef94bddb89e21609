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

#include "platform/ui.h"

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
  UserInterface* ui = nullptr;
  KeyUseGate* gate = nullptr;  // none: every use is allowed
  KeySessions* sessions = nullptr;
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

// AllowKeyUse: asks the installed gate, if any. True outside any method.
[[nodiscard]] bool AllowKeyUse(const CertContext& cert, KeyUse use,
                               std::span<const uint8_t> content);

}  // namespace tallowmark::platform
