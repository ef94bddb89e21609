/*
 * Tests two Base64 codecs. The line codec writes 64-character lines, each ending in a line feed,
 * reports sizes and status codes through an output length, and answers a size query when given an
 * empty output span. The plain codec writes one line followed by a zero byte and returns the text
 * length, or 0 for a failed decode. Helpers run each call the way callers must, a size query first
 * and then the real call, and check that no byte beyond the given span is written. A naive
 * decoder, ReferenceDecode, states the skipping and padding rules one byte at a time and is
 * compared with both fast decoders on random text.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "control/errors.h"

namespace tallowmark {
namespace {

// Views the string's bytes as uint8_t without copying; the string must outlive the span.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Takes only the first n bytes, so bytes past the reported length are ignored.
std::string Str(const std::vector<uint8_t>& v, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()), n);
}

struct LinesResult {
  int32_t status;
  std::string text;
};

LinesResult EncodeLines(std::string_view in) {
  int32_t size = -1;
  // An empty output span makes EncodeBase64Lines return 0 and put the needed size in size without
  // writing anything.
  EXPECT_EQ(EncodeBase64Lines(Bytes(in), {}, size), 0);
  // One spare byte past the needed size; the result is cut back to the reported length.
  std::vector<uint8_t> out(static_cast<std::size_t>(size) + 1, 0);
  int32_t length = -1;
  const int32_t status = EncodeBase64Lines(Bytes(in), out, length);
  EXPECT_EQ(length, size);
  // Clamping to zero keeps a length of -1 left by a failed call from turning into a huge size_t.
  return {status, Str(out, static_cast<std::size_t>(std::max(length, 0)))};
}

LinesResult DecodeLines(std::string_view in) {
  int32_t size = -1;
  EXPECT_EQ(DecodeBase64Lines(Bytes(in), {}, size), 0);
  // The size query for decoding answers the input length, an upper bound since four characters
  // never give more than three bytes.
  EXPECT_EQ(size, static_cast<int32_t>(in.size()));
  std::vector<uint8_t> out(in.size() + 1, 0);
  int32_t length = -1;
  const int32_t status = DecodeBase64Lines(Bytes(in), out, length);
  if (status != 0) return {status, ""};
  return {status, Str(out, static_cast<std::size_t>(length))};
}

std::string EncodePlain(std::string_view in) {
  // Filling with 0xAA makes the zero-byte check below meaningful; the capacity covers the text and
  // its terminator.
  std::vector<uint8_t> out(static_cast<std::size_t>(EncodedPlainCapacity(in.size())), 0xAA);
  const int32_t n = EncodeBase64Plain(Bytes(in), out);
  EXPECT_GE(n, 0);
  EXPECT_EQ(out[static_cast<std::size_t>(n)], 0) << "zero byte after the text";
  return Str(out, static_cast<std::size_t>(n));
}

// nullopt for the failure result 0.
std::optional<std::string> DecodePlain(std::string_view in) {
  std::vector<uint8_t> out(static_cast<std::size_t>(DecodedPlainCapacity(in.size())), 0);
  const int32_t n = DecodeBase64Plain(Bytes(in), out);
  // Empty input also gives 0, so an empty result cannot be told apart from a failure and maps to
  // nullopt too.
  if (n == 0) return std::nullopt;
  return Str(out, static_cast<std::size_t>(n));
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(Base64Lines, EncodesIntoLinesOf64) {
  struct Case {
    const char* name;
    std::string in;
    std::string text;
  };
  // Every 0xFF byte maps to the character /, so 48 of them give exactly one full line of 64.
  const std::string line48 = Repeat('\xFF', 48);
  const std::string chars64 = Repeat('/', 64);
  const Case cases[] = {
      {"empty input is one line feed", "", "\n"},
      {"one byte", "a", "YQ==\n"},
      {"two bytes", "ab", "YWI=\n"},
      {"three bytes", "abc", "YWJj\n"},
      {"binary", std::string("\x00\x10\x83\x10\x51\x87", 6), "ABCDEFGH\n"},
      {"48 bytes fill one line", line48, chars64 + "\n"},
      {"49 bytes start a second line", line48 + "\xFF", chars64 + "\n/w==\n"},
      {"50 bytes", line48 + "\xFF\xFF", chars64 + "\n//8=\n"},
      {"51 bytes", line48 + "\xFF\xFF\xFF", chars64 + "\n////\n"},
      {"96 bytes are two full lines", line48 + line48, chars64 + "\n" + chars64 + "\n"},
      {"98 bytes", line48 + line48 + "\xFF\xFF", chars64 + "\n" + chars64 + "\n//8=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LinesResult r = EncodeLines(c.in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(Base64Lines, SizeQueryFollowsTheLineFormula) {
  struct Case {
    std::size_t length;
    int64_t size;
  };
  // n = 4 * ceil(len / 3) characters and ceil(n / 64) line feeds.
  const Case cases[] = {{0, 1},   {1, 5},    {3, 5},    {47, 65},     {48, 65},
                        {49, 70}, {96, 130}, {97, 135}, {1000, 1357}, {104857600, 141994670}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(EncodedLinesLength(c.length), c.size);
  }
  // Two billion bytes would need about 2.7 billion bytes of text, beyond int32_t, so the query
  // answers -1.
  EXPECT_EQ(EncodedLinesLength(std::size_t{2'000'000'000}), -1) << "does not fit in int32";
}

TEST(Base64Lines, EncodeNeverWritesPastTheOutput) {
  // 49 bytes make 68 characters plus 2 line feeds.
  const std::string in = Repeat('x', 49);  // 70 bytes of text
  std::vector<uint8_t> out(80, 0xAA);
  int32_t length = 1234;
  // One byte short fails as a whole: the status is kBase64Encode, the length keeps its old value
  // and no byte is written.
  EXPECT_EQ(EncodeBase64Lines(Bytes(in), std::span<uint8_t>(out.data(), 69), length),
            code::kBase64Encode);
  EXPECT_EQ(length, 1234);
  for (uint8_t b : out) ASSERT_EQ(b, 0xAA) << "nothing written";
  EXPECT_EQ(EncodeBase64Lines(Bytes(in), std::span<uint8_t>(out.data(), 70), length), 0);
  EXPECT_EQ(length, 70);
  // The line codec writes no zero byte, so the byte just past the 70 stays untouched.
  EXPECT_EQ(out[70], 0xAA);
}

// One row checks both decoders on the same text, since their results differ on pads and tails.
struct DecodeCase {
  const char* name;
  std::string in;
  int32_t lines_status;
  std::string lines;                 // when lines_status is 0
  std::optional<std::string> plain;  // nullopt: DecodeBase64Plain gives 0
};

// The two decoders side by side: they agree on complete groups and differ
// on pads and broken tails.
TEST(Base64Decoders, HandlePadsSkippedBytesAndTails) {
  // The 64 alphabet characters in order make 16 complete groups, 48 bytes.
  const std::string kAll64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string kAll64Bytes(
      "\x00\x10\x83\x10\x51\x87\x20\x92\x8B\x30\xD3\x8F\x41\x14\x93\x51\x55\x97\x61\x96\x9B\x71\xD7"
      "\x9F\x82\x18\xA3\x92\x59\xA7\xA2\x9A\xAB\xB2\xDB\xAF\xC3\x1C\xB3\xD3\x5D\xB7\xE3\x9E\xBB\xF3"
      "\xDF\xBF",
      48);
  // Bytes outside the alphabet and = are skipped anywhere. The line decoder stops at the first
  // padded group and returns nothing at all when that group is misplaced; the plain decoder
  // decodes a misplaced group to no bytes and goes on.
  const DecodeCase cases[] = {
      {"plain groups", "QUJD", 0, "ABC", "ABC"},
      {"line feed and space inside", "QU\nJ D", 0, "ABC", "ABC"},
      {"carriage returns, tabs, bytes above 0x7F, punctuation", "\r\nQ\tU\xE4-J.D\r\n", 0, "ABC",
       "ABC"},
      {"zero byte is skipped", std::string("QU\0JD", 5), 0, "ABC", "ABC"},
      {"one pad gives two bytes", "QUI=", 0, "AB", "AB"},
      {"two pads give one byte", "QQ==", 0, "A", "A"},
      {"pads with skipped bytes between", "QQ\n=\n=", 0, "A", "A"},
      {"lines stop at the first padded group", "QQ==QQ==", 0, "A", "AA"},
      {"nothing after the padded group is read", "QUI=QUJDR", 0, "AB", std::nullopt},
      {"broken tail of five characters", "QUJDR", code::kBase64Decode, "", std::nullopt},
      {"broken tail of three characters", "QUJDQUJ", code::kBase64Decode, "", std::nullopt},
      {"single character", "Q", code::kBase64Decode, "", std::nullopt},
      {"pad first", "=QUJ", 0, "", std::nullopt},
      {"pad second", "Q=JD", 0, "", std::nullopt},
      {"pad third only", "QQ=A", 0, "", std::nullopt},
      {"three pads", "Q===", 0, "", std::nullopt},
      {"misplaced pad after good groups", "QUJDQ===", 0, "", "ABC"},
      {"misplaced pad before good groups", "Q===QUJD", 0, "", "ABC"},
      {"misplaced pad then broken tail", "Q===QU", 0, "", std::nullopt},
      {"empty text", "", 0, "", std::nullopt},
      {"only skipped bytes", "\r\n \t", 0, "", std::nullopt},
      {"zero bytes decoded", "AAAA", 0, std::string(3, '\0'), std::string(3, '\0')},
      {"all 64 values", kAll64, 0, kAll64Bytes, kAll64Bytes},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LinesResult lines = DecodeLines(c.in);
    EXPECT_EQ(lines.status, c.lines_status);
    if (c.lines_status == 0) {
      EXPECT_EQ(lines.text, c.lines);
    }
    EXPECT_EQ(DecodePlain(c.in), c.plain);
  }
}

TEST(Base64Decoders, NeverWritePastTheOutput) {
  // 12 characters in 4 groups decode to 9 bytes.
  const std::string in = "QUJDQUJDQUJD";  // 9 bytes
  std::vector<uint8_t> out(16, 0xAA);
  int32_t length = -1;
  EXPECT_EQ(DecodeBase64Lines(Bytes(in), std::span<uint8_t>(out.data(), 8), length),
            code::kBase64Decode);
  // On failure the line decoder reports length 0, and it either leaves its partial bytes alone or
  // clears them to zero.
  EXPECT_EQ(length, 0);
  for (uint8_t b : std::span(out).subspan(8)) ASSERT_EQ(b, 0xAA);
  for (uint8_t b : std::span(out).first(8))
    ASSERT_TRUE(b == 0 || b == 0xAA) << "partial result cleared";

  std::fill(out.begin(), out.end(), 0xAA);
  EXPECT_EQ(DecodeBase64Plain(Bytes(in), std::span<uint8_t>(out.data(), 8)), 0);
  for (uint8_t b : std::span(out).subspan(8)) ASSERT_EQ(b, 0xAA);

  // Nine bytes of room are enough for both decoders, and neither appends a terminator, so out[9]
  // keeps its fill.
  EXPECT_EQ(DecodeBase64Lines(Bytes(in), std::span<uint8_t>(out.data(), 9), length), 0);
  EXPECT_EQ(length, 9);
  EXPECT_EQ(DecodeBase64Plain(Bytes(in), std::span<uint8_t>(out.data(), 9)), 9);
  EXPECT_EQ(out[9], 0xAA);
}

TEST(Base64Plain, EncodesOnOneLine) {
  struct Case {
    const char* name;
    std::string in;
    std::string text;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"abc", "abc", "YWJj"},
      {"one byte", "a", "YQ=="},
      {"two bytes", "ab", "YWI="},
      {"49 bytes have no line feed", Repeat('\xFF', 49), Repeat('/', 64) + "/w=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodePlain(c.in), c.text);
  }
  // The text and its zero byte must fit.
  std::vector<uint8_t> out(8, 0xAA);
  // abcdef encodes to 8 characters and needs 9 bytes with the zero; with 8 the call returns -1 and
  // writes nothing.
  EXPECT_EQ(EncodeBase64Plain(Bytes("abcdef"), std::span<uint8_t>(out.data(), 8)), -1);
  EXPECT_EQ(out[0], 0xAA);
  out.resize(9);
  EXPECT_EQ(EncodeBase64Plain(Bytes("abcdef"), std::span<uint8_t>(out.data(), 9)), 8);
  EXPECT_EQ(Str(out, 9), std::string("YWJjZGVm\0", 9));
}

TEST(Base64, RandomDataRoundTripsThroughBothCodecs) {
  std::mt19937 rng(64);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < 200; ++n) lengths.push_back(n);
  // Ten further lengths from 1000 to 100999, on top of every length from 0 to 199.
  for (int k = 0; k < 10; ++k) lengths.push_back(1000 + rng() % 100000);
  for (std::size_t n : lengths) {
    SCOPED_TRACE(n);
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const LinesResult encoded = EncodeLines(data);
    ASSERT_EQ(encoded.status, 0);
    const LinesResult decoded = DecodeLines(encoded.text);
    ASSERT_EQ(decoded.status, 0);
    ASSERT_EQ(decoded.text, data);
    const std::string plain = EncodePlain(data);
    // Plain text is 4 * ceil(n / 3) characters, for example 7 bytes give 12.
    ASSERT_EQ(plain.size(), 4 * ((n + 2) / 3));
    // An empty plain decode reports 0, which DecodePlain cannot tell from failure, so the check
    // stops at n == 0.
    if (n == 0) continue;
    ASSERT_EQ(DecodePlain(plain), data);
    // A text of the line codec reads the same through the plain decoder.
    ASSERT_EQ(DecodePlain(encoded.text), data);
  }
}

// Naive decoders that follow the rules one byte at a time: the reference
// for the fast decoders.
int Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 64;
  return -1;
}

struct Reference {
  int32_t status;
  std::string bytes;
};

// Collects four values per group, skipping bytes outside the alphabet. A padded group is valid
// only as xx== or xxx=; in line mode decoding ends at the first padded group, and a misplaced pad
// there discards everything decoded so far.
Reference ReferenceDecode(std::string_view in, bool lines) {
  std::string out;
  int group[4];
  int count = 0;
  for (unsigned char c : in) {
    const int v = Value(c);
    // Skipped bytes do not count toward the group, so QU\nJD still forms the single group QUJD.
    if (v < 0) continue;
    group[count++] = v;
    if (count < 4) continue;
    count = 0;
    int bytes = 3;
    const bool padded = group[0] == 64 || group[1] == 64 || group[2] == 64 || group[3] == 64;
    if (padded) {
      if (group[0] == 64 || group[1] == 64 || (group[2] == 64 && group[3] != 64)) {
        bytes = 0;
      } else {
        // QQ== has its pad third, giving 1 byte; QUI= has it fourth only, giving 2.
        bytes = group[2] == 64 ? 1 : 2;
      }
      if (lines && bytes == 0) return {0, ""};
    }
    const uint32_t bits =
        (group[0] & 63) << 18 | (group[1] & 63) << 12 | (group[2] & 63) << 6 | (group[3] & 63);
    const char three[3] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                           static_cast<char>(bits)};
    out.append(three, static_cast<std::size_t>(bytes));
    if (lines && padded) return {0, out};
  }
  // A leftover of one to three values is a broken tail: an error code in line mode, and 0 with no
  // bytes in plain mode, which the test reads as failure.
  if (count != 0) return {lines ? code::kBase64Decode : 0, ""};
  return {0, out};
}

TEST(Base64Decoders, FastDecodersMatchNaiveReference) {
  std::mt19937 rng(1504);
  const char kAlphabetChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string skipped[] = {"\n", "\r\n", " ", "\x80", "\xFF", "-", std::string(1, '\0'),
                                 "\t"};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = rng() % (round < 2500 ? 200 : 5000);
    // Mostly clean text, so the fast path runs, with rare skipped bytes and pads.
    const unsigned skip_rate = 1 + rng() % 60;
    // About a quarter of the rounds have no pads at all.
    const unsigned pad_rate = rng() % 4 == 0 ? 0 : 1 + rng() % 400;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      if (rng() % skip_rate == 0 && skip_rate < 50) {
        text += skipped[rng() % std::size(skipped)];
      } else if (pad_rate != 0 && rng() % pad_rate == 0) {
        text += '=';
      } else {
        text += kAlphabetChars[rng() % 64];
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " text " << text);
    const Reference lines_ref = ReferenceDecode(text, true);
    const LinesResult lines = DecodeLines(text);
    ASSERT_EQ(lines.status, lines_ref.status);
    if (lines.status == 0) {
      ASSERT_EQ(lines.text, lines_ref.bytes);
    }

    const Reference plain_ref = ReferenceDecode(text, false);
    const std::optional<std::string> plain = DecodePlain(text);
    // A failed or empty reference result must both come back as nullopt, because DecodePlain maps
    // a result of 0 to nullopt.
    if (plain_ref.status != 0 || plain_ref.bytes.empty()) {
      ASSERT_EQ(plain, std::nullopt);
    } else {
      ASSERT_EQ(plain, plain_ref.bytes);
    }
  }
}

}  // namespace
}  // namespace tallowmark
