// A stand-in for libtallowmark-secret.so from another build of its
// interface: every entry is there, but the ABI number differs, and the
// probe says a service is reachable, so a loader that skipped the ABI check
// would use it.
#include <cstddef>

#include "platform/secret_module.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int tallowmark_secret_abi() { return tallowmark::platform::kSecretModuleAbi + 1; }

FAKE_EXPORT int tallowmark_secret_probe(const char*) { return 1; }

FAKE_EXPORT int tallowmark_secret_lookup(const char*, char*, std::size_t, std::size_t* length) {
  if (length != nullptr) *length = 0;
  return tallowmark::platform::kSecretNone;
}

FAKE_EXPORT int tallowmark_secret_store(const char*, const char*, const char*) { return 1; }
