// Taking a key out of the default key set again.
#include <unistd.h>

#include <cerrno>

#include "platform/crypto.h"
#include "platform/crypto_internal.h"

namespace tallowmark::platform {

bool RemovePrivateKey(const CertContext& cert) {
  const CertEntry* entry = EntryOf(cert);
  const std::filesystem::path dir = KeySetDir();
  if (entry == nullptr || dir.empty()) return false;
  return ::unlink((dir / (entry->key_id + ".key")).c_str()) == 0 || errno == ENOENT;
}

}  // namespace tallowmark::platform
