#include "messages/core_support.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "text/base64.h"
#include "platform/last_error.h"

namespace tallowmark {

bool ReserveCoreOutput(CoreOutput& out, std::size_t needed) {
  if (out.buffer == nullptr) return false;
  if (needed <= out.capacity) return true;
  if (out.storage == nullptr ||
      reinterpret_cast<const uint8_t*>(out.storage->data()) != out.buffer) {
    return false;
  }
  // One spare zero byte keeps the output readable as text, as the
  // caller's bound + 1 allocation did.
  out.storage->resize(needed + 1, '\0');
  out.buffer = reinterpret_cast<uint8_t*>(out.storage->data());
  out.capacity = out.storage->size();
  return true;
}

namespace messages {

int32_t EncodeMessageToOutput(std::span<const uint8_t> message, CoreOutput& out) {
  const int64_t text_length = EncodedLinesLength(message.size());
  if (text_length < 0 || !ReserveCoreOutput(out, static_cast<std::size_t>(text_length))) {
    return code::kBase64Encode;
  }
  int32_t written = 0;
  const int32_t status =
      EncodeBase64Lines(message, std::span<uint8_t>(out.buffer, out.capacity), written);
  if (status != 0) return code::kBase64Encode;
  *out.length = written;
  return 0;
}

namespace {

// DecodedSizeBound: the most bytes the groups of `text` can give: three per
// four characters of the alphabet or pad (everything else is skipped).
// Tighter than the text length, which counts line feeds and the quarter
// that decoding removes, so large messages take less memory.
std::size_t DecodedSizeBound(std::span<const uint8_t> text) {
  std::size_t counted = 0;
  for (const uint8_t c : text) {
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    counted += alphabet ? 1 : 0;
  }
  return counted / 4 * 3;
}

}  // namespace

int32_t DecodeMessageText(std::span<const uint8_t> text, std::vector<uint8_t>& out_message) {
  int32_t bound = 0;
  if (DecodeBase64Lines(text, std::span<uint8_t>(), bound) != 0 || bound < 0) {
    return code::kBase64Decode;
  }
  out_message.assign(std::min(static_cast<std::size_t>(bound), DecodedSizeBound(text)) + 1, 0);
  int32_t length = 0;
  if (DecodeBase64Lines(text, out_message, length) != 0 || length < 0 ||
      static_cast<std::size_t>(length) > out_message.size()) {
    return code::kBase64Decode;
  }
  out_message.resize(static_cast<std::size_t>(length));
  return 0;
}

bool WriteContentToOutput(std::span<const uint8_t> content, CoreOutput& out) {
  if (!ReserveCoreOutput(out, content.size())) return false;
  if (!content.empty()) std::memcpy(out.buffer, content.data(), content.size());
  *out.length = static_cast<int32_t>(content.size());
  return true;
}

void DescribeInto(const platform::CertContext& cert, CertDescription* description) {
  if (description == nullptr) return;
  if (DescribeCert(&cert, description) != 0) description->Clear();
}

int32_t MappedPlatformError(uint32_t missing_key_value, int32_t other_code) {
  return MapMessageError(platform::GetLastError(), missing_key_value, other_code);
}

}  // namespace messages
}  // namespace tallowmark
