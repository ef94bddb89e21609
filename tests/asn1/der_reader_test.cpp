/*
 * Checks DerScan, which steps through a reader from DerOpen under a format string. Each format
 * character consumes input and may store a value into the next typed DerOut slot. The return value
 * is 0, kDerEnd or kDerMalformed, and position() reports the cursor afterwards. ScanOutputs builds
 * slots that match a format and renders what they hold, so each table row compares result, stored
 * values and cursor. Further tests check that slots are validated before any input is read, the
 * OID arc limit, that DerOpen copies its input, DerRead and DerUnread, and the header octets
 * copied out by DerReadTag and DerReadLength.
 */
#include "asn1/der_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "asn1/asn1_test_util.h"

namespace tallowmark::asn1 {
namespace {

using testing::Hex;
using testing::ToHex;

// Outputs for one scan: a slot of the right kind for every format
// character, rendered afterwards as "x=value" words for comparison.
struct ScanOutputs {
  // Deques keep references to earlier elements valid across emplace_back, so the pointers stored
  // in slots stay usable while later slots are added.
  std::deque<DerTag> tags;
  std::deque<std::vector<uint8_t>> octets;
  std::deque<int32_t> ints;
  std::deque<uint8_t> bytes;
  std::deque<ArcList> arcs;
  std::deque<std::string> texts;
  std::deque<std::array<char, 8>> caller;
  std::deque<BitString> bits;
  // Slots in format order, as DerScan consumes them.
  std::vector<DerOut> slots;
  // The format characters that got a slot, in order, driving Render.
  std::string kinds;

  explicit ScanOutputs(std::string_view format) {
    for (char c : format) {
      switch (c) {
        case 't': slots.push_back(&tags.emplace_back()); break;
        case '$':
        case 'o':
        case '6': slots.push_back(&octets.emplace_back()); break;
        case 'i':
        // Nonzero starting values, so a row can tell an untouched slot ("i=12345", "b=55") from
        // one that was written.
        case 'e': slots.push_back(&ints.emplace_back(12345)); break;
        case 'b': slots.push_back(&bytes.emplace_back(0x55)); break;
        case 'O': slots.push_back(&arcs.emplace_back()); break;
        case 'a':
        case 'I': slots.push_back(&texts.emplace_back()); break;
        case 'g':
        case 'u': {
          auto& buffer = caller.emplace_back();
          // Filled with '#', so a buffer DerScan never wrote renders as "########".
          buffer.fill('#');
          slots.push_back(CallerBuffer{buffer});
          break;
        }
        case 'B': slots.push_back(&bits.emplace_back()); break;
        // Characters with no output, such as '{', '}', 'n' and 'x', get no slot and are left out
        // of kinds, so Render prints nothing for them.
        default: continue;
      }
      kinds.push_back(c);
    }
  }

  // Each kind has its own running index, because each deque holds only the outputs of its kind, in
  // format order.
  std::string Render() const {
    std::string out;
    size_t t = 0, o = 0, i = 0, b = 0, a = 0, x = 0, g = 0, bs = 0;
    for (char c : kinds) {
      if (!out.empty()) out += ' ';
      out += c;
      out += '=';
      switch (c) {
        case 't': {
          char cls[3];
          // Rendered as number, slash, class bits in two hex digits; "31 00" gives "17/20".
          std::snprintf(cls, sizeof cls, "%02x", tags[t].class_bits);
          out += std::to_string(tags[t].number) + "/" + cls;
          ++t;
          break;
        }
        case '$':
        case 'o':
        case '6': out += ToHex(octets[o++]); break;
        case 'i':
        case 'e': out += std::to_string(ints[i++]); break;
        case 'b': out += ToHex(std::span<const uint8_t>(&bytes[b++], 1)); break;
        case 'O': {
          const ArcList& list = arcs[x++];
          // Only the first count arcs are printed; an empty list renders as "O=".
          for (int32_t k = 0; k < list.count; ++k) {
            if (k != 0) out += '.';
            out += std::to_string(list.arcs[k]);
          }
          break;
        }
        case 'a':
        case 'I': out += texts[a++]; break;
        case 'g':
        case 'u': {
          const auto& buffer = caller[g++];
          // strnlen is bounded by the buffer size, so a buffer filled to the end without a
          // terminator still renders.
          out += std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
          break;
        }
        case 'B': {
          out += ToHex(bits[bs].octets) + "/" + std::to_string(bits[bs].bit_count);
          ++bs;
          break;
        }
      }
    }
    return out;
  }
};

struct ScanCase {
  const char* name;
  const char* input;  // hex
  const char* format;
  int32_t result;
  const char* outputs;  // rendered, see ScanOutputs
  // Cursor afterwards; in failing rows it shows how far reading got, often just past the header.
  size_t position;      // cursor afterwards
};

// Example: "03 03 06 A0 FF" has 6 unused bits over A0 FF, the last octet is masked to C0, and 16 -
// 6 = 10 bits remain, giving "a0c0/10". In the last row the first INTEGER stores 7, the second
// header "02 05" is read (position 3 + 2 = 5), then its value fails and its slot keeps 12345.
const ScanCase kScanCases[] = {
    {"empty format reads nothing", "05 00", "", 0, "", 0},
    {"scan past the end is a clean end", "", "{O$}", kDerEnd, "O= $=", 0},
    {"peek at the end stores -2", "", "t", kDerEnd, "t=-2/00", 0},
    {"peek does not move", "A0 03 02 01 05", "t", 0, "t=0/a0", 0},
    {"peek reads the class bits", "31 00", "t", 0, "t=17/20", 0},
    {"length 0x80 reads as 0", "05 80", "n", 0, "", 2},
    {"five length octets fail", "05 85 00 00 00 00 01", "n", kDerMalformed, "", 2},
    {"length of 2^31 fails", "05 84 80 00 00 00", "n", kDerMalformed, "", 6},
    {"length is not compared with the data", "05 84 7F FF FF FF", "n", 0, "", 6},
    {"length octets cut short", "30 82 01", "{", kDerMalformed, "", 3},
    {"identifier but no length", "30", "{", kDerMalformed, "", 1},
    {"INTEGER FF is -1", "02 01 FF", "i", 0, "i=-1", 3},
    {"INTEGER 00 FF is 255", "02 02 00 FF", "i", 0, "i=255", 4},
    {"INTEGER of four octets", "02 04 01 02 03 04", "i", 0, "i=16909060", 6},
    {"INTEGER 80000000 is the minimum", "02 04 80 00 00 00", "i", 0, "i=-2147483648", 6},
    {"INTEGER of no octets is 0", "02 00", "i", 0, "i=0", 2},
    {"ENUMERATED 80 is -128", "0A 01 80", "e", 0, "e=-128", 3},
    {"INTEGER of five octets fails", "02 05 00 00 00 00 01", "i", kDerMalformed, "i=12345", 2},
    {"INTEGER cut short fails", "02 02 01", "i", kDerMalformed, "i=12345", 3},
    {"BOOLEAN 01 fails", "01 01 01", "b", kDerMalformed, "b=55", 3},
    {"BOOLEAN FF", "01 01 FF", "b", 0, "b=ff", 3},
    {"BOOLEAN reads one octet whatever the length", "01 00 FF", "b", 0, "b=ff", 3},
    {"BOOLEAN with nothing left fails", "01 00", "b", kDerMalformed, "b=55", 2},
    {"messageDigest OID", "06 09 2A 86 48 86 F7 0D 01 09 04", "O", 0, "O=1.2.840.113549.1.9.4", 11},
    {"OID first octet 120 fails", "06 01 78", "O", kDerMalformed, "O=", 3},
    {"OID first octet 119", "06 01 77", "O", 0, "O=2.39", 3},
    {"empty OID fails", "06 00", "O", kDerMalformed, "O=", 2},
    {"OID ending inside an arc fails", "06 02 2A 86", "O", kDerMalformed, "O=", 4},
    {"OID content missing fails", "06 03 2A", "O", kDerMalformed, "O=", 3},
    {"OID arc over 32 bits keeps the low bits", "06 07 2A 90 80 80 80 80 01", "O", 0, "O=1.2.1", 9},
    {"SEQUENCE entered, second INTEGER left", "30 06 02 01 01 02 01 02", "{i}", 0, "i=1", 5},
    {"brace accepts any tag", "04 03 02 01 07", "{i", 0, "i=7", 5},
    {"closing marks read nothing", "02 01 05", "}])i", 0, "i=5", 3},
    {"octets", "04 03 61 62 63", "o", 0, "o=616263", 5},
    {"IA5 octets with 6", "16 02 68 69", "6", 0, "6=6869", 4},
    {"octets cut short fail", "04 05 61 62", "o", kDerMalformed, "o=", 2},
    {"text", "0C 03 61 62 63", "a", 0, "a=abc", 5},
    {"text cut short fails", "0C 04 61 62 63", "a", kDerMalformed, "a=", 2},
    {"hex text", "04 02 0A FF", "I", 0, "I=0AFF", 4},
    {"caller buffer", "0C 03 61 62 63", "g", 0, "g=abc", 5},
    {"caller buffer exactly full", "0C 07 61 62 63 64 65 66 67", "u", 0, "u=abcdefg", 9},
    {"caller buffer too small fails", "0C 08 61 62 63 64 65 66 67 68", "g", kDerMalformed,
     "g=########", 2},
    {"BIT STRING masks the last octet", "03 03 06 A0 FF", "B", 0, "B=a0c0/10", 5},
    {"empty BIT STRING", "03 00", "B", 0, "B=/0", 2},
    {"BIT STRING unused bits above 8 fail", "03 02 09 00", "B", kDerMalformed, "B=/0", 3},
    {"BIT STRING of only unused bits fails", "03 01 03", "B", kDerMalformed, "B=/0", 3},
    {"BIT STRING of no unused bits", "03 01 00", "B", 0, "B=/0", 3},
    {"skip then nothing", "04 03 01 02 03 05 00", "xn", 0, "", 7},
    {"skip cut short fails", "04 05 01", "x", kDerMalformed, "", 2},
    {"whole element", "30 03 02 01 01 05 00", "$", 0, "$=3003020101", 5},
    {"whole element with long length", "04 81 01 AA", "$", 0, "$=048101aa", 4},
    {"whole element cut short fails", "30 05 02 01", "$", kDerMalformed, "$=", 2},
    {"whole element at the end is a clean end", "", "$", kDerEnd, "$=", 0},
    {"high tag number", "1F 81 01 00", "t", 0, "t=129/00", 0},
    {"high tag number of five octets", "5F 81 81 81 81 01 00", "t", 0, "t=270549121/40", 0},
    {"high tag number of six octets fails", "1F 81 81 81 81 81 01", "t", kDerMalformed, "t=-1/00",
     0},
    {"high tag number above 2^31 - 1 fails", "1F 8F FF FF FF 7F", "t", kDerMalformed, "t=-1/00", 0},
    {"high tag number cut short restores", "1F 81", "t", kDerMalformed, "t=-1/00", 0},
    {"high tag element read whole", "1F 81 01 01 AA", "$", 0, "$=1f810101aa", 5},
    {"unknown character reads the header, then fails", "05 00 05 00", "z", kDerMalformed, "", 2},
    {"ContentInfo walk", "30 0B 06 03 2A 03 04 A0 04 30 02 05 00", "{O($)}", 0,
     "O=1.2.3.4 $=30020500", 13},
    {"stored outputs stay after a failure", "02 01 07 02 05 01", "ii", kDerMalformed, "i=7 i=12345",
     5},
};

TEST(DerScanTest, FormatCharacters) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> input = Hex(c.input);
    uint8_t none = 0;
    // A default span is refused by DerOpen (see OpenCopiesTheInput), so empty inputs are passed as
    // a zero-length span over a local octet.
    auto reader = DerOpen(input.empty() ? std::span<const uint8_t>(&none, 0)
                                        : std::span<const uint8_t>(input));
    ASSERT_TRUE(reader);
    ScanOutputs outputs(c.format);
    EXPECT_EQ(DerScan(*reader, c.format, outputs.slots), c.result);
    EXPECT_EQ(outputs.Render(), c.outputs);
    EXPECT_EQ(reader->position(), c.position);
  }
}

TEST(DerScanTest, OidOfFiftyArcsFitsAndFiftyOneFail) {
  for (int arcs : {50, 51}) {
    SCOPED_TRACE(arcs);
    std::vector<uint8_t> der{0x06, static_cast<uint8_t>(arcs - 1), 0x2A};
    der.insert(der.end(), static_cast<size_t>(arcs - 2), 0x05);
    auto reader = DerOpen(der);
    ArcList list;
    int32_t rc = DerScan(*reader, "O", {&list});
    if (arcs == 50) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(list.count, 50);
      // Index 49 is the fiftieth arc, the last 0x05.
      EXPECT_EQ(list.arcs[49], 5u);
    } else {
      EXPECT_EQ(rc, kDerMalformed);
    }
  }
}

// Each case mismatches format and slots in count, kind or nullness. DerScan must return
// kDerMalformed with the cursor still at 0.
TEST(DerScanTest, SlotsMustAgreeWithTheFormat) {
  int32_t value = 0;
  uint8_t octet = 0;
  std::vector<uint8_t> element;
  int32_t* null_int = nullptr;
  std::array<char, 2> tiny{};
  struct SlotCase {
    const char* name;
    const char* format;
    std::vector<DerOut> slots;
  } cases[] = {
      {"missing slot", "ii", {&value}},
      {"extra slot", "i", {&value, &value}},
      {"wrong kind", "i", {&octet}},
      {"element slot for an integer", "i", {&element}},
      {"null pointer", "i", {null_int}},
      {"text slot for a caller buffer", "g", {&element}},
      {"caller buffer for text", "a", {CallerBuffer{tiny}}},
      {"slot for a character without outputs", "{", {&value}},
  };
  // Two valid INTEGERs, enough for "ii", so any failure comes from the slots alone.
  std::vector<uint8_t> input = Hex("02 01 05 02 01 06");
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = DerOpen(input);
    EXPECT_EQ(DerScan(*reader, c.format, c.slots), kDerMalformed);
    EXPECT_EQ(reader->position(), 0u) << "nothing may be read before the slots are checked";
  }
}

TEST(DerReaderTest, OpenCopiesTheInput) {
  std::vector<uint8_t> input = Hex("02 01 05");
  auto reader = DerOpen(input);
  ASSERT_TRUE(reader);
  // Overwriting the caller's vector after DerOpen must not change what is scanned, so the reader
  // holds its own copy.
  input.assign(input.size(), 0xEE);
  int32_t value = 0;
  EXPECT_EQ(DerScan(*reader, "i", {&value}), 0);
  EXPECT_EQ(value, 5);
  // A default (empty) span yields no reader.
  EXPECT_FALSE(DerOpen(std::span<const uint8_t>()));
}

TEST(DerReaderTest, ReadAndUnread) {
  std::vector<uint8_t> input = Hex("01 02 03");
  auto reader = DerOpen(input);
  std::array<uint8_t, 2> two{};
  // DerRead copies up to the buffer's size and returns how many octets it copied: 2, then the 1
  // left, then 0 at the end.
  EXPECT_EQ(DerRead(*reader, two), 2);
  EXPECT_EQ(ToHex(two), "0102");
  std::array<uint8_t, 5> five{};
  EXPECT_EQ(DerRead(*reader, five), 1);
  EXPECT_EQ(DerRead(*reader, five), 0);
  // Push-back writes the given octets in front of the cursor.
  std::vector<uint8_t> back = Hex("AA BB");
  // With the cursor at 3, pushing back two octets moves it to 1 and overwrites the input there
  // with AA BB.
  EXPECT_EQ(DerUnread(*reader, back), 2);
  EXPECT_EQ(reader->position(), 1u);
  EXPECT_EQ(DerRead(*reader, five), 2);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(five.data(), 2)), "aabb");
  std::vector<uint8_t> too_many(4, 0);
  // Four octets cannot go in front of a cursor at 3, so DerUnread fails and the cursor stays put.
  EXPECT_EQ(DerUnread(*reader, too_many), kDerMalformed);
  EXPECT_EQ(reader->position(), 3u);
}

TEST(DerReaderTest, HeaderOctetsAreCopiedOut) {
  std::vector<uint8_t> input = Hex("BF 81 01 82 01 00");
  auto reader = DerOpen(input);
  DerHeaderOctets tag_octets;
  DerHeaderOctets length_octets;
  uint8_t class_bits = 0;
  // BF's top three bits give class bits A0; its low bits 1F mark a high tag number, and 81 01
  // encode 1 * 128 + 1 = 129. All three tag octets are copied out.
  EXPECT_EQ(DerReadTag(*reader, &class_bits, false, &tag_octets), 129);
  EXPECT_EQ(class_bits, 0xA0);
  EXPECT_EQ(tag_octets.count, 3);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(tag_octets.octets.data(), 3)), "bf8101");
  // 0x82 says two length octets follow; 01 00 is 256. The three length octets are copied out too.
  EXPECT_EQ(DerReadLength(*reader, &length_octets), 256);
  EXPECT_EQ(length_octets.count, 3);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(length_octets.octets.data(), 3)), "820100");
}

}  // namespace
}  // namespace tallowmark::asn1
