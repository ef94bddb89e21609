/*
 * Tests the text buffer types and the conversions between UTF-16 Bstr values and multibyte MbText.
 * Null must stay apart from empty, and conversion stops at the first zero unit or byte. Further
 * cases cover a length limit counted in converted bytes, one-shot taking of a field, and the
 * bounds of TextList. A Bstr held as UTF-8 must behave exactly as its UTF-16 form does.
 */
#include "text/text_buffers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallowmark {
namespace {

struct WideCase {
  const char* name;
  Bstr in;
  std::optional<std::string> gbk;  // nullopt: a null MbText
  // The expected CheckedLength is counted in converted bytes, not UTF-16 units; null and empty
  // both give 0, so only gbk tells them apart.
  int32_t checked_length;
};

TEST(TextBuffers, WideToMbAndCheckedLengthKeepNullApartFromEmpty) {
  const WideCase cases[] = {
      {"null", Bstr(), std::nullopt, 0},
      {"empty", Bstr(u""), "", 0},
      {"ascii", Bstr(u"abc"), "abc", 3},
      {"Chinese counts two bytes per character", Bstr(u"中文签名"),
       "\xD6\xD0\xCE\xC4\xC7\xA9\xC3\xFB", 8},
      {"character without a form becomes ?", Bstr(u"a\u0E01b"), "a?b", 3},
      {"text ends at the first zero unit", Bstr(std::u16string(u"ab\0cd", 5)), "ab", 2},
      {"text of only a zero unit converts to nothing", Bstr(std::u16string(u"\0x", 2)), "", 0},
  };
  for (const WideCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MbText text = WideToMb(c.in);
    // A null Bstr must give a null MbText, and any other input must give a non-null one, even when
    // that input converts to no bytes.
    ASSERT_EQ(text.IsNull(), !c.gbk.has_value());
    if (c.gbk) {
      EXPECT_EQ(text.View(), *c.gbk);
    }
    EXPECT_EQ(CheckedLength(c.in), c.checked_length);
  }
}

// The limit is on code page 936 bytes: Chinese characters count twice.
TEST(TextBuffers, CheckedLengthLimitIsOnConvertedBytes) {
  // Each such character converts to two bytes, so half the limit in characters fills the limit
  // exactly; a limit of 100 would take 50 characters.
  std::u16string wide(kMaxTextBytes / 2, u'中');
  EXPECT_EQ(CheckedLength(Bstr(wide)), kMaxTextBytes) << "exactly the limit is accepted";
  wide.push_back(u'a');
  // The extra ASCII character adds one byte, making kMaxTextBytes + 1, and CheckedLength reports
  // that as 0, the same value it gives for null.
  EXPECT_EQ(CheckedLength(Bstr(std::move(wide))), 0) << "one byte more is absent";
  // A text of half the limit in UTF-16 units that doubles beyond it.
  EXPECT_EQ(CheckedLength(Bstr(std::u16string(kMaxTextBytes / 2 + 1, u'文'))), 0);
}

struct MbCase {
  const char* name;
  std::string bytes;
  std::u16string wide;
};

TEST(TextBuffers, MbToWideStopsAtTheFirstZeroByte) {
  const MbCase cases[] = {
      {"empty gives an empty, non-null text", "", u""},
      {"two-byte characters give one unit each", "\xD6\xD0\xCE\xC4", u"中文"},
      {"zero byte ends the text", std::string("ab\0cd", 5), u"ab"},
      {"zero byte first", std::string("\0ab", 3), u""},
      {"invalid bytes are replaced, not rejected",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
  };
  for (const MbCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bstr wide = MbToWide(c.bytes);
    // Unlike WideToMb on a null Bstr, MbToWide gives a non-null result here even for empty input
    // or a leading zero byte.
    EXPECT_FALSE(wide.IsNull());
    EXPECT_EQ(wide.View(), c.wide);
  }
  // The code page argument switches the input from the default multibyte form to UTF-8, where the
  // three bytes are one character.
  EXPECT_EQ(MbToWide("\xE4\xB8\xAD", CodePage::kUtf8).View(), u"中");
}

TEST(TextBuffers, TakeTextIsOneShot) {
  MbText field = MbText::FromBytes("\xD6\xD0");
  EXPECT_EQ(TakeText(field).View(), u"中");
  // Taking the text leaves the field null, so a second TakeText gives null rather than the same
  // text again.
  EXPECT_TRUE(field.IsNull());
  EXPECT_TRUE(TakeText(field).IsNull()) << "a second read gives null";

  MbText empty = MbText::FromBytes("");
  const Bstr taken = TakeText(empty);
  // An empty but present field gives an empty, non-null Bstr, which keeps it apart from the null
  // left by an already-taken field.
  EXPECT_FALSE(taken.IsNull());
  EXPECT_TRUE(taken.View().empty());
}

TEST(TextBuffers, MbTextAndByteBufHandleZeroBytes) {
  EXPECT_EQ(MbText::FromBytes(std::string("ab\0c", 4)).View(), "ab");
  MbText text;
  text.Append(std::string("x\0y", 3));
  EXPECT_EQ(text.View(), "x");
  EXPECT_FALSE(text.IsNull());

  const ByteBuf buf(std::string("ab\0c", 4));
  // ByteBuf keeps all four bytes including the zero, while TextView stops at the zero just as
  // MbText does.
  EXPECT_EQ(buf.Length(), 4);
  EXPECT_EQ(buf.TextView(), "ab");
  EXPECT_TRUE(ByteBuf().IsEmpty());
}

TEST(TextBuffers, TextListRejectsEmptyEntriesAndBadIndexes) {
  TextList list;
  // The empty entry is refused and not counted, so Count below is 2, not 3.
  EXPECT_FALSE(list.Append(""));
  EXPECT_TRUE(list.Append("one"));
  EXPECT_TRUE(list.Append(std::string("t\0o", 3)));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(0), "one");
  // Get(1) holds "t\0o", and its size of 3 shows that a zero byte inside an entry is kept.
  EXPECT_EQ(list.Get(1)->size(), 3u) << "entries keep their length";
  // A negative index and an index equal to Count both give nullopt.
  EXPECT_EQ(list.Get(-1), std::nullopt);
  EXPECT_EQ(list.Get(2), std::nullopt);
}

// A Bstr kept as UTF-8 behaves as its wide form does everywhere: null and
// empty, comparison, conversions, and the one conversion that uses it up.
TEST(TextBuffers, Utf8FormActsAsItsWideForm) {
  const struct {
    const char* name;
    std::string utf8;
  } cases[] = {
      {"empty", ""},
      {"ascii with line feeds", "QUJD\nREVG\n"},
      {"Chinese and beyond the BMP", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
      {"zero inside", std::string("ab\0\xE4\xB8\xAD", 6)},
      {"character without a form",
       "a\xE0\xB8\x81"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bstr wide = Bstr::FromUtf8(c.utf8);
    const Bstr kept = Bstr::FromValidUtf8(std::string(c.utf8));
    // FromValidUtf8 keeps the bytes as given, so Utf8Form is non-null until something asks for the
    // UTF-16 form.
    ASSERT_NE(kept.Utf8Form(), nullptr);
    EXPECT_FALSE(kept.IsNull());
    // An empty text is absent yet not null; at the end of this test a null Bstr and an empty UTF-8
    // one compare unequal.
    EXPECT_EQ(kept.IsAbsent(), c.utf8.empty());
    EXPECT_EQ(kept.ToUtf8(), c.utf8);
    EXPECT_EQ(kept, Bstr::FromValidUtf8(std::string(c.utf8)));
    // The UTF-8 and wide inputs must give identical multibyte output in both code pages, including
    // the case with a zero inside, where conversion stops at that zero.
    EXPECT_EQ(WideToMb(kept).View(), WideToMb(wide).View());
    EXPECT_EQ(WideToMb(kept, CodePage::kUtf8).View(), WideToMb(wide, CodePage::kUtf8).View());

    // Used up in place when disposable; read and kept otherwise.
    Bstr disposable = Bstr::FromValidUtf8(std::string(c.utf8));
    disposable.MarkDisposable();
    // ConsumeToMb uses up a disposable Bstr and leaves it null afterwards.
    EXPECT_EQ(ConsumeToMb(disposable).View(), WideToMb(wide).View());
    EXPECT_TRUE(disposable.IsNull());
    const Bstr copy = kept;  // copies are never disposable
    // The copy is not disposable, so ConsumeToMb only reads it and its UTF-8 form stays intact.
    EXPECT_EQ(ConsumeToMb(copy).View(), WideToMb(wide).View());
    EXPECT_EQ(copy.ToUtf8(), c.utf8);

    // Widened once asked for UTF-16; equal to the wide form either way.
    EXPECT_EQ(kept, wide);
    EXPECT_EQ(kept.View(), wide.View());
    // Comparing with wide and calling View widen the kept form, so Utf8Form is now null, yet
    // ToUtf8 must still give the same bytes back.
    EXPECT_EQ(kept.Utf8Form(), nullptr);
    EXPECT_EQ(kept.ToUtf8(), c.utf8);
  }
  EXPECT_FALSE(Bstr() == Bstr::FromValidUtf8(""));
  EXPECT_TRUE(Bstr::FromValidUtf8("").IsAbsent());
}

}  // namespace
}  // namespace tallowmark
