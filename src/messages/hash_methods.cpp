// HashData and the older HashText.
#include <new>
#include <vector>

#include "control/control.h"
#include "messages/message_cores.h"
#include "messages/message_pattern.h"
#include "text/base64.h"

namespace tallowmark {

int32_t Control::HashData(const Bstr& text, Bstr& out) {
  return messages::RunMessageMethod(state_, &out, {}, messages::SourceUse::kLeave, [&] {
    const std::string input = messages::RequireText(text);
    const uint64_t bound = messages::SignedSizeBound(static_cast<uint32_t>(input.size()));
    std::string hashed = messages::OutputOf(
        messages::HashMessageCore(messages::AsBytes(input),
                                  messages::ReserveOutput(bound, messages::kTextHashFailed)),
        messages::kTextHashFailed);
    out = messages::HandOut(std::move(hashed));
  });
}

// HashText keeps no error text: its outcome is errorCode alone, with the
// small memory code of the older methods.
int32_t Control::HashText(const Bstr& text) {
  try {
    std::optional<std::string> input = messages::OptionalText(text);
    if (!input) {
      state_.errorCode = code::kNoSourceData;
      return 1;
    }
    std::vector<uint8_t> message;
    if (!platform::HashMessage(message, messages::AsBytes(*input))) {
      // The digest could not be made: hashResult keeps what it held, and
      // the code is the one hashing failures have everywhere else.
      state_.errorCode = code::kOpenFailed;
      return 1;
    }
    std::string().swap(*input);
    const int64_t capacity = EncodedPlainCapacity(message.size());
    if (capacity < 0 || capacity > INT32_MAX) {
      state_.hashResult.Reset();
      state_.errorCode = code::kOldOutOfMemory;
      return 1;
    }
    state_.hashResult.Reset();
    std::string encoded(static_cast<std::size_t>(capacity), '\0');
    const int32_t characters = EncodeBase64Plain(
        message, std::span<uint8_t>(reinterpret_cast<uint8_t*>(encoded.data()), encoded.size()));
    if (characters < 0) {
      state_.errorCode = code::kOldOutOfMemory;
      return 1;
    }
    encoded.resize(static_cast<std::size_t>(characters));
    state_.hashResult = MbText::FromBytes(encoded);
    state_.errorCode = code::kOk;
    return 0;
  } catch (const std::bad_alloc&) {
    state_.errorCode = code::kOldOutOfMemory;
    return 1;
  }
}

}  // namespace tallowmark
