// The hashing core: PKCS #7 digested data with the content included.
#include <vector>

#include "messages/core_support.h"
#include "messages/message_cores.h"

namespace tallowmark {

int32_t HashMessageCore(std::span<const uint8_t> data, CoreOutput out) {
  if (data.data() == nullptr || out.length == nullptr) return code::kNoSourceData;
  return messages::GuardCore(code::kOpenFailed, [&]() -> int32_t {
    std::vector<uint8_t> message;
    // Hashing maps no platform error: every failure is the one code.
    if (!platform::HashMessage(message, data)) return code::kOpenFailed;
    return messages::EncodeMessageToOutput(message, out);
  });
}

}  // namespace tallowmark
