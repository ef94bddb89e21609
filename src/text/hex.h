// Hexadecimal text of bytes: two digits a byte, the high nibble first, in
// the byte order given. Lower-case letters unless asked otherwise (serial
// numbers and names are shown in capitals, digests and key ids in small
// letters).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tallowmark {

enum class HexLetters { kLower, kUpper };

// HexDigit: the digit of `value` (0 to 15; higher bits are ignored).
constexpr char HexDigit(unsigned value, HexLetters letters = HexLetters::kLower) {
  constexpr char kLower[] = "0123456789abcdef";
  constexpr char kUpper[] = "0123456789ABCDEF";
  return (letters == HexLetters::kUpper ? kUpper : kLower)[value & 0x0F];
}

// AppendHex: appends two digits for each byte of `bytes` to `out`.
inline void AppendHex(std::string& out, std::span<const uint8_t> bytes,
                      HexLetters letters = HexLetters::kLower) {
  out.reserve(out.size() + 2 * bytes.size());
  for (const uint8_t b : bytes) {
    out.push_back(HexDigit(b >> 4, letters));
    out.push_back(HexDigit(b, letters));
  }
}

// HexText: the digits of `bytes` as a new text (empty for no bytes).
inline std::string HexText(std::span<const uint8_t> bytes,
                           HexLetters letters = HexLetters::kLower) {
  std::string out;
  AppendHex(out, bytes, letters);
  return out;
}

}  // namespace tallowmark
