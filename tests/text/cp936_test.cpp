#include "text/cp936.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

namespace tallowmark {
namespace {

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += ' ';
  }
  return out;
}

std::string Units(std::u16string_view units) {
  std::string out;
  char buf[8];
  for (char16_t u : units) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

struct KnownCase {
  const char* name;
  std::u16string wide;
  std::string gbk;
};

// Both directions of characters whose codes are fixed for code page 936.
TEST(Cp936, KnownCharactersBothWays) {
  const KnownCase cases[] = {
      {"empty", u"", ""},
      {"ascii", u"abc XYZ 09~\x7F", "abc XYZ 09~\x7F"},
      {"zhong", u"中", "\xD6\xD0"},
      {"wen", u"文", "\xCE\xC4"},
      {"euro is one byte", u"€", "\x80"},
      {"first GB2312 hanzi", u"啊", "\xB0\xA1"},
      {"first GBK extension", u"丂", "\x81\x40"},
      {"ideographic space", u"\u3000", "\xA1\xA1"},
      {"middle dot", u"\u00B7", "\xA1\xA4"},
      {"em dash", u"\u2014", "\xA1\xAA"},
      {"fullwidth exclamation mark", u"\uFF01", "\xA3\xA1"},
      {"mixed", u"签名a中文b€",
       "\xC7\xA9\xC3\xFB"
       "a\xD6\xD0\xCE\xC4"
       "b\x80"},
      {"message text", u"源数据为空", "\xD4\xB4\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5"},
  };
  for (const KnownCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(GbkFromUtf16(c.wide)), Hex(c.gbk));
    EXPECT_EQ(Units(Utf16FromGbk(c.gbk)), Units(c.wide));
  }
}

// Every assigned double-byte code decodes to one character that encodes
// back to the same code; every other pair decodes to U+FFFD.
TEST(Cp936, EveryDoubleByteCodeRoundTrips) {
  int assigned = 0;
  std::string all;
  std::u16string expected;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string wide = Utf16FromGbk(pair);
      ASSERT_EQ(wide.size(), 1u) << Hex(pair);
      if (wide[0] == 0xFFFD) continue;
      ++assigned;
      ASSERT_EQ(Hex(GbkFromUtf16(wide)), Hex(pair)) << Units(wide);
      all += pair;
      expected += wide;
    }
  }
  // The double-byte repertoire of code page 936.
  EXPECT_EQ(assigned, 21791);
  // The same codes in one long text go through the block and fast paths.
  EXPECT_EQ(Utf16FromGbk(all), expected);
  EXPECT_EQ(GbkFromUtf16(expected), all);
}

struct DecodeCase {
  const char* name;
  std::string gbk;
  std::u16string wide;
};

TEST(Cp936, InvalidBytesBecomeReplacementCharacters) {
  const DecodeCase cases[] = {
      {"byte FF",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"lead byte at the end", "a\x81", u"a\uFFFD"},
      {"lead byte before a digit keeps the digit",
       "\x81"
       "0",
       u"\uFFFD0"},
      {"lead byte before 7F keeps 7F", "\x81\x7F", u"\uFFFD\x7F"},
      {"lead byte before FF", "\x81\xFF", u"\uFFFD\uFFFD"},
      {"unassigned pair takes both bytes",
       "\xAA\xA1"
       "a",
       u"\uFFFDa"},
      {"unassigned pair A2A0", "\xA2\xA0", u"\uFFFD"},
      {"zero byte is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Units(Utf16FromGbk(c.gbk)), Units(c.wide));
  }
}

struct EncodeCase {
  const char* name;
  std::u16string wide;
  std::string gbk;
};

TEST(Cp936, CharactersWithoutFormBecomeQuestionMarks) {
  const EncodeCase cases[] = {
      {"character beyond the BMP is one default", u"a\U0001F600b", "a?b"},
      {"lone high surrogate at the end", u"a\xD83D", "a?"},
      {"high surrogate before ASCII", u"\xD83Dx", "?x"},
      {"lone low surrogate", u"\xDE00x", "?x"},
      {"two high surrogates", u"\xD83D\xD83D", "??"},
      {"Thai letter", u"\u0E01", "?"},
      {"private use", u"\uE000", "?"},
      {"replacement character", u"\uFFFD", "?"},
      {"zero unit is kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(GbkFromUtf16(c.wide)), Hex(c.gbk));
  }
}

// A naive per-character encoder over the C library's converter, with the
// same default character, as the reference for long mixed texts.
std::string ReferenceGbk(std::u16string_view wide) {
  iconv_t cd = iconv_open("CP936", "UTF-16LE");
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char16_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) ++i;
      out += '?';
      continue;
    }
    char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    char buf[8];
    char* ip = in;
    char* op = buf;
    std::size_t il = 2, ol = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
      out += '?';
    } else {
      out.append(buf, sizeof buf - ol);
    }
  }
  iconv_close(cd);
  return out;
}

// Long texts that mix ASCII runs, Chinese, unmapped characters and pairs
// at every offset, so that runs start and end inside and across the
// 16-unit windows and the conversion blocks.
TEST(Cp936, LongMixedTextMatchesReference) {
  std::mt19937 rng(936);
  const char16_t pool[] = {u'a',      u'Z',      u' ',  u'\n',     u'中',     u'文',    u'€',
                           u'\u00B7', u'\u0E01', u'丂', u'\u9F98', u'\uFF01', u'\uFFE5'};
  for (int round = 0; round < 4; ++round) {
    std::u16string wide;
    while (wide.size() < 40000) {
      const int kind = static_cast<int>(rng() % 10);
      if (kind < 5) {
        wide.append(rng() % 40, static_cast<char16_t>(u'A' + rng() % 26));
      } else if (kind < 9) {
        wide += pool[rng() % std::size(pool)];
      } else {
        wide += u"\U0001F600";
      }
    }
    SCOPED_TRACE(round);
    const std::string gbk = GbkFromUtf16(wide);
    ASSERT_EQ(gbk, ReferenceGbk(wide));
    // Back again: everything but the default characters returns.
    std::u16string expected;
    for (std::size_t i = 0; i < wide.size(); ++i) {
      const char16_t c = wide[i];
      if (c == 0xD83D) {
        expected += u'?';
        ++i;
      } else {
        expected += (c == u'\u0E01') ? u'?' : c;
      }
    }
    ASSERT_EQ(Utf16FromGbk(gbk), expected);
  }
}

// A naive decoder with the same rules over the C library's converter, one
// character at a time, as the reference for long texts with broken bytes.
std::u16string ReferenceWide(std::string_view gbk) {
  iconv_t cd = iconv_open("UTF-16LE", "CP936");
  std::u16string out;
  std::size_t i = 0;
  while (i < gbk.size()) {
    const auto b = static_cast<uint8_t>(gbk[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    if (b == 0x80) {
      out += u'€';
      ++i;
      continue;
    }
    if (b == 0xFF || i + 1 >= gbk.size()) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    const auto trail = static_cast<uint8_t>(gbk[i + 1]);
    char in[2] = {gbk[i], gbk[i + 1]};
    unsigned char buf[8];
    char* ip = in;
    char* op = reinterpret_cast<char*>(buf);
    std::size_t il = 2, ol = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && ol == sizeof buf - 2) {
      out += static_cast<char16_t>(buf[0] | buf[1] << 8);
      i += 2;
    } else {
      out += u'\uFFFD';
      i += (trail >= 0x40 && trail != 0x7F && trail != 0xFF) ? 2 : 1;
    }
  }
  iconv_close(cd);
  return out;
}

TEST(Cp936, LongTextWithBrokenBytesMatchesReference) {
  std::mt19937 rng(1936);
  for (int round = 0; round < 6; ++round) {
    std::string gbk;
    while (gbk.size() < 40000) {
      switch (rng() % 12) {
        case 0: gbk.append(rng() % 40, 'a'); break;
        case 1: gbk += '\x80'; break;
        case 2: gbk += '\xFF'; break;
        case 3:
          gbk += static_cast<char>(0x81 + rng() % 126);
          break;  // lone lead or start of a pair
        case 4:
          gbk += static_cast<char>(0x81 + rng() % 126);
          gbk += static_cast<char>(rng() % 0x40);
          break;
        case 5: gbk += "\xAA\xA1"; break;  // unassigned pair
        default:
          gbk += static_cast<char>(0xB0 + rng() % 39);
          gbk += static_cast<char>(0xA1 + rng() % 94);
          break;
      }
    }
    // Cut at a random place so that texts also end inside a pair.
    gbk.resize(gbk.size() - rng() % 3);
    SCOPED_TRACE(round);
    ASSERT_EQ(Units(Utf16FromGbk(gbk)), Units(ReferenceWide(gbk)));
  }
}

// The pieces below shifted by every offset up to one round of them, so that
// each kind of character and each broken sequence falls on the blocks' and
// the kernels' vector boundaries in every position. Each text is checked
// through every way in: allocating, appending after text, appending into an
// output reserved for exactly the result (which must not be reallocated),
// and releasing.
TEST(Cp936, BlockAndVectorBoundariesInEveryAlignment) {
  const std::string pieces[] = {
      "\xD6\xD0\xCE\xC4\xB0\xA1\xC7\xA9\xC3\xFB\xD6\xD0\xCE\xC4\xB0\xA1\xC7\xA9",  // 中文啊签名中文啊签
      "The quick brown fox jumps over the lazy dog",
      "\x80",              // the euro sign
      "\x81\x40\x81\x7E",  // trail bytes below 0x80
      "\x81"
      "0",         // stray lead byte before ASCII
      "\xFF",      // never a lead byte
      "\xAA\xA1",  // unassigned pair
      "\n",
  };
  std::string base;
  for (std::size_t k = 0; base.size() < 8400; ++k) base += pieces[k * 5 % std::size(pieces)];
  std::size_t round = 0;
  for (const std::string& piece : pieces) round += piece.size();
  for (std::size_t offset = 0; offset <= round; ++offset) {
    const std::string gbk = std::string(offset, 'x') + base;
    SCOPED_TRACE(offset);
    const std::u16string expected = ReferenceWide(gbk);
    ASSERT_EQ(Units(Utf16FromGbk(gbk)), Units(expected));

    std::u16string appended = u"pre";
    AppendUtf16FromGbk(gbk, appended);
    ASSERT_EQ(appended, u"pre" + expected);

    std::u16string reserved;
    reserved.reserve(expected.size());
    const std::size_t capacity = reserved.capacity();
    AppendUtf16FromGbk(gbk, reserved);
    ASSERT_EQ(reserved, expected);
    EXPECT_EQ(reserved.capacity(), capacity);

    ASSERT_EQ(Utf16FromGbkReleasing(std::string(gbk)), expected);
  }
}

TEST(Cp936, AppendKeepsWhatIsThere) {
  std::string gbk = "x";
  AppendGbkFromUtf16(u"中", gbk);
  EXPECT_EQ(gbk, "x\xD6\xD0");
  std::u16string wide = u"y";
  AppendUtf16FromGbk("\xCE\xC4", wide);
  EXPECT_EQ(wide, u"y文");
}

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string wide;
};

TEST(Utf8, DecodesAndReplacesInvalidSequences) {
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two, three and four bytes", "\xC2\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"\u00A9中\U0001F600"},
      {"overlong two-byte form", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"overlong three-byte form", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut-off sequence at the end", "a\xE4\xB8", u"a\uFFFD"},
      {"cut-off sequence before ASCII", "\xE4\xB8x", u"\uFFFDx"},
      {"stray continuation byte", "\x80x", u"\uFFFDx"},
      {"byte FF", "\xFF", u"\uFFFD"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Units(Utf16FromUtf8(c.utf8)), Units(c.wide));
  }
}

TEST(Utf8, EncodesAndReplacesUnpairedSurrogates) {
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two, three and four bytes", "\xC2\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"\u00A9中\U0001F600"},
      {"lone high surrogate",
       "\xEF\xBF\xBD"
       "a",
       u"\xD83D"
       "a"},
      {"lone low surrogate", "a\xEF\xBF\xBD", u"a\xDE00"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(Utf8FromUtf16(c.wide)), Hex(c.utf8));
  }
}

TEST(Utf8, LongTextsRoundTripThroughBothCodePages) {
  std::u16string wide;
  std::mt19937 rng(8);
  while (wide.size() < 50000) {
    if (rng() % 3 == 0) {
      wide += u"签名中文€\u00E9";
    } else {
      wide.append(rng() % 50, u'q');
    }
  }
  const std::string utf8 = Utf8FromUtf16(wide);
  EXPECT_EQ(Utf16FromUtf8(utf8), wide);
  EXPECT_EQ(Utf8FromGbk(GbkFromUtf8(utf8)), utf8);
}

// The direct UTF-8 conversion gives what the way through UTF-16 gives, for
// every BMP character, characters beyond it, and broken sequences; in place
// it gives the same for valid text.
TEST(Utf8, ToCodePageDirectlyMatchesTheWayThroughUtf16) {
  std::string every_bmp;
  for (char32_t cp = 1; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    every_bmp += Utf8FromUtf16(std::u16string(1, static_cast<char16_t>(cp)));
    if (cp % 7 == 0) every_bmp += 'a';  // runs of every length between them
  }
  const struct {
    const char* name;
    std::string utf8;
    bool valid;
  } cases[] = {
      {"every BMP character", every_bmp, true},
      {"beyond the BMP",
       "a\xF0\x9F\x98\x80"
       "b\xF4\x8F\xBF\xBF",
       true},
      {"zero bytes kept", std::string("a\0\xE4\xB8\xAD\0", 6), true},
      {"euro sign", "\xE2\x82\xAC", true},
      {"stray continuation",
       "a\x80"
       "b",
       false},
      {"cut off at the end", "ab\xE4\xB8", false},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", false},
      {"encoded surrogate", "\xED\xA0\x80x", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead then ASCII",
       "\xE4"
       "abc\xF0\x9F"
       "d",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = GbkFromUtf16(Utf16FromUtf8(c.utf8));
    EXPECT_EQ(GbkFromUtf8(c.utf8), expected);
    if (c.valid) {
      std::string in_place = c.utf8;
      GbkFromValidUtf8InPlace(in_place);
      EXPECT_EQ(in_place, expected);
    }
  }
}

}  // namespace
}  // namespace tallowmark
