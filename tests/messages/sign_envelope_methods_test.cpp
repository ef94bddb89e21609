// SignEncryptSource and DecryptVerifyToResult: round trips, both nestings
// with the openssl command, the DN boxes and dialogs, and the signer check.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "control/control.h"
#include "support/message_fixture.h"

namespace tallowmark::testing {
namespace {

// These are the subjects as the certificate items report them, with a space after each comma.
constexpr const char* kAlice = "C=CN, O=Org, CN=Alice";
constexpr const char* kRecipient = "C=CN, O=Partner, CN=Recipient";
// OpenSSL 3 keeps RC4 and other old ciphers in its legacy provider. The default provider is named
// too, because naming any provider stops the default from loading on its own.
constexpr const char* kLegacy = " -provider legacy -provider default";

class SignEnvelopeMethodsTest : public MessageTest {};

TEST_F(SignEnvelopeMethodsTest, RoundTripFillsBothItemSets) {
  Control& control = NewControl();
  const std::string text = "签名并加密 signed and sealed";
  // Each Sign*Source call takes the source and leaves it empty, so the source is set before every
  // one.
  ASSERT_EQ(control.SetSourceText(Wide(text)), 0);
  Bstr message;
  // The DNs are bare CN parts, yet the items receive full subjects, so the certificates were found
  // from their CN.
  ASSERT_EQ(control.SignEncryptSource(Wide("CN=Alice"), Wide("CN=Recipient"), message), 0)
      << Utf8(control.state().errorText);
  EXPECT_TRUE(control.state().source.IsEmpty());
  EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), kAlice);
  EXPECT_EQ(Utf8(control.state().cryptCertItems.items[0]), kRecipient);
  // Clearing both item sets before opening shows that DecryptVerifyToResult fills them itself,
  // rather than the values surviving from signing.
  control.state().signCertItems.Clear();
  control.state().cryptCertItems.Clear();
  ASSERT_EQ(control.DecryptVerifyToResult(message), 0) << control.state().errorCode;
  // The result holds the Gbk bytes of the text, which is what was signed, not the UTF-8 test
  // string.
  EXPECT_EQ(control.state().result.View(), Gbk(text));
  EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), kAlice);
  EXPECT_EQ(Utf8(control.state().cryptCertItems.items[0]), kRecipient);
  // Neither call showed a box or a dialog.
  EXPECT_TRUE(Transcript().empty());
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

TEST_F(SignEnvelopeMethodsTest, BothNestingsWithOpenssl) {
  Control& control = NewControl();
  const std::string text = "嵌套 nested";
  ASSERT_EQ(control.SetSourceText(Wide(text)), 0);
  Bstr message;
  ASSERT_EQ(control.SignEncryptSource(Wide("CN=Alice"), Wide("CN=Recipient"), message), 0);
  // Ours: the envelope opens to a signed message that carries the text.
  const auto der = WriteFile("sealed.p7", DecodeLines(message));
  const auto inner = files() / "inner.p7";
  // Decrypting with the recipient's certificate and key must give a signed message, which the next
  // command checks. There, -noverify skips the chain, so only the signature and the content are
  // tested.
  CommandResult r = Run("openssl smime -decrypt -binary -inform DER -in " + der.string() +
                        " -recip " + (files() / "recipient.pem").string() + " -inkey " +
                        KeyPath("recipient").string() + " -out " + inner.string() + kLegacy);
  ASSERT_EQ(r.exit_status, 0) << r.output;
  const auto content = files() / "content.bin";
  r = Run("openssl smime -verify -binary -noverify -inform DER -in " + inner.string() + " -out " +
          content.string());
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(ReadFile(content), Gbk(text));

  // Theirs: signed by Alice, then enveloped for the recipient.
  const auto plain = WriteFile("plain.bin", Gbk("对方 theirs"));
  const auto signed_der = files() / "theirs-signed.p7";
  r = Run("openssl smime -sign -md sha1 -binary -nodetach -outform DER -in " + plain.string() +
          " -out " + signed_der.string() + " -signer " + (files() / "alice.pem").string() +
          " -inkey " + KeyPath("alice").string());
  ASSERT_EQ(r.exit_status, 0) << r.output;
  const auto sealed = files() / "theirs-sealed.p7";
  r = Run("openssl smime -encrypt -rc4 -binary -outform DER -in " + signed_der.string() + " -out " +
          sealed.string() + kLegacy + " " + (files() / "recipient.pem").string());
  ASSERT_EQ(r.exit_status, 0) << r.output;
  // EncodeLines gives the Base64 form the control takes as input.
  ASSERT_EQ(control.DecryptVerifyToResult(EncodeLines(ReadFile(sealed))), 0)
      << control.state().errorCode;
  EXPECT_EQ(control.state().result.View(), Gbk("对方 theirs"));
  EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), kAlice);
  EXPECT_EQ(Utf8(control.state().cryptCertItems.items[0]), kRecipient);
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

TEST_F(SignEnvelopeMethodsTest, DnBoxesDialogsAndFailures) {
  struct Shown {
    const char* caption;
    const char* text;  // box text, or nullptr for a dialog
  };
  const Shown kSignBox{"DN设置失败", "指定签名部分DN最多为5个"};
  const Shown kCryptBox{"DN设置失败", "指定加密部分DN最多为5个"};
  const Shown kDelimiterBox{"设置分隔符", "未设置DN分隔符"};
  const Shown kSignerDialog{"请选择签名用的证书", nullptr};
  const Shown kRecipientDialog{"请选择加密用的证书", nullptr};
  // Six parts exceed the limit of five: a box shows, that DN is dropped, and its dialog is used
  // instead. In silent mode nothing is asked. A missing encryption DN, or a signing DN dropped
  // after its box, ends with -10001 and the same text as an empty source. With no answers, the
  // signer dialog ends the call with -10005 before the recipient dialog appears.
  struct Case {
    const char* name;
    bool silent;
    bool no_delimiter;
    const char* sign_dn;
    const char* crypt_dn;
    // Each line scripts one UI reply, in order; the dialog numbers pick among the offered
    // certificates.
    const char* answers;
    int32_t status;
    int32_t code;
    const char* text;
    std::vector<Shown> shown;
  } cases[] = {
      {"six signing parts: box, signer dialog",
       false,
       false,
       "a|b|c|d|e|CN=Alice",
       "CN=Recipient",
       R"({"dialog":0})",
       0,
       0,
       "<null>",
       {kSignBox, kSignerDialog}},
      {"six encryption parts: box, recipient dialog",
       false,
       false,
       "CN=Alice",
       "a|b|c|d|e|CN=Recipient",
       R"({"dialog":3})",
       0,
       0,
       "<null>",
       {kCryptBox, kRecipientDialog}},
      {"no delimiter: the box twice, two dialogs",
       false,
       true,
       "CN=Alice",
       "CN=Recipient",
       R"({"dialog":0}
{"dialog":3})",
       0,
       0,
       "<null>",
       {kDelimiterBox, kDelimiterBox, kSignerDialog, kRecipientDialog}},
      {"signer dialog cancelled before the recipient's",
       false,
       false,
       nullptr,
       nullptr,
       "",
       1,
       -10005,
       "加密失败",
       {kSignerDialog}},
      {"silent, no encryption DN",
       true,
       false,
       "CN=Alice",
       nullptr,
       "",
       1,
       -10001,
       "源数据为空",
       {}},
      {"silent, signing DN dropped",
       true,
       false,
       "a|b|c|d|e|f",
       "CN=Recipient",
       "",
       1,
       -10001,
       "源数据为空",
       {kSignBox}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh control per case keeps state, delimiter and silent mode from leaking between cases.
    Control& control = NewControl(c.answers);
    control.SetSilentMode(c.silent ? 1 : 0);
    // A null delimiter means neither DN can be split. Both delimiter boxes appear before either
    // dialog.
    if (c.no_delimiter) control.SetDelimiter(Bstr());
    ASSERT_EQ(control.SetSourceText(Wide("data")), 0);
    // "stale" shows that a failure sets the output to null instead of leaving it.
    Bstr out = Wide("stale");
    const Outcome outcome =
        OutcomeOf(control, control.SignEncryptSource(c.sign_dn ? Wide(c.sign_dn) : Bstr(),
                                                     c.crypt_dn ? Wide(c.crypt_dn) : Bstr(), out));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, c.text);
    // The source is emptied on every path, success or failure.
    EXPECT_TRUE(control.state().source.IsEmpty());
    const std::vector<nlohmann::json> shown = Transcript();
    ASSERT_EQ(shown.size(), c.shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i]["caption"], c.shown[i].caption);
      if (c.shown[i].text)
        EXPECT_EQ(shown[i]["text"], c.shown[i].text);
      else
        EXPECT_EQ(shown[i]["kind"], "dialog");
    }
    if (c.status == 0) {
      EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), kAlice);
      EXPECT_EQ(Utf8(control.state().cryptCertItems.items[0]), kRecipient);
    } else {
      // On failure the output is null and both item sets are cleared.
      EXPECT_TRUE(out.IsNull());
      for (const Bstr& item : control.state().signCertItems.items) EXPECT_TRUE(item.IsNull());
      for (const Bstr& item : control.state().cryptCertItems.items) EXPECT_TRUE(item.IsNull());
    }
    EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
  }
}

TEST_F(SignEnvelopeMethodsTest, OpeningFailures) {
  // A signer whose issuer no store holds: the message opens, the check fails.
  testing::CertSpec ca_spec;
  ca_spec.subject = testing::ParseNameSpec("C=CN, O=Elsewhere, CN=Hidden CA");
  ca_spec.is_ca = true;
  std::optional<testing::Issued> hidden =
      testing::MakeCertificate(ca_spec, testing::CachedRsaKey(2048, 10).get(), nullptr);
  ASSERT_TRUE(hidden);
  testing::CertSpec spec;
  spec.subject = testing::ParseNameSpec("C=CN, O=Org, CN=Orphan");
  spec.serial = {0x60, 0x01};
  std::optional<testing::Issued> orphan =
      testing::MakeCertificate(spec, testing::CachedRsaKey(2048, 14).get(), &*hidden);
  ASSERT_TRUE(orphan);
  // The orphan is installed with its key so the control can still sign with it; signing succeeds,
  // and only opening fails.
  Install("MY", *orphan, true);

  Control& control = NewControl();
  ASSERT_EQ(control.SetSourceText(Wide("orphaned")), 0);
  Bstr orphaned;
  ASSERT_EQ(control.SignEncryptSource(Wide("CN=Orphan"), Wide("CN=Recipient"), orphaned), 0);
  ASSERT_EQ(control.SetSourceText(Wide("plain")), 0);
  Bstr plain_envelope;
  // An envelope holding plain text, for the case where no signed message is inside.
  ASSERT_EQ(control.EncryptSource(Wide("CN=Recipient"), plain_envelope), 0);

  // The codes tell the stages apart: -10014 for the signer check, -10007 when the envelope does
  // not hold a signed message, -10002 for Base64 with an incomplete last group, and -10001 for an
  // empty message. All but the last show the same text.
  struct Case {
    const char* name;
    Bstr message;
    int32_t code;
    const char* text;
  } cases[] = {
      {"signer's issuer in neither store", orphaned, -10014, "解密错误"},
      {"an envelope without a signed message inside", plain_envelope, -10007, "解密错误"},
      {"incomplete last group", Wide("QUJDR"), -10002, "解密错误"},
      {"empty", Wide(""), -10001, "源数据为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These are markers: a failed open must keep the previous result but clear both item sets.
    control.state().result = ByteBuf(std::string("previous"));
    control.state().signCertItems.items[0] = Wide("old");
    control.state().cryptCertItems.items[0] = Wide("old");
    const Outcome outcome = OutcomeOf(control, control.DecryptVerifyToResult(c.message));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(control.state().result.View(), "previous");
    for (const Bstr& item : control.state().signCertItems.items) EXPECT_TRUE(item.IsNull());
    for (const Bstr& item : control.state().cryptCertItems.items) EXPECT_TRUE(item.IsNull());
    EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
  }
}

// A host marks its parsed arguments disposable; the methods that read a
// message give such an argument's memory back while converting it (so a
// large message is not held twice) and read a kept argument without
// changing it. Either way the result is the same.
TEST_F(SignEnvelopeMethodsTest, DisposableMessagesAreUsedUpKeptOnesAreNot) {
  Control& control = NewControl();
  const std::string text = "用完即还 given back";
  Bstr signature, envelope, both;
  ASSERT_EQ(control.SetSourceText(Wide(text)), 0);
  // Each method's message is made once from the same text, and the source is set again before each
  // call because every call empties it.
  ASSERT_EQ(control.SignSource(Wide("CN=Alice"), signature), 0);
  ASSERT_EQ(control.SetSourceText(Wide(text)), 0);
  ASSERT_EQ(control.EncryptSource(Wide("CN=Recipient"), envelope), 0);
  ASSERT_EQ(control.SetSourceText(Wide(text)), 0);
  ASSERT_EQ(control.SignEncryptSource(Wide("CN=Alice"), Wide("CN=Recipient"), both), 0);

  struct Case {
    const char* name;
    const Bstr* message;
    // The member pointer selects one of the three opening methods, which all take the message the
    // same way.
    int32_t (Control::*method)(const Bstr&);
  };
  const Case cases[] = {
      {"VerifyToResult", &signature, &Control::VerifyToResult},
      {"DecryptToResult", &envelope, &Control::DecryptToResult},
      {"DecryptVerifyToResult", &both, &Control::DecryptVerifyToResult},
  };
  for (const Case& c : cases) {
    for (const bool disposable : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (disposable ? " disposable" : " kept"));
      // The loop works on a fresh copy each time, so the shared message is never marked or used
      // up.
      Bstr argument = *c.message;
      if (disposable) argument.MarkDisposable();
      // Resetting the result shows that each call wrote it.
      control.state().result = ByteBuf();
      ASSERT_EQ((control.*c.method)(argument), 0) << control.state().errorCode;
      EXPECT_EQ(control.state().result.View(), Gbk(text));
      if (disposable) {
        // A disposable argument is left null after the call; a kept one still equals the original.
        EXPECT_TRUE(argument.IsNull());
      } else {
        EXPECT_EQ(argument, *c.message);
      }
    }
  }
}

}  // namespace
}  // namespace tallowmark::testing
