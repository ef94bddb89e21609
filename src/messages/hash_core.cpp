// The hashing core: PKCS #7 digested data with the content included.
#include <vector>

#include "messages/core_support.h"
#include "messages/message_cores.h"

namespace tallowmark::messages {

CoreResult HashMessageCore(std::span<const uint8_t> data, std::string reserved) {
  if (data.data() == nullptr) return CoreFailure{code::kNoSourceData};
  return GuardCore(code::kOpenFailed, [&]() -> CoreResult {
    std::vector<uint8_t> message;
    // Hashing maps no platform error: every failure is the one code.
    if (!platform::HashMessage(message, data)) return CoreFailure{code::kOpenFailed};
    return EncodeMessageText(message, std::move(reserved));
  });
}

}  // namespace tallowmark::messages
