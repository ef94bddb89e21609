#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tallowmark {
namespace {

// The table of well-formed sequences (RFC 3629 section 4) at its edges, and
// what an ill-formed one gives: U+FFFD and its longest well-formed beginning.
TEST(Utf8, DecodeReadsOneSequenceAndMeasuresWhatItSkips) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"ASCII", {0x41, 0x80}, 0x41, 1, true},
      {"zero byte", {0x00}, 0, 1, true},
      {"two bytes, lowest", {0xC2, 0x80}, 0x80, 2, true},
      {"two bytes, highest", {0xDF, 0xBF}, 0x7FF, 2, true},
      {"three bytes, CJK (中)", {0xE4, 0xB8, 0xAD}, 0x4E2D, 3, true},
      {"three bytes, lowest after E0", {0xE0, 0xA0, 0x80}, 0x800, 3, true},
      {"three bytes, last before the surrogates", {0xED, 0x9F, 0xBF}, 0xD7FF, 3, true},
      {"three bytes, U+FFFF", {0xEF, 0xBF, 0xBF}, 0xFFFF, 3, true},
      {"four bytes, lowest", {0xF0, 0x90, 0x80, 0x80}, 0x10000, 4, true},
      {"four bytes, U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF, 4, true},
      {"lone continuation byte", {0x80, 0x41}, 0xFFFD, 1, false},
      {"overlong two bytes (C0)", {0xC0, 0x80}, 0xFFFD, 1, false},
      {"overlong three bytes (E0 80)", {0xE0, 0x80, 0x80}, 0xFFFD, 1, false},
      {"surrogate (ED A0)", {0xED, 0xA0, 0x80}, 0xFFFD, 1, false},
      {"beyond U+10FFFF (F4 90)", {0xF4, 0x90, 0x80, 0x80}, 0xFFFD, 1, false},
      {"lead byte F5", {0xF5, 0x80, 0x80, 0x80}, 0xFFFD, 1, false},
      {"lead byte FF", {0xFF}, 0xFFFD, 1, false},
      {"three bytes cut by ASCII", {0xE4, 0xB8, 0x41}, 0xFFFD, 2, false},
      {"four bytes cut by a lead byte", {0xF0, 0x9F, 0x98, 0xE4}, 0xFFFD, 3, false},
      {"cut off at the end", {0xE4, 0xB8}, 0xFFFD, 2, false},
      {"lead byte alone at the end", {0xF0}, 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const utf8::Decoded d = utf8::Decode(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(d.code_point, c.code_point) << c.name;
    EXPECT_EQ(d.length, c.length) << c.name;
    EXPECT_EQ(d.valid, c.valid) << c.name;
  }
}

// The end given is where reading stops, whatever the memory after it holds.
TEST(Utf8, DecodeNeverReadsPastTheGivenSize) {
  const uint8_t bytes[] = {0xE4, 0xB8, 0xAD};
  for (std::size_t size = 1; size < sizeof bytes; ++size) {
    const utf8::Decoded d = utf8::Decode(bytes, size);
    EXPECT_FALSE(d.valid) << size;
    EXPECT_EQ(d.length, size) << size;
  }
}

// Every scalar value round trips through Encode and Decode with the length
// of its form; a surrogate is written as its own three bytes (and is not
// well formed when read back).
TEST(Utf8, EncodeRoundTripsEveryScalarValue) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    char bytes[4] = {};
    const std::size_t length = utf8::Encode(cp, bytes);
    const std::size_t expected = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(length, expected) << std::hex << static_cast<uint32_t>(cp);
    const utf8::Decoded d = utf8::Decode(reinterpret_cast<const uint8_t*>(bytes), length);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    ASSERT_EQ(d.valid, !surrogate) << std::hex << static_cast<uint32_t>(cp);
    if (!surrogate) {
      ASSERT_EQ(d.code_point, cp) << std::hex << static_cast<uint32_t>(cp);
      ASSERT_EQ(d.length, length) << std::hex << static_cast<uint32_t>(cp);
    }
  }
  std::string out = "a";
  utf8::Append(out, 0x4E2D);
  utf8::Append(out, 0x1F600);
  utf8::Append(out, 0xD800);
  EXPECT_EQ(out, "a\xE4\xB8\xAD\xF0\x9F\x98\x80\xED\xA0\x80");
}

}  // namespace
}  // namespace tallowmark
