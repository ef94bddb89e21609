// SignData and SignSource: outcomes, boxes and dialogs, certificate items,
// the emptied source, and the messages checked by the openssl command.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/control.h"
#include "support/message_fixture.h"

namespace tallowmark::testing {
namespace {

// What a box or dialog in the transcript must show.
struct Shown {
  std::string kind;  // "box" or "dialog"
  std::string caption;
  std::string text;  // box text; unused for dialogs
};

// Compares the UI transcript with the expected entries in order. Dialogs are checked by kind and
// caption only; boxes also by text and by style 0. The ASSERT on the size ends only this helper,
// not the calling test, since gtest's fatal assertions return from the function they are in.
void ExpectShown(const std::vector<nlohmann::json>& transcript,
                 const std::vector<Shown>& expected) {
  ASSERT_EQ(transcript.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(transcript[i]["kind"], expected[i].kind);
    EXPECT_EQ(transcript[i]["caption"], expected[i].caption);
    if (expected[i].kind == "box") {
      EXPECT_EQ(transcript[i]["text"], expected[i].text);
      EXPECT_EQ(transcript[i]["style"], 0);
    }
  }
}

// Every line of a Base64 result holds 64 characters and a line feed; the
// last may be shorter but still ends with a line feed.
void ExpectLineLayout(const std::string& text) {
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::size_t line = end - start;
    // Only the last line may be short, and a line is last when its line feed is the final
    // character.
    if (end + 1 < text.size())
      EXPECT_EQ(line, 64u);
    else
      EXPECT_LE(line, 64u);
    EXPECT_GT(line, 0u);
    start = end + 1;
  }
}

// The dialog text is empty because ExpectShown never reads text for dialogs.
const Shown kSignerDialog{"dialog", "请选择签名用的证书", ""};
// This box shows when a DN splits into more than five parts.
const Shown kTooManyPartsBox{"box", "DN设置失败", "部分DN最多为5个"};
const Shown kNoDelimiterBox{"box", "设置分隔符", "未设置DN分隔符"};

constexpr const char* kAlice = "C=CN, O=Org, CN=Alice";

struct SignCase {
  const char* name;
  bool source;                           // SignSource, else SignData
  // An empty optional leaves the default delimiter. An empty string sets none, which brings the
  // no-delimiter box.
  std::optional<std::string> delimiter;  // SetDelimiter before the call
  bool silent;
  const char* dn;  // nullptr: null Bstr
  // Scripted UI replies such as {"box":"ok"} or {"dialog":0}, one per line and used in order. An
  // empty string scripts none, and a dialog left unanswered ends the call as cancelled with
  // -10005.
  const char* answers;
  int32_t status;
  int32_t code;
  const char* text;  // "<null>" after success
  std::vector<Shown> shown;
  // The expected first signing item, the signer's subject; nullptr when the call fails.
  const char* signer;  // subject item after success
};

class SignMethodsTest : public MessageTest {};

TEST_F(SignMethodsTest, OutcomesBoxesAndDialogs) {
  // The "##" row splits into two CN parts, and its expected signer is Bob 1024's full subject. A
  // missing or empty DN in silent mode fails with -10001 and shows nothing.
  const std::vector<SignCase> cases = {
      {"data, one-part DN: no dialog",
       false,
       {},
       false,
       "CN=Alice",
       "",
       0,
       0,
       "<null>",
       {},
       kAlice},
      {"source, five parts are still used",
       true,
       {},
       false,
       "CN=Alice|CN=Alice|CN=Alice|CN=Alice|CN=Alice",
       "",
       0,
       0,
       "<null>",
       {},
       kAlice},
      {"data, six parts: box, DN dropped, dialog",
       false,
       {},
       false,
       "a|b|c|d|e|CN=Alice",
       R"({"box":"ok"}
{"dialog":0})",
       0,
       0,
       "<null>",
       {kTooManyPartsBox, kSignerDialog},
       kAlice},
      {"source, six parts in silent mode",
       true,
       {},
       true,
       "a|b|c|d|e|f",
       "",
       1,
       -10001,
       "必须设置默认证书DN",
       {kTooManyPartsBox},
       nullptr},
      {"data, no delimiter: box, then the dialog cancelled",
       false,
       std::string(),
       false,
       "CN=Alice",
       "",
       1,
       -10005,
       "签名失败",
       {kNoDelimiterBox, kSignerDialog},
       nullptr},
      {"data, other delimiter splits the DN",
       false,
       std::string("##"),
       false,
       "CN=Bob 1024##CN=Bob",
       "",
       0,
       0,
       "<null>",
       {},
       "C=CN, O=Org, CN=Bob 1024"},
      {"source, silent mode without DN",
       true,
       {},
       true,
       nullptr,
       "",
       1,
       -10001,
       "必须设置默认证书DN",
       {},
       nullptr},
      {"data, empty DN in silent mode",
       false,
       {},
       true,
       "",
       "",
       1,
       -10001,
       "必须设置默认证书DN",
       {},
       nullptr},
      {"source, no DN: dialog, item chosen",
       true,
       {},
       false,
       nullptr,
       R"({"dialog":0})",
       0,
       0,
       "<null>",
       {kSignerDialog},
       kAlice},
      {"data, dialog cancelled",
       false,
       {},
       false,
       nullptr,
       R"({"dialog":"cancel"})",
       1,
       -10005,
       "签名失败",
       {kSignerDialog},
       nullptr},
      {"source, a Chinese CN",
       true,
       {},
       false,
       "CN=张三",
       "",
       0,
       0,
       "<null>",
       {},
       "C=CN, O=Org, CN=张三"},
  };
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.name);
    // NewControl takes the case's answers, so each case starts with fresh state and its own
    // script.
    Control& control = NewControl(c.answers);
    if (c.delimiter) control.SetDelimiter(Wide(*c.delimiter));
    control.SetSilentMode(c.silent ? 1 : 0);
    // The source is set for SignData cases too, so the source check after the call can tell the
    // two methods apart.
    ASSERT_EQ(control.SetSourceText(Wide("源文本 source")), 0);
    const Bstr dn = c.dn ? Wide(c.dn) : Bstr();
    // "stale" shows that a failure sets the output to null.
    Bstr out = Wide("stale");
    const int32_t status =
        c.source ? control.SignSource(dn, out) : control.SignData(Wide("数据 data"), dn, out);
    const Outcome outcome = OutcomeOf(control, status);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, c.text);
    ExpectShown(Transcript(), c.shown);
    const ControlState& state = control.state();
    if (c.status == 0) {
      ASSERT_FALSE(out.IsNull());
      ExpectLineLayout(Utf8(out));
      // Item 0 is the signer's subject and item 1 its issuer, the test CA. Every signing item is
      // filled after a success.
      EXPECT_EQ(Utf8(state.signCertItems.items[0]), c.signer);
      EXPECT_EQ(Utf8(state.signCertItems.items[1]), "C=CN, O=Tallowmark Test, CN=Test CA");
      for (const Bstr& item : state.signCertItems.items) EXPECT_FALSE(item.IsNull());
    } else {
      EXPECT_TRUE(out.IsNull());
      for (const Bstr& item : state.signCertItems.items) EXPECT_TRUE(item.IsNull());
    }
    // SignSource consumes the source whatever happens; SignData leaves it.
    EXPECT_EQ(state.source.IsEmpty(), c.source);
    EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
  }
}

TEST_F(SignMethodsTest, MissingInputs) {
  Control& control = NewControl();
  Bstr out;
  struct Case {
    const char* name;
    Bstr data;
  } cases[] = {{"null data", Bstr()}, {"empty data", Wide("")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(control.SignData(c.data, Wide("CN=Alice"), out), 1);
    EXPECT_EQ(control.state().errorCode, -10001);
    EXPECT_EQ(Utf8(control.state().errorText), "源数据为空");
    EXPECT_TRUE(out.IsNull());
  }
  // An empty source fails; so does a second SignSource after a failed one.
  EXPECT_EQ(control.SignSource(Wide("CN=Alice"), out), 1);
  EXPECT_EQ(Utf8(control.state().errorText), "源数据为空");
  ASSERT_EQ(control.SetSourceText(Wide("x")), 0);
  control.SetSilentMode(1);
  // In silent mode a null DN fails, but the source is still taken. The next call, with a good DN,
  // finds the source empty and fails with the empty-source text.
  EXPECT_EQ(control.SignSource(Bstr(), out), 1);
  EXPECT_EQ(control.SignSource(Wide("CN=Alice"), out), 1);
  EXPECT_EQ(control.state().errorCode, -10001);
  EXPECT_EQ(Utf8(control.state().errorText), "源数据为空");
  // Neither the silent failures nor the early input checks showed a box or dialog.
  EXPECT_TRUE(Transcript().empty());
}

TEST_F(SignMethodsTest, FailureClearsSignItemsOnly) {
  Control& control = NewControl();
  Bstr out;
  // A first success leaves errorText null, so the failure below is the second call's own.
  ASSERT_EQ(control.SignData(Wide("abc"), Wide("CN=Alice"), out), 0);
  EXPECT_EQ(control.state().errorText.IsNull(), true);
  // A marker in the encryption items, which a signing failure must leave alone.
  control.state().cryptCertItems.items[0] = Wide("kept");
  // A certificate without its private key cannot sign.
  testing::CertSpec spec;
  spec.subject = testing::ParseNameSpec("C=CN, O=Org, CN=No Key");
  spec.serial = {0x30, 0x01};
  std::optional<testing::Issued> no_key =
      testing::MakeCertificate(spec, testing::CachedRsaKey(2048, 7).get(), &Member("ca").issued);
  ASSERT_TRUE(no_key);
  // false installs the certificate without its private key.
  Install("MY", *no_key, false);
  EXPECT_EQ(control.SignData(Wide("abc"), Wide("CN=No Key"), out), 1);
  // A missing key gives -10015 with the generic signing-failure text.
  EXPECT_EQ(control.state().errorCode, -10015);
  EXPECT_EQ(Utf8(control.state().errorText), "签名失败");
  for (const Bstr& item : control.state().signCertItems.items) EXPECT_TRUE(item.IsNull());
  EXPECT_EQ(Utf8(control.state().cryptCertItems.items[0]), "kept");
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

TEST_F(SignMethodsTest, SignSourceVerifiesWithOpenssl) {
  Control& control = NewControl();
  // The text has a line feed in the middle. -binary on verify keeps it, so the content compares
  // byte for byte with the Gbk form.
  const std::string text = "第一行 line one\n第二行 line two";
  ASSERT_EQ(control.SetSourceText(Wide(text)), 0);
  Bstr out;
  ASSERT_EQ(control.SignSource(Wide("CN=Alice"), out), 0);
  const auto der = WriteFile("attached.p7", DecodeLines(out));
  const std::string expected = Gbk(text);
  // Both the smime and the cms commands must accept the message.
  for (const char* tool : {"smime", "cms"}) {
    SCOPED_TRACE(tool);
    const auto content = files() / (std::string(tool) + ".out");
    const CommandResult r =
        Run(std::string("openssl ") + tool + " -verify -binary -noverify -inform DER -in " +
            der.string() + " -out " + content.string());
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(ReadFile(content), expected);
  }
  // The message carries SHA-1, one signer, Alice's certificate and no
  // signed attributes.
  const CommandResult parsed = Run("openssl asn1parse -inform DER -in " + der.string());
  ASSERT_EQ(parsed.exit_status, 0) << parsed.output;
  // messageDigest appears only among signed attributes, so its absence shows there are none.
  EXPECT_NE(parsed.output.find(":sha1"), std::string::npos) << parsed.output;
  EXPECT_EQ(parsed.output.find(":messageDigest"), std::string::npos) << parsed.output;
}

TEST_F(SignMethodsTest, SignDataIsDetachedOverCodePage936Bytes) {
  Control& control = NewControl();
  const std::string text = "付款 100 元";
  Bstr out;
  ASSERT_EQ(control.SignData(Wide(text), Wide("CN=Alice"), out), 0);
  const std::string der = DecodeLines(out);
  // A detached signature does not carry the content, so its Gbk bytes must not appear in the DER.
  EXPECT_EQ(der.find(Gbk(text)), std::string::npos);
  const auto sig = WriteFile("detached.p7", der);
  const auto data = WriteFile("data.bin", Gbk(text));
  const auto other = WriteFile("other.bin", Gbk("付款 900 元"));
  const std::string verify = "openssl smime -verify -binary -noverify -inform DER -in " +
                             sig.string() + " -out /dev/null -content ";
  CommandResult r = Run(verify + data.string());
  EXPECT_EQ(r.exit_status, 0) << r.output;
  // Changing the amount must make verification fail, showing the signature covers the Gbk bytes of
  // the text.
  r = Run(verify + other.string());
  EXPECT_NE(r.exit_status, 0) << r.output;
}

// A signer certificate far larger than the size bound allows for: the
// production call enlarges its buffer instead of failing or overrunning.
TEST_F(SignMethodsTest, LargeSignerCertificateOutgrowsTheBound) {
  testing::CertSpec spec;
  spec.subject = testing::ParseNameSpec("C=CN, O=Org, CN=Big Signer");
  spec.subject.push_back({"1.2.3.4", std::string(6000, 'x'), testing::StringType::kUtf8, false});
  spec.serial = {0x30, 0x02};
  std::optional<testing::Issued> big =
      testing::MakeCertificate(spec, testing::CachedRsaKey(2048, 8).get(), &Member("ca").issued);
  ASSERT_TRUE(big);
  Install("MY", *big, true);
  Control& control = NewControl();
  ASSERT_EQ(control.SetSourceText(Wide("a")), 0);
  Bstr out;
  ASSERT_EQ(control.SignSource(Wide("CN=Big Signer"), out), 0) << Utf8(control.state().errorText);
  const std::string b64 = Utf8(out);
  // The bound for one content byte: q = 667, 4q + q/16 + 1004 = 3713.
  EXPECT_GT(b64.size(), 3713u);
  ExpectLineLayout(b64);
  const auto der = WriteFile("big.p7", DecodeLines(out));
  const auto content = files() / "big.out";
  const CommandResult r = Run("openssl smime -verify -binary -noverify -inform DER -in " +
                              der.string() + " -out " + content.string());
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(ReadFile(content), "a");
  // The control verifies it too.
  ASSERT_EQ(control.VerifyToResult(out), 0) << control.state().errorCode;
  EXPECT_EQ(control.state().result.View(), "a");
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

}  // namespace
}  // namespace tallowmark::testing
