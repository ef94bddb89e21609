// Views of the same bytes as characters or as unsigned bytes, without a
// copy: texts are kept as chars, the codecs and the cryptography take bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tallowmark {

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::span<uint8_t> AsWritableBytes(std::string& text) {
  return {reinterpret_cast<uint8_t*>(text.data()), text.size()};
}

inline std::string_view AsChars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tallowmark
