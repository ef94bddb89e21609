/*
 * Tests the vectorised ASCII and JSON run kernels and the conversions built on them. Each
 * instruction set the machine offers is compared with plain reference predicates or with the
 * results of the portable set. The fixture forces each set in turn through wide::ForceIsa and
 * restores the best set after every test, because the forced choice stays in effect for later
 * calls. Inputs place a stopping element at every offset around the vector widths. Further inputs
 * are random texts and Base64 line texts containing bytes from outside the alphabet.
 */
#include "text/wide_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/base64.h"
#include "text/cp936.h"

namespace tallowmark {
namespace {

using wide::Isa;

// The kernels' contract written as plainly as possible.
bool AsciiByte(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool AsciiUnit(char16_t u) { return u < 0x80; }
// A plain JSON byte needs no escaping: it is 0x20 or above, below 0x80, and neither quote nor
// backslash.
bool JsonByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}
// The unit form also stops at 0x7F, unlike JsonByte, which lets 0x7F through, so for the narrowing
// kernel DEL ends a run.
bool JsonUnit(char16_t u) { return u >= 0x20 && u < 0x7F && u != u'"' && u != u'\\'; }

template <class In, class Pred>
std::size_t NaiveRun(const std::basic_string<In>& in, Pred pred) {
  std::size_t i = 0;
  while (i < in.size() && pred(in[i])) ++i;
  return i;
}

// Every set is listed here, and CheckAll skips any set that wide::Available reports as missing on
// this machine.
const Isa kIsas[] = {Isa::kPortable, Isa::kSse2, Isa::kAvx2};

const char* IsaName(Isa isa) {
  return isa == Isa::kAvx2 ? "avx2" : isa == Isa::kSse2 ? "sse2" : "portable";
}

class WideTextTest : public ::testing::Test {
 protected:
  // Restoring the best set keeps a set forced inside one test from carrying over into the next.
  void TearDown() override { wide::ForceIsa(wide::BestIsa()); }

  // Checks all four kernels on `bytes` (as bytes, and widened unit by unit
  // as units) under every available set.
  static void CheckAll(const std::string& bytes, const std::u16string& units,
                       const std::string& what) {
    for (const Isa isa : kIsas) {
      if (!wide::Available(isa)) continue;
      wide::ForceIsa(isa);
      SCOPED_TRACE(what + " " + IsaName(isa));
      // Each output has room for the whole input, which is the most a kernel can convert when
      // nothing stops it.
      std::u16string wout(bytes.size(), u'\0');
      std::string nout(units.size(), '\0');

      std::size_t n = wide::WidenAscii(bytes.data(), bytes.size(), wout.data());
      // The kernel returns how many leading elements it converted; that count must equal the plain
      // prefix length, and only those first n outputs are checked.
      ASSERT_EQ(n, NaiveRun(bytes, AsciiByte));
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(wout[i], static_cast<unsigned char>(bytes[i])) << i;

      n = wide::WidenJsonPlain(bytes.data(), bytes.size(), wout.data());
      ASSERT_EQ(n, NaiveRun(bytes, JsonByte));
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(wout[i], static_cast<unsigned char>(bytes[i])) << i;

      n = wide::NarrowAscii(units.data(), units.size(), nout.data());
      ASSERT_EQ(n, NaiveRun(units, AsciiUnit));
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<char16_t>(nout[i]), units[i]) << i;

      n = wide::NarrowJsonPlain(units.data(), units.size(), nout.data());
      ASSERT_EQ(n, NaiveRun(units, JsonUnit));
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<char16_t>(nout[i]), units[i]) << i;
    }
  }
};

TEST_F(WideTextTest, BestSetIsAvailable) {
  EXPECT_TRUE(wide::Available(Isa::kPortable));
  EXPECT_TRUE(wide::Available(wide::BestIsa()));
}

// A stopping element at every offset of inputs around the vector widths,
// for each kind of stopping element of each kernel.
TEST_F(WideTextTest, StopsAtEveryOffset) {
  struct Stopper {
    const char* name;
    char byte;
    char16_t unit;
  };
  // Each stopper pairs a byte for the widening kernels with a unit for the narrowing ones, and the
  // two need not share a value. U+8020 has 0x20, a plain value, as its low byte, so looking at low
  // bytes alone would not stop on it.
  const Stopper stoppers[] = {
      {"quote", '"', u'"'},
      {"backslash", '\\', u'\\'},
      {"control 0x1F", 0x1F, 0x1F},
      {"zero", 0, 0},
      {"del 0x7F", 0x7F, 0x7F},
      {"high byte 0x80", '\x80', 0x80},
      {"0xFF / U+00FF", '\xFF', 0xFF},
      {"U+0100", '\xC4', 0x100},
      {"lead E7 / U+7B7E", '\xE7', 0x7B7E},
      {"surrogate D800", '\xED', 0xD800},
      {"U+FF01", '\xEF', 0xFF01},
      {"U+FFFF", '\xFF', 0xFFFF},
      {"U+8020 (low byte plain)", '\xA0', 0x8020},
  };
  // The lengths lie on either side of the 8, 16, 32 and 64 element boundaries, so the stopper
  // falls inside, at the edge of and after full vectors.
  for (const std::size_t length :
       {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 100u}) {
    const std::string plain(length, 'a');
    const std::u16string plain16(length, u'a');
    // With no stopper, every kernel must convert the whole input.
    CheckAll(plain, plain16, "plain length " + std::to_string(length));
    for (const Stopper& s : stoppers) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string bytes = plain;
        std::u16string units = plain16;
        bytes[at] = s.byte;
        units[at] = s.unit;
        // A second stopper later must not matter.
        if (at + 5 < length) {
          bytes[at + 5] = '"';
          units[at + 5] = u'"';
        }
        CheckAll(
            bytes, units,
            std::string(s.name) + " at " + std::to_string(at) + " of " + std::to_string(length));
      }
    }
  }
}

TEST_F(WideTextTest, RandomTextsMatchThePlainForm) {
  // A fixed seed keeps the random texts the same on every run.
  std::mt19937 rng(936);
  for (int round = 0; round < 300; ++round) {
    const std::size_t length = rng() % 300;
    std::string bytes;
    std::u16string units;
    // rarity ranges from 1 to 200 per round, so some texts are almost all odd values and others
    // have long plain runs; with rarity 1 every element is odd.
    const int rarity = 1 + static_cast<int>(rng() % 200);
    for (std::size_t i = 0; i < length; ++i) {
      const bool odd = static_cast<int>(rng() % rarity) == 0;
      // Common values lie in 0x20 to 0x7E, which is plain for every kernel; odd values are random
      // 32-bit numbers cut down to a byte or a unit below.
      const uint32_t v = odd ? rng() : 0x20 + rng() % 0x5F;
      bytes += static_cast<char>(v);
      units += static_cast<char16_t>(v);
    }
    CheckAll(bytes, units, "round " + std::to_string(round));
  }
}

// The conversions built on the kernels give the same texts under every set:
// mixed ASCII and Chinese with the non-ASCII character at every offset,
// surrogate pairs, unpaired surrogates and invalid UTF-8.
TEST_F(WideTextTest, ConversionsAgreeAcrossSets) {
  std::vector<std::u16string> wides;
  std::vector<std::string> utf8s;
  for (std::size_t length : {1u, 15u, 16u, 17u, 32u, 33u, 70u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::u16string& odd :
           {std::u16string(u"中"), std::u16string(u"\U0001F600"),
            std::u16string(1, char16_t{0xD800}), std::u16string(1, char16_t{0xDC00}),
            std::u16string(u"é")}) {
        std::u16string w(length, u'x');
        // Replacing one unit with a surrogate pair lengthens the text by one; for example, length
        // 16 with the pair at 15 gives 17 units.
        w.replace(at, 1, odd);
        wides.push_back(w);
      }
      for (const std::string& odd :
           {std::string("\xE4\xB8\xAD"), std::string("\xE4\xB8"), std::string("\xC0\xAF"),
            std::string("\xED\xA0\x80"), std::string("\xF0\x9F\x98\x80"), std::string("\xFF")}) {
        std::string u(length, 'y');
        // Both well-formed and ill-formed UTF-8 pieces are put at every offset, so invalid input
        // also crosses each vector boundary.
        u.replace(at, 1, odd);
        utf8s.push_back(u);
      }
    }
  }
  // The portable results are computed first and serve as the expected values for the vector sets.
  wide::ForceIsa(Isa::kPortable);
  std::vector<std::string> gbk, utf8_of_wide;
  std::vector<std::u16string> back, from_utf8;
  for (const auto& w : wides) {
    gbk.push_back(GbkFromUtf16(w));
    // The round trip back to UTF-16 is recorded too and must also match across sets.
    back.push_back(Utf16FromGbk(gbk.back()));
    utf8_of_wide.push_back(Utf8FromUtf16(w));
  }
  for (const auto& u : utf8s) from_utf8.push_back(Utf16FromUtf8(u));
  // A few known results, so that the portable forms are checked too.
  EXPECT_EQ(GbkFromUtf16(u"ab中"), "ab\xD6\xD0");
  EXPECT_EQ(Utf16FromUtf8("a\xFF"
                          "b"),
            u"a\uFFFDb");
  // An unpaired surrogate is written as a replacement character rather than as its own encoded
  // form.
  EXPECT_EQ(Utf8FromUtf16(std::u16string(u"a") + char16_t{0xD800} + u"b"),
            "a\xEF\xBF\xBD"
            "b");
  for (const Isa isa : {Isa::kSse2, Isa::kAvx2}) {
    if (!wide::Available(isa)) continue;
    wide::ForceIsa(isa);
    SCOPED_TRACE(IsaName(isa));
    for (std::size_t k = 0; k < wides.size(); ++k) {
      ASSERT_EQ(GbkFromUtf16(wides[k]), gbk[k]) << k;
      ASSERT_EQ(Utf16FromGbk(gbk[k]), back[k]) << k;
      ASSERT_EQ(Utf8FromUtf16(wides[k]), utf8_of_wide[k]) << k;
    }
    for (std::size_t k = 0; k < utf8s.size(); ++k)
      ASSERT_EQ(Utf16FromUtf8(utf8s[k]), from_utf8[k]) << k;
  }
}

// The vector Base64 decoding gives what the table decoder gives, for line
// texts with every kind of byte outside the alphabet (pad, line feed,
// space, 0x80 and above, other punctuation) at every offset of the first
// vectors, and for outputs that end right at the buffer's end.
TEST_F(WideTextTest, Base64DecodingAgreesAcrossSets) {
  std::vector<uint8_t> bytes(300);
  std::mt19937 rng(64);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  std::vector<std::vector<uint8_t>> texts;
  for (std::size_t length : {0u, 1u, 2u, 3u, 23u, 24u, 47u, 48u, 49u, 96u, 300u}) {
    int32_t size = 0;
    // A first call with an empty output span reports the needed size in size; the second call then
    // fills a buffer of exactly that size.
    ASSERT_EQ(EncodeBase64Lines(std::span(bytes.data(), length), {}, size), 0);
    std::vector<uint8_t> text(static_cast<std::size_t>(size));
    ASSERT_EQ(EncodeBase64Lines(std::span(bytes.data(), length), text, size), 0);
    texts.push_back(text);
    // Every alphabet character in every place (all 64 values through the tables).
    std::vector<uint8_t> alphabet(text);
    for (std::size_t k = 0; k < alphabet.size(); ++k) {
      if (alphabet[k] != '\n' && alphabet[k] != '=')
        alphabet[k] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[k % 64];
    }
    texts.push_back(alphabet);
  }
  // A copy: the pushes below may move the texts.
  const std::vector<uint8_t> base = texts.back();
  for (const uint8_t odd :
       {uint8_t{'='}, uint8_t{'\n'}, uint8_t{' '}, uint8_t{'\r'}, uint8_t{0x80}, uint8_t{0xFF},
        uint8_t{'*'}, uint8_t{'-'}, uint8_t{'.'}, uint8_t{':'}, uint8_t{'@'}, uint8_t{'['},
        uint8_t{'_'}, uint8_t{'`'}, uint8_t{'{'}, uint8_t{0x7F}, uint8_t{0}, uint8_t{0x2A}}) {
    // base comes from the 300-byte input, long enough for every at below 140; each odd byte is
    // both written over a character and inserted before it.
    for (std::size_t at = 0; at < 140; ++at) {
      std::vector<uint8_t> text = base;
      text[at] = odd;
      texts.push_back(text);
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), odd);
      texts.push_back(text);
    }
  }
  struct Result {
    int32_t status, length;
    std::vector<uint8_t> out;
    int32_t plain;
    std::vector<uint8_t> plain_out;
  };
  // Each result records the line decoder's status, length and whole buffer, plus the plain
  // decoder's return value and buffer; the fill bytes 0xAB and 0xCD reveal any write past the
  // decoded bytes.
  auto decode = [](const std::vector<uint8_t>& text, std::size_t room) {
    Result r{};
    r.out.assign(room, 0xAB);
    r.status = DecodeBase64Lines(text, r.out, r.length);
    r.plain_out.assign(room, 0xCD);
    r.plain = DecodeBase64Plain(text, r.plain_out);
    return r;
  };
  for (const auto& text : texts) {
    // The room is one more than the text, about three quarters of it, which is near the decoded
    // size, or a fixed 24, so outputs that end at the buffer's end and short buffers are both
    // compared.
    for (const std::size_t room : {text.size() + 1, text.size() * 3 / 4, std::size_t{24}}) {
      wide::ForceIsa(Isa::kPortable);
      const Result want = decode(text, room);
      // Only the AVX2 set is compared with the portable one; without AVX2 only the portable decode
      // runs.
      if (!wide::Available(Isa::kAvx2)) continue;
      wide::ForceIsa(Isa::kAvx2);
      const Result got = decode(text, room);
      ASSERT_EQ(got.status, want.status);
      ASSERT_EQ(got.length, want.length);
      ASSERT_EQ(got.out, want.out);  // the bytes after the result too
      ASSERT_EQ(got.plain, want.plain);
      ASSERT_EQ(got.plain_out, want.plain_out);
    }
  }
}

}  // namespace
}  // namespace tallowmark
