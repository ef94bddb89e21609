/*
 * Checks that DisplayWidth counts terminal columns in UTF-8 text: two for ideographs and
 * full-width forms, one for other characters, and one for each byte of a truncated sequence or
 * stray continuation byte. It also checks that PadRight pads to a column count and leaves wider
 * text unchanged.
 */
#include "host/terminal_text.h"

#include <gtest/gtest.h>

namespace tallowmark::host {
namespace {

TEST(TerminalText, WidthCountsWideCharactersTwice) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t width;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "CN=Alice", 8},
      {"ideographs", "CN=张三", 7},
      {"full-width colon and yen", "姓名：￥", 8},
      {"latin with accent (narrow)", "Jos\xC3\xA9", 4},
      {"truncated sequence counts per byte", "\xE5\xBC", 2},
      {"stray continuation byte",
       "a\x80"
       "b",
       3},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.name;
}

TEST(TerminalText, PadsToColumnsNotBytes) {
  EXPECT_EQ(PadRight("CN=张三", 10), "CN=张三   ");
  EXPECT_EQ(PadRight("CN=Alice", 10), "CN=Alice  ");
  EXPECT_EQ(PadRight("CN=Alexander", 4), "CN=Alexander");
}

}  // namespace
}  // namespace tallowmark::host
