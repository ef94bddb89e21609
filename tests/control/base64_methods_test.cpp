/*
 * Exercises two families of Base64 methods on the control. The framed pair, Base64Encode and
 * Base64Decode, take text and return text, and they set the error code and error text on every
 * call. The older family works through stored state: SetBase64Input keeps the text,
 * EncodeBase64Input or DecodeBase64Input fills base64Output, and GetBase64Output hands that result
 * out once. Every row of a table runs on the same fixture control, so each row also shows that an
 * earlier failure's code and text do not carry into the next success. The fake user interface
 * records message boxes, which lets the tests check when a box appears.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "control/control.h"
#include "control/errors.h"
#include "support/fake_ui.h"

namespace tallowmark {
namespace {

// A Bstr from UTF-8, or null for nullopt.
Bstr Arg(std::optional<std::string> utf8) { return utf8 ? Bstr::FromUtf8(*utf8) : Bstr(); }

// Every test gets one FakeUi and one Control built over a settings path that does not exist, so
// the control starts without any settings file.
class Base64MethodsTest : public ::testing::Test {
 protected:
  testing::FakeUi ui_;
  Control control_{ui_, "/nonexistent/CtlSettings.reg"};

  // Both helpers read through the control's public getters rather than state(), so they check the
  // values a caller actually receives.
  int32_t ErrorCode() {
    int32_t code = 0;
    control_.GetErrorCode(code);
    return code;
  }
  Bstr ErrorText() {
    Bstr text;
    control_.GetErrorText(text);
    return text;
  }
};

// One row for a framed method. status is the return value, which is 0 or 1 in these rows, and
// error_code and error_text are what the getters give afterwards. A nullopt stands for a null
// Bstr, which keeps null apart from empty.
struct FrameCase {
  const char* name;
  std::optional<std::string> in;  // nullopt: a null Bstr
  int32_t status;
  int32_t error_code;
  std::optional<std::string> out;  // nullopt: a null Bstr
  std::optional<std::string> error_text;
};

// The rows show that the text is turned into GBK bytes before encoding: two Chinese characters
// become four bytes and the euro sign becomes one. Every output ends in a line feed. A leading
// zero unit cuts "\0abc" down to nothing, so that row fails exactly as the empty text does.
TEST_F(Base64MethodsTest, Base64EncodeGivesLinesOfTheGbkBytes) {
  const FrameCase cases[] = {
      {"abc", "abc", 0, 0, "YWJj\n", std::nullopt},
      {"two Chinese characters are four GBK bytes", "中文", 0, 0, "1tDOxA==\n", std::nullopt},
      {"euro sign is one byte", "€", 0, 0, "gA==\n", std::nullopt},
      {"null text", std::nullopt, 1, code::kNoSourceData, std::nullopt, "源数据为空"},
      {"empty text", "", 1, code::kNoSourceData, std::nullopt, "源数据为空"},
      {"text cut to nothing by a zero unit", std::string("\0abc", 4), 1, code::kNoSourceData,
       std::nullopt, "源数据为空"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding out with a non-null value shows that a failure sets it to null instead of leaving
    // the old value in place.
    Bstr out = Bstr::FromUtf8("stale");
    EXPECT_EQ(control_.Base64Encode(Arg(c.in), out), c.status);
    EXPECT_EQ(out, Arg(c.out));
    EXPECT_EQ(ErrorCode(), c.error_code);
    EXPECT_EQ(ErrorText(), Arg(c.error_text));
  }
  // 49 bytes: a full line of 64 characters, then a line of 4.
  Bstr out;
  ASSERT_EQ(control_.Base64Encode(Arg(std::string(49, 'a')), out), 0);
  const std::string text = out.ToUtf8();
  // 70 is 64 characters for the first 48 bytes, one line feed, 4 characters for the last byte with
  // its padding, and a final line feed.
  ASSERT_EQ(text.size(), 70u);
  EXPECT_EQ(text.substr(0, 8), "YWFhYWFh");
  EXPECT_EQ(text[64], '\n');
  EXPECT_EQ(text.back(), '\n');
  // Lines end with a bare line feed, and no carriage return appears anywhere.
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// Decoding skips line breaks and spaces, stops at the first padded group, and cuts the result at
// the first zero byte. A misplaced pad still succeeds with an empty text. A five-character tail,
// which is not a whole group of four, fails with kBase64Decode.
TEST_F(Base64MethodsTest, Base64DecodeGivesTextUpToTheFirstZeroByte) {
  const FrameCase cases[] = {
      {"abc", "YWJj", 0, 0, "abc", std::nullopt},
      {"lines and spaces are skipped", "YW\r\nJ j\n", 0, 0, "abc", std::nullopt},
      {"GBK bytes become Chinese", "1tDOxA==", 0, 0, "中文", std::nullopt},
      {"decoding stops at the first padded group", "QQ==QQ==", 0, 0, "A", std::nullopt},
      {"zero byte ends the text", "YQBi", 0, 0, "a", std::nullopt},
      {"misplaced pad gives an empty text", "Q===", 0, 0, "", std::nullopt},
      {"broken tail", "QUJDR", 1, code::kBase64Decode, std::nullopt, "Base64解码失败"},
      {"null text", std::nullopt, 1, code::kNoSourceData, std::nullopt, "源数据为空"},
      {"empty text", "", 1, code::kNoSourceData, std::nullopt, "源数据为空"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bstr out = Bstr::FromUtf8("stale");
    EXPECT_EQ(control_.Base64Decode(Arg(c.in), out), c.status);
    EXPECT_EQ(out, Arg(c.out));
    EXPECT_EQ(ErrorCode(), c.error_code);
    EXPECT_EQ(ErrorText(), Arg(c.error_text));
  }
  // The framed methods report only through their status and the error getters, so none of the rows
  // above opened a box, whether it failed or not.
  EXPECT_TRUE(ui_.boxes().empty()) << "framed methods show no boxes";
}

// The failed decode leaves a code and a non-null text behind. The next success resets both,
// setting the code to 0 and the text to null.
TEST_F(Base64MethodsTest, SuccessClearsTheLastFailure) {
  Bstr out;
  ASSERT_EQ(control_.Base64Decode(Arg("QUJDR"), out), 1);
  ASSERT_FALSE(ErrorText().IsNull());
  ASSERT_EQ(control_.Base64Encode(Arg("x"), out), 0);
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_TRUE(ErrorText().IsNull());
}

TEST_F(Base64MethodsTest, SetBase64InputWithoutTextShowsTheBox) {
  // errorCode is seeded so the checks below can prove that the null-text path shows its box
  // without writing the error code and without storing any input.
  control_.state().errorCode = -10005;
  EXPECT_EQ(control_.SetBase64Input(Bstr()), 1);
  ASSERT_EQ(ui_.boxes().size(), 1u);
  EXPECT_EQ(ui_.boxes()[0].text, "BASE64变换的输入内容为空!");
  EXPECT_EQ(ui_.boxes()[0].caption, "错误");
  EXPECT_EQ(ui_.boxes()[0].style, 0x30u);
  EXPECT_EQ(ErrorCode(), -10005) << "errorCode untouched";
  EXPECT_TRUE(control_.state().base64Input.IsNull());

  // An empty text is kept as an empty input, without a box.
  EXPECT_EQ(control_.SetBase64Input(Arg("")), 0);
  // Empty and null are handled differently: an empty text returns 0 and is stored as non-null, and
  // the box count stays at one.
  EXPECT_EQ(ui_.boxes().size(), 1u);
  EXPECT_FALSE(control_.state().base64Input.IsNull());
}

TEST_F(Base64MethodsTest, EncodeAndDecodeInputWithoutInputFail) {
  // When nothing is stored as input, both input methods return 1 and clear any earlier
  // base64Output, and they leave the seeded error code as it was.
  control_.state().errorCode = -10005;
  control_.state().base64Output = MbText::FromBytes("old");
  EXPECT_EQ(control_.EncodeBase64Input(), 1);
  EXPECT_TRUE(control_.state().base64Output.IsNull());
  control_.state().base64Output = MbText::FromBytes("old");
  EXPECT_EQ(control_.DecodeBase64Input(), 1);
  EXPECT_TRUE(control_.state().base64Output.IsNull());
  EXPECT_EQ(ErrorCode(), -10005) << "errorCode untouched";
}

// output is what the first GetBase64Output call gives, and a nullopt means a null Bstr.
struct OlderCase {
  const char* name;
  std::string input;
  bool decode;
  int32_t status;
  int32_t error_code;
  std::optional<std::string> output;  // what GetBase64Output gives
};

// The older codec behaves unlike the framed one. Encoding puts all 49 bytes on one line of 68
// characters with no line feed, and empty input encodes to an empty but non-null text. Decoding
// continues past padded groups, so "QQ==QQ==" gives two bytes. A broken tail, a pad-only result or
// empty input fails with kBase64InputBad, and no output is left to read.
TEST_F(Base64MethodsTest, OlderMethodsUseThePlainCodec) {
  const OlderCase cases[] = {
      {"encode is one line", std::string(49, 'a'), false, 0, 0,
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YWFh"
       "YQ=="},
      {"encode Chinese", "中文abc", false, 0, 0, "1tDOxGFiYw=="},
      {"encode empty input", "", false, 0, 0, ""},
      {"decode every padded group", "QQ==QQ==", true, 0, 0, "AA"},
      {"decode skips line feeds", "1tDO\nxA==", true, 0, 0, "中文"},
      {"decode up to the zero byte", "YQBi", true, 0, 0, "a"},
      {"decode broken tail", "QUJDR", true, 1, code::kBase64InputBad, std::nullopt},
      {"decode nothing", "Q===", true, 1, code::kBase64InputBad, std::nullopt},
      {"decode empty input", "", true, 1, code::kBase64InputBad, std::nullopt},
  };
  for (const OlderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // errorCode is set to 99 before each row, so the check below proves that the method wrote its
    // code, including 0 on success.
    control_.state().errorCode = 99;
    ASSERT_EQ(control_.SetBase64Input(Arg(c.input)), 0);
    EXPECT_EQ(c.decode ? control_.DecodeBase64Input() : control_.EncodeBase64Input(), c.status);
    EXPECT_EQ(ErrorCode(), c.error_code);
    Bstr out = Bstr::FromUtf8("stale");
    EXPECT_EQ(control_.GetBase64Output(out), 0);
    EXPECT_EQ(out, Arg(c.output));
    // The read is one-shot and releases the input too.
    EXPECT_EQ(control_.GetBase64Output(out), 0);
    EXPECT_TRUE(out.IsNull());
    // Encoding fails straight after the read, which shows that the read also dropped the stored
    // input.
    EXPECT_EQ(control_.EncodeBase64Input(), 1);
  }
  // Non-null input never makes SetBase64Input show its box, and neither codec path shows one.
  EXPECT_TRUE(ui_.boxes().empty());
}

}  // namespace
}  // namespace tallowmark
