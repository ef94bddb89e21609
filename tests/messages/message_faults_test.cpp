// Message arguments at their bounds: data with an embedded U+0000, and
// message texts longer than the text limit that the control itself makes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "messages/message_limits.h"
#include "messages/message_pattern.h"
#include "support/message_fixture.h"
#include "text/base64.h"

namespace tallowmark::testing {
namespace {

class MessageFaultsTest : public MessageTest {};

Bstr WithZero(std::u16string text) { return Bstr(std::move(text)); }

// VerifyData compares only the text before a zero, so an argument with a
// zero before its end must fail: the caller would show all of it.
TEST_F(MessageFaultsTest, DataWithAZeroBeforeItsEndDoesNotVerify) {
  Control& control = NewControl();
  Bstr detached, attached;
  ASSERT_EQ(control.SignData(Wide("data"), Wide("CN=Alice"), detached), 0);
  ASSERT_EQ(control.SetSourceText(Wide("data")), 0);
  ASSERT_EQ(control.SignSource(Wide("CN=Alice"), attached), 0);
  const struct {
    const char* label;
    const Bstr* signature;
    Bstr data;
    int32_t status;
    int32_t code;
    const char* text;
  } cases[] = {
      {"detached, zero then more", &detached, WithZero(std::u16string(u"data\0EVIL", 9)), 1, -10010,
       "验证错误"},
      {"attached, zero then more", &attached, WithZero(std::u16string(u"data\0EVIL", 9)), 1, -10010,
       "验证错误"},
      {"detached, zero then one character", &detached, WithZero(std::u16string(u"data\0!", 6)), 1,
       -10010, "验证错误"},
      {"zero first", &detached, WithZero(std::u16string(u"\0data", 5)), 1, -10001, "源数据为空"},
      {"one zero at the end", &detached, WithZero(std::u16string(u"data\0", 5)), 0, 0, "<null>"},
      {"plain data", &detached, Wide("data"), 0, 0, "<null>"},
  };
  // The same whether the data is the caller's own, or a host's argument
  // (disposable, wide or kept as UTF-8) that the method uses up.
  enum class Form { kKept, kDisposableWide, kDisposableUtf8 };
  for (const auto& c : cases) {
    for (const Form form : {Form::kKept, Form::kDisposableWide, Form::kDisposableUtf8}) {
      SCOPED_TRACE(std::string(c.label) + " form " + std::to_string(static_cast<int>(form)));
      Bstr data = form == Form::kDisposableUtf8 ? Bstr::FromValidUtf8(c.data.ToUtf8()) : c.data;
      if (form != Form::kKept) data.MarkDisposable();
      const Outcome outcome = OutcomeOf(control, control.VerifyData(*c.signature, data));
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.code, c.code);
      EXPECT_EQ(outcome.text, c.text);
      if (c.status != 0) {
        for (const Bstr& item : control.state().signCertItems.items) EXPECT_TRUE(item.IsNull());
      }
    }
  }
}

// The bound is the line codec's text of the largest message: a source at
// the text limit with the largest certificates a store keeps and the
// structure around them.
TEST_F(MessageFaultsTest, MessageBoundCoversTheLargestMessageTheControlMakes) {
  using messages::LinesTextLength;
  for (uint64_t octets : {0ull, 1ull, 2ull, 3ull, 47ull, 48ull, 49ull, 1000ull, 104857600ull}) {
    SCOPED_TRACE(octets);
    EXPECT_EQ(static_cast<int64_t>(LinesTextLength(octets)), EncodedLinesLength(octets));
  }
  EXPECT_EQ(messages::kMaxMessageTextBytes, LinesTextLength(messages::kMaxMessageOctets));
  // What a source at the limit signed to (as measured): well within.
  EXPECT_GE(messages::kMaxMessageTextBytes, 141'996'201u);
  EXPECT_GT(messages::kMaxMessageTextBytes, static_cast<uint64_t>(kMaxTextBytes));
  EXPECT_LE(messages::kMaxMessageTextBytes, static_cast<uint64_t>(INT32_MAX));
}

// A message text just above the text limit is read (and fails on its
// content, not on its length), by the two methods that refused the
// control's own largest messages; every message argument (VerifyData's
// signature, DecryptToResult, DecryptVerifyToResult) takes the same bound
// through RequireMessageText.
TEST_F(MessageFaultsTest, MessageArgumentsAboveTheTextLimitAreRead) {
  const Bstr message(std::u16string(static_cast<size_t>(kMaxTextBytes) + 64, u'A'));
  EXPECT_TRUE(messages::OptionalMessageText(message).has_value());
  EXPECT_FALSE(messages::OptionalText(message).has_value());
  Control& control = NewControl();
  const struct {
    const char* label;
    std::function<int32_t()> call;
  } cases[] = {
      {"VerifyToResult", [&] { return control.VerifyToResult(message); }},
      {"VerifyAttachedSignature", [&] { return control.VerifyAttachedSignature(message, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.call(), 1);
    EXPECT_NE(control.state().errorCode, -10001) << "refused for its length";
    EXPECT_NE(control.state().errorCode, 0);
  }
}

}  // namespace
}  // namespace tallowmark::testing
