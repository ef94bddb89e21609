/*
 * Checks the hex formatting helpers. HexText and AppendHex turn each byte into two digits, high
 * nibble first, in lower or upper case. HexDigit maps the low four bits of a value to a single
 * digit.
 */
#include "text/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tallowmark {
namespace {

TEST(Hex, TwoDigitsPerByteHighNibbleFirst) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    HexLetters letters;
    const char* text;
  } cases[] = {
      {"no bytes", {}, HexLetters::kLower, ""},
      {"zero byte keeps its leading zero", {0x00}, HexLetters::kLower, "00"},
      {"small letters", {0x0F, 0xA1, 0xFF, 0x10}, HexLetters::kLower, "0fa1ff10"},
      {"capitals", {0x0F, 0xA1, 0xFF, 0x10}, HexLetters::kUpper, "0FA1FF10"},
      {"order kept",
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
       HexLetters::kUpper,
       "0123456789ABCDEF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexText(c.bytes, c.letters), c.text) << c.name;
    // A non-empty start shows that AppendHex adds to the end rather than replacing, so for the
    // empty byte list the result must stay exactly "#".
    std::string out = "#";
    AppendHex(out, c.bytes, c.letters);
    EXPECT_EQ(out, std::string("#") + c.text) << c.name << ": appended after what is there";
  }
}

TEST(Hex, DigitOfTheLowNibble) {
  for (unsigned v = 0; v < 16; ++v) {
    const char lower = HexDigit(v);
    const char upper = HexDigit(v, HexLetters::kUpper);
    EXPECT_EQ(lower, "0123456789abcdef"[v]) << v;
    EXPECT_EQ(upper, "0123456789ABCDEF"[v]) << v;
    // v | 0xF0 sets only the upper four bits, so 5 becomes 0xF5, and it must still give '5';
    // HexDigit looks only at the low nibble and defaults to small letters.
    EXPECT_EQ(HexDigit(v | 0xF0), lower) << v << ": higher bits ignored";
  }
}

}  // namespace
}  // namespace tallowmark
