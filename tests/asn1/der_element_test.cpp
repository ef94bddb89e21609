/*
 * Checks ReadTlv, which reads one tag-length-value element from the front of a span, fills a Tlv
 * with its one-octet tag, its content octets and the whole element, and moves the span past it. A
 * table of cases runs under the strict kDer rule and the kLenient rule. On failure the span and
 * the output must stay untouched. On success the content must end exactly where the whole element
 * ends. A second test calls ReadTlv in a loop with the default rule until it returns false,
 * reading consecutive top-level elements.
 */
#include "asn1/der_element.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/asn1_test_util.h"

namespace tallowmark::asn1 {
namespace {

using testing::Hex;
using testing::ToHex;

// One table row: the name labels the trace, and content and whole are checked only when ok is
// true.
struct ElementCase {
  const char* name;
  const char* input;
  TlvRule rule;
  bool ok;
  const char* content;  // hex of the content octets when ok
  size_t whole;         // octets of the whole element when ok
};

// Example "04 81 02 AA BB": 0x81 says one length octet follows, that octet gives 2, the content is
// AA BB, and the whole element is 1 + 2 + 2 = 5 octets. The trailing FF in the first row shows
// that reading stops at the element's end. The lenient indefinite row yields empty content and a
// whole of just the tag and length octets.
const ElementCase kElementCases[] = {
    {"short form", "02 01 05 FF", TlvRule::kDer, true, "05", 3},
    {"empty content", "05 00", TlvRule::kDer, true, "", 2},
    {"one length octet", "04 81 02 AA BB", TlvRule::kDer, true, "aabb", 5},
    {"four length octets", "04 84 00 00 00 01 AA", TlvRule::kDer, true, "aa", 7},
    {"context tag kept whole", "A0 03 02 01 02", TlvRule::kDer, true, "020102", 5},
    {"one octet only", "30", TlvRule::kDer, false, "", 0},
    {"nothing", "", TlvRule::kDer, false, "", 0},
    {"content runs past the end", "02 05 01", TlvRule::kDer, false, "", 0},
    {"length octets run past the end", "04 82 01", TlvRule::kDer, false, "", 0},
    {"five length octets", "04 85 00 00 00 00 01 AA", TlvRule::kDer, false, "", 0},
    {"a huge length cannot wrap around", "04 84 FF FF FF FF 00", TlvRule::kDer, false, "", 0},
    {"indefinite length refused", "04 80 00 00", TlvRule::kDer, false, "", 0},
    {"high tag number refused", "1F 81 00 00", TlvRule::kDer, false, "", 0},
    {"lenient: indefinite length reads as empty", "04 80 00 00", TlvRule::kLenient, true, "", 2},
    {"lenient: high tag octet taken whole", "1F 01 00", TlvRule::kLenient, true, "00", 3},
    {"lenient: five length octets still refused", "04 85 00 00 00 00 01 AA", TlvRule::kLenient,
     false, "", 0},
};

TEST(ReadTlvTest, Elements) {
  for (const ElementCase& c : kElementCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> input = Hex(c.input);
    std::span<const uint8_t> in(input);
    Tlv element;
    // Marker value, so a failing row can prove that ReadTlv did not write the tag.
    element.tag = 0x77;
    ASSERT_EQ(ReadTlv(in, element, c.rule), c.ok);
    if (!c.ok) {
      // A failed read leaves both the input and the output alone.
      EXPECT_EQ(in.data(), input.data());
      EXPECT_EQ(in.size(), input.size());
      EXPECT_EQ(element.tag, 0x77);
      continue;
    }
    // The tag is the single first octet, even in the lenient high-tag row where 1F is kept as the
    // whole tag.
    EXPECT_EQ(element.tag, input[0]);
    EXPECT_EQ(ToHex(element.content), c.content);
    EXPECT_EQ(element.whole.data(), input.data());
    EXPECT_EQ(element.whole.size(), c.whole);
    // Content is a suffix of whole: both end at the same octet.
    EXPECT_EQ(element.content.data() + element.content.size(), input.data() + c.whole);
    // On success the span is advanced past exactly the element's octets.
    EXPECT_EQ(in.data(), input.data() + c.whole);
    EXPECT_EQ(in.size(), input.size() - c.whole);
  }
}

TEST(ReadTlvTest, WalksARunToItsEnd) {
  const std::vector<uint8_t> input = Hex("02 01 05 30 03 05 00 00 04 00");
  std::span<const uint8_t> in(input);
  std::string tags;
  Tlv element;
  while (ReadTlv(in, element)) tags += ToHex(std::span<const uint8_t>(&element.tag, 1)) + " ";
  // The "05 00" inside "30 03" is part of that SEQUENCE's content and is skipped with it, so only
  // top-level tags appear.
  EXPECT_EQ(tags, "02 30 04 ");
  EXPECT_TRUE(in.empty());
}

}  // namespace
}  // namespace tallowmark::asn1
