// The control object's settings, setters and getters.
#include "control/control.h"

#include <gtest/gtest.h>

#include "ui/scripted_ui.h"

namespace tallowmark {
namespace {

class ControlTest : public ::testing::Test {
 protected:
  ControlTest() : ui_(MakeUi()), control_(ui_, "/nonexistent/CtlSettings.reg") {}

  // An empty script parses into a user interface with no scripted answers, and its transcript
  // records each box the control shows.
  static ui::ScriptedUi MakeUi() {
    std::string error;
    return *ui::ScriptedUi::FromText("", error);
  }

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

  // ui_ is declared before control_, so it is constructed first and is ready by the time the
  // control is built over it.
  ui::ScriptedUi ui_;
  Control control_;
};

// With no settings file, the max file size is 10,240,000, the compress threshold is 0x40000000,
// the DN delimiter is "|", every signing certificate item is null, and no failure is recorded.
TEST_F(ControlTest, DefaultsAtCreation) {
  int32_t value = 0;
  control_.GetMaxFileSize(value);
  EXPECT_EQ(value, 10'240'000);  // no settings file
  control_.GetCompressThreshold(value);
  EXPECT_EQ(value, 0x40000000);
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_TRUE(ErrorText().IsNull());
  EXPECT_EQ(control_.state().dnDelimiter.View(), "|");
  for (const Bstr& item : control_.state().signCertItems.items) EXPECT_TRUE(item.IsNull());
}

// A non-positive value leaves both settings unchanged. For the max file size, 10,240,000 acts as a
// ceiling: setting 20,000,000 while the value is 1 gives 10,240,000, not 1 and not 20,000,000. The
// threshold takes the same 20,000,000 whole.
TEST_F(ControlTest, MaxFileSizeAndCompressThresholdIgnoreNonPositiveValues) {
  struct Case {
    int32_t set;
    int32_t max_file_size;
    int32_t threshold;
  };
  // Applied in order: each row starts from the previous row's state.
  const Case cases[] = {
      {0, 10'240'000, 0x40000000},
      {-5, 10'240'000, 0x40000000},
      {1, 1, 1},
      {20'000'000, 10'240'000, 20'000'000},
      {10'240'000, 10'240'000, 10'240'000},
      {-1, 10'240'000, 10'240'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // Both setters return 0 even when they ignore or cut the value, so only the getters show what
    // happened.
    EXPECT_EQ(control_.SetMaxFileSize(c.set), 0);
    EXPECT_EQ(control_.SetCompressThreshold(c.set), 0);
    int32_t value = 0;
    control_.GetMaxFileSize(value);
    EXPECT_EQ(value, c.max_file_size);
    control_.GetCompressThreshold(value);
    EXPECT_EQ(value, c.threshold);
  }
}

// A DN can have at most five delimiter-separated parts. A sixth part shows a box and nulls both
// signerDn and signerDnText, yet the call still returns 0.
TEST_F(ControlTest, SetSignerDnChecksDelimiterAndPartCount) {
  // Five parts are accepted.
  EXPECT_EQ(control_.SetSignerDN(Bstr(u"a|b|c|d|e")), 0);
  EXPECT_EQ(control_.state().signerDn.View(), "a|b|c|d|e");
  EXPECT_EQ(control_.state().signerDnText, Bstr(u"a|b|c|d|e"));
  EXPECT_TRUE(ui_.transcript().empty());

  // Six parts: the box, and no DN at all afterwards.
  EXPECT_EQ(control_.SetSignerDN(Bstr(u"a|b|c|d|e|f")), 0);
  ASSERT_EQ(ui_.transcript().size(), 1u);
  EXPECT_EQ(
      ui_.transcript()[0],
      R"({"kind":"box","caption":"DN设置失败","text":"部分DN最多为5个","style":0,"answer":"ok"})");
  EXPECT_TRUE(control_.state().signerDn.IsNull());
  EXPECT_TRUE(control_.state().signerDnText.IsNull());

  // An empty DN clears signerDn but keeps signerDnText.
  control_.SetSignerDN(Bstr(u"CN=Alice"));
  control_.SetSignerDN(Bstr(u""));
  // An empty DN nulls signerDn but keeps the earlier text, "CN=Alice".
  EXPECT_TRUE(control_.state().signerDn.IsNull());
  EXPECT_EQ(control_.state().signerDnText, Bstr(u"CN=Alice"));

  // Without a delimiter nothing changes.
  control_.SetSignerDN(Bstr(u"CN=Bob"));
  control_.SetDelimiter(Bstr(u""));
  control_.SetSignerDN(Bstr(u"CN=Carol"));
  // The transcript holds only two boxes, so the empty DN and the valid DNs showed none.
  ASSERT_EQ(ui_.transcript().size(), 2u);
  EXPECT_EQ(
      ui_.transcript()[1],
      R"({"kind":"box","caption":"设置分隔符","text":"未设置DN分隔符","style":0,"answer":"ok"})");
  // With no delimiter set, the box appears and the earlier "CN=Bob" stays in place. errorCode is
  // still 0 because box paths do not write it.
  EXPECT_EQ(control_.state().signerDn.View(), "CN=Bob");
  EXPECT_EQ(ErrorCode(), 0);
}

// The delimiter hits are counted left to right without overlap. The "|||" in "a|||b||c||d||e"
// matches "||" once, and the leftover "|" starts no new match. That gives four hits, which means
// five parts, so the DN is accepted without a box.
TEST_F(ControlTest, DelimiterHitsDoNotOverlap) {
  control_.SetDelimiter(Bstr(u"||"));
  control_.SetSignerDN(Bstr(u"a|||b||c||d||e"));  // four hits: "|||" counts once
  EXPECT_EQ(control_.state().signerDn.View(), "a|||b||c||d||e");
  EXPECT_TRUE(ui_.transcript().empty());
}

// GetFormSignature returns the stored signature and also empties signForm, and a second call gives
// null. An empty but non-null hashResult comes back empty and non-null. A sign envelope that was
// never set comes back null.
TEST_F(ControlTest, TakingGettersReadOnce) {
  control_.state().formSignature = MbText::FromBytes("MIIB");
  control_.state().signForm = ByteBuf(std::string("record"));
  Bstr out;
  EXPECT_EQ(control_.GetFormSignature(out), 0);
  EXPECT_EQ(out, Bstr(u"MIIB"));
  EXPECT_TRUE(control_.state().signForm.IsEmpty());
  EXPECT_EQ(control_.GetFormSignature(out), 0);
  EXPECT_TRUE(out.IsNull());

  control_.state().hashResult = MbText::FromBytes("");
  control_.GetHashResult(out);
  EXPECT_FALSE(out.IsNull());
  EXPECT_TRUE(out.View().empty());

  control_.GetSignEnvelope(out);
  EXPECT_TRUE(out.IsNull());
}

// Null and empty source text both fail with -10001. A success stores the text in its code-page
// bytes, where the two Chinese characters become four bytes, and it clears the failure.
TEST_F(ControlTest, SetSourceTextAndGetResultText) {
  EXPECT_EQ(control_.SetSourceText(Bstr()), 1);
  EXPECT_EQ(ErrorCode(), -10001);
  EXPECT_EQ(ErrorText(), Bstr(u"源数据为空"));
  EXPECT_EQ(control_.SetSourceText(Bstr(u"")), 1);

  EXPECT_EQ(control_.SetSourceText(Bstr(u"中文abc")), 0);
  EXPECT_EQ(control_.state().source.View(),
            "\xD6\xD0\xCE\xC4"
            "abc");
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_TRUE(ErrorText().IsNull());

  Bstr out(u"stale");
  // With no result stored, the getter returns 0 and gives null in place of the stale text.
  EXPECT_EQ(control_.GetResultText(out), 0);
  EXPECT_TRUE(out.IsNull());
  control_.state().result =
      ByteBuf(std::string("\xD6\xD0"
                          "a\0tail",
                          7));
  EXPECT_EQ(control_.GetResultText(out), 0);
  // The text stops at the first zero byte, yet the stored result keeps all 7 bytes, so this getter
  // does not consume the result.
  EXPECT_EQ(out, Bstr(u"中a"));  // up to the first zero byte
  EXPECT_EQ(control_.state().result.Length(), 7);
}

// Kinds 1 to 5 are valid, and kind 1 reads items[0]. Any other kind fails with -10008 and its
// text, and the out value becomes null. A valid kind whose item was never set succeeds with a null
// value.
TEST_F(ControlTest, CertItemKindsOutsideOneToFiveFail) {
  control_.state().signCertItems.items[0] = Bstr(u"C=CN, CN=Alice");
  for (int32_t kind : {0, 6, -1}) {
    SCOPED_TRACE(kind);
    Bstr out(u"stale");
    EXPECT_EQ(control_.GetSignCertItem(kind, out), 1);
    EXPECT_TRUE(out.IsNull());
    EXPECT_EQ(ErrorCode(), -10008);
    EXPECT_EQ(ErrorText(), Bstr(u"类型错误，没有该类型的值"));
    EXPECT_EQ(control_.GetCryptCertItem(kind, out), 1);
  }
  Bstr out;
  EXPECT_EQ(control_.GetSignCertItem(1, out), 0);
  EXPECT_EQ(out, Bstr(u"C=CN, CN=Alice"));
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_TRUE(ErrorText().IsNull());
  EXPECT_EQ(control_.GetCryptCertItem(2, out), 0);
  EXPECT_TRUE(out.IsNull());
}

// Setters keep a null argument as null and an empty one as empty. A null delimiter makes
// dnDelimiter null. EnableConfirm and DisableConfirm store 1 and 0.
TEST_F(ControlTest, SettersKeepNullApartFromEmpty) {
  control_.SetSignText(Bstr());
  EXPECT_TRUE(control_.state().signText.IsNull());
  control_.SetSignText(Bstr(u""));
  EXPECT_FALSE(control_.state().signText.IsNull());
  control_.SetDetachedContent(Bstr(u"x"));
  EXPECT_EQ(control_.state().detachedContent.View(), "x");
  control_.SetDelimiter(Bstr());
  EXPECT_TRUE(control_.state().dnDelimiter.IsNull());
  control_.EnableConfirm();
  EXPECT_EQ(control_.state().confirmEnabled, 1);
  control_.DisableConfirm();
  EXPECT_EQ(control_.state().confirmEnabled, 0);
}

// SetSilentMode stores 7 as 1 and clears the recorded failure code and text.
TEST_F(ControlTest, SilentModeClearsTheOutcome) {
  control_.SetSourceText(Bstr());
  ASSERT_EQ(ErrorCode(), -10001);
  EXPECT_EQ(control_.SetSilentMode(7), 0);
  EXPECT_EQ(control_.state().silentMode, 1);
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_TRUE(ErrorText().IsNull());
}

// The resource text is non-null and non-empty even with no settings file.
TEST_F(ControlTest, ResourceText) {
  Bstr out;
  EXPECT_EQ(control_.GetResourceText(out), 0);
  EXPECT_FALSE(out.IsNull());
  EXPECT_FALSE(out.View().empty());
}

}  // namespace
}  // namespace tallowmark
