// Small helpers shared by the own library's tests: hex, fixtures, DER building.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark::asn1::testing {

// Hex turns "30 03 02 01 05" (spaces allowed) into octets.
inline std::vector<uint8_t> Hex(std::string_view text) {
  // high holds the first digit of a pair, or -1 when none is waiting; any character that is not a
  // hex digit is skipped, so spaces or other separators all work, and a lone last digit is
  // dropped.
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      // The pair "3a" gives 3 * 16 + 10 = 0x3a.
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Two digits per octet, high nibble first: 0x3A gives "3a", or "3A" with upper.
inline std::string ToHex(std::span<const uint8_t> octets, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (uint8_t o : octets) {
    out.push_back(digits[o >> 4]);
    out.push_back(digits[o & 15]);
  }
  return out;
}

// Each character becomes one octet, with no terminator added.
inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Fixture reads tests/asn1/fixtures/NAME; fails the test when it is missing.
inline std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(TALLOWMARK_SOURCE_DIR) + "/tests/asn1/fixtures/" + name,
                   std::ios::binary);
  // EXPECT, not ASSERT: a missing fixture fails the test but lets it go on with the empty vector
  // the failed stream yields.
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Der builds one element with a minimal length encoding.
inline std::vector<uint8_t> Der(uint8_t tag, std::span<const uint8_t> content) {
  std::vector<uint8_t> out{tag};
  size_t n = content.size();
  // Short form below 0x80; otherwise the length goes big-endian after 0x80 | its octet count, so
  // 300 gives 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    std::vector<uint8_t> len;
    for (size_t v = n; v > 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins the parts in the order given.
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint8_t> Der(uint8_t tag, std::initializer_list<std::vector<uint8_t>> parts) {
  return Der(tag, Cat(parts));
}

}  // namespace tallowmark::asn1::testing
