// Pieces the message cores share below their output: Base64 in and
// out of the cores, descriptions, and the guard that keeps exceptions inside
// a core.
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "certificates/cert_names.h"
#include "control/errors.h"
#include "messages/message_cores.h"
#include "platform/crypto.h"

namespace tallowmark::messages {

// GuardCore runs a core's body so that no exception leaves a core: memory
// exhaustion becomes -10000, any other failure the core's own code
// (`failure`, e.g. -10020 for signing).
template <class Body>
CoreResult GuardCore(int32_t failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return CoreFailure{code::kOutOfMemory};
  } catch (...) {
    return CoreFailure{failure};
  }
}

// EncodeMessageText writes `message` as line-broken Base64 into `text` (a
// core's reserved output; what it held is dropped) and returns it as the
// output, or -10003. With `release_message` the caller discards the message
// afterwards: the memory of the part already encoded is given back as the
// text grows.
CoreResult EncodeMessageText(std::span<const uint8_t> message, std::string text,
                             bool release_message = false);

// DecodeMessageText decodes a line-broken Base64 text into `out_message`.
// 0, -10002 (the text does not decode) or -10000.
[[nodiscard]] int32_t DecodeMessageText(std::span<const uint8_t> text,
                                        std::vector<uint8_t>& out_message);

// ContentOutput copies opened or verified content into `output` (a core's
// reserved output; what it held is dropped) and returns it as the output.
CoreResult ContentOutput(std::span<const uint8_t> content, std::string output);

// DropContent wipes and frees opened content whose release the user
// refused; it returns the opening's failure code.
int32_t DropContent(std::vector<uint8_t>& content);

// DescribeInto fills `description` (when not null) from `cert`. A failure
// leaves it empty and does not change the core's result.
void DescribeInto(const platform::CertContext& cert, certificates::CertDescription* description);

// MappedPlatformError: MapMessageError of a failed platform outcome.
int32_t MappedPlatformError(const platform::Outcome<>& failed, uint32_t missing_key_value,
                            int32_t other_code);

}  // namespace tallowmark::messages
