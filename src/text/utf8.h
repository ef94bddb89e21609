// UTF-8 (RFC 3629): one sequence read or written at a time.
//
// Decode reads the sequence at the start of its input and says whether it
// is well formed: the lead byte C2-DF, E0-EF or F0-F4, as many continuation
// bytes as the lead asks, the second byte in the narrower range that rules
// out overlong forms, surrogates (U+D800-DFFF) and values beyond U+10FFFF
// (the table of RFC 3629 section 4). An ill-formed sequence is never read
// past the end of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tallowmark::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decoded: what Decode read. A well-formed sequence gives its code point
// and its length (1 to 4). An ill-formed one gives U+FFFD and the length of
// its longest well-formed beginning, at least 1 (the maximal subpart, which
// is what a decoder that replaces errors skips).
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

// Decode reads the sequence that starts at in[0], never beyond in[size - 1];
// `size` is at least 1.
[[gnu::always_inline]] inline Decoded Decode(const uint8_t* in, std::size_t size) {
  const uint8_t b = in[0];
  if (b < 0x80) return {b, 1, true};
  std::size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;
  char32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, cp = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, cp = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  }
  std::size_t taken = 1;
  bool complete = length != 0;
  for (; complete && taken < length; ++taken) {
    if (taken >= size) {
      complete = false;
      break;
    }
    const uint8_t c = in[taken];
    const uint8_t lo = taken == 1 ? low : 0x80;
    const uint8_t hi = taken == 1 ? high : 0xBF;
    if (c < lo || c > hi) {
      complete = false;
      break;
    }
    cp = cp << 6 | (c & 0x3F);
  }
  if (!complete) return {kReplacement, taken, false};
  return {cp, taken, true};
}

// Encode writes the UTF-8 form of `cp` (at most U+10FFFF; a surrogate is
// written as its own three bytes) at `out`, which has room for 4 bytes, and
// gives its length.
[[gnu::always_inline]] inline std::size_t Encode(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Append appends the UTF-8 form of `cp` (as Encode writes it) to `out`.
inline void Append(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, Encode(cp, bytes));
}

}  // namespace tallowmark::utf8
