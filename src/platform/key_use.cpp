/*
 * Keeps one thread-local pointer to the KeyUseContext of the method running on this thread.
 * ScopedKeyUse sets it and puts the previous one back, so nested scopes unwind in order. The Allow
 * functions ask that context's gate, and allow everything when no context or no gate is installed.
 */
#include "platform/key_use.h"

namespace tallowmark::platform {

// KeySessions is made and destroyed by the token source, which defines its
// State (pkcs11_tokens.cpp).

namespace {
thread_local const KeyUseContext* current_key_use = nullptr;
}  // namespace

const KeyUseContext* CurrentKeyUse() { return current_key_use; }

std::string CurrentPageOrigin() {
  return current_key_use ? std::string(current_key_use->origin) : std::string();
}

// The context is copied into the scope, so the installed pointer stays valid while the scope
// lives; `origin` is still only borrowed.
ScopedKeyUse::ScopedKeyUse(const KeyUseContext& context)
    : context_(context), previous_(current_key_use) {
  current_key_use = &context_;
}

// Restores the previous context, not null, so scopes must end in reverse order of creation.
ScopedKeyUse::~ScopedKeyUse() { current_key_use = previous_; }

bool AllowKeyUse(const CertContext& cert, KeyUse use, std::span<const uint8_t> content) {
  const KeyUseContext* context = current_key_use;
  return !context || !context->gate || context->gate->Allow(cert, use, content);
}

bool AllowEnvelope(const CertContext& recipient, std::span<const uint8_t> content) {
  const KeyUseContext* context = current_key_use;
  return !context || !context->gate || context->gate->AllowEnvelope(recipient, content);
}

bool AllowRelease(const CertContext& exchange, std::span<const uint8_t> content) {
  const KeyUseContext* context = current_key_use;
  return !context || !context->gate || context->gate->AllowRelease(exchange, content);
}

bool AllowCertificates() {
  const KeyUseContext* context = current_key_use;
  return !context || !context->gate || context->gate->AllowCertificates();
}

}  // namespace tallowmark::platform
