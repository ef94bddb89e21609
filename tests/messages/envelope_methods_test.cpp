// EncryptSource and DecryptToResult: round trips, the openssl command on
// both sides, the recipient dialog and the failures.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "control/control.h"
#include "support/message_fixture.h"

namespace tallowmark::testing {
namespace {

// The DN that the control reports for the recipient certificate in cryptCertItems.items[0] after
// enveloping or opening.
constexpr const char* kRecipient = "C=CN, O=Partner, CN=Recipient";
// Appended to each openssl command: RC4 lives in OpenSSL 3's legacy provider, and the default
// provider must be named again once any provider is given.
constexpr const char* kLegacy = " -provider legacy -provider default";

class EnvelopeMethodsTest : public MessageTest {
 protected:
  // OpensslEnvelope: `content` enveloped with RC4 by the openssl command for
  // the certificate in `recipient_pem`.
  Bstr OpensslEnvelope(std::string_view content, const std::filesystem::path& recipient_pem) {
    // The content goes through a file, and the DER envelope comes back as base64 lines, the form
    // that DecryptToResult takes.
    const auto in = WriteFile("plain.bin", content);
    const auto out = files() / "openssl-env.p7";
    const CommandResult r =
        Run("openssl smime -encrypt -rc4 -binary -outform DER -in " + in.string() + " -out " +
            out.string() + kLegacy + " " + recipient_pem.string());
    EXPECT_EQ(r.exit_status, 0) << r.output;
    return EncodeLines(ReadFile(out));
  }
};

TEST_F(EnvelopeMethodsTest, RoundTripKeepsZeroBytes) {
  Control& control = NewControl();
  // Ten bytes including zeros and high bytes, built with an explicit length so the literal is not
  // cut at its first zero.
  const std::string bytes("a\0b\0\xff\x80 end", 10);
  control.state().source = ByteBuf(bytes);
  // A sentinel in the signing list, checked at the end to show that enveloping and opening touch
  // only the encryption list.
  control.state().signCertItems.items[0] = Wide("untouched");
  Bstr envelope;
  ASSERT_EQ(control.EncryptSource(Wide("CN=Recipient"), envelope), 0)
      << Utf8(control.state().errorText);
  // Enveloping consumes the source.
  EXPECT_TRUE(control.state().source.IsEmpty());
  EXPECT_EQ(Utf8(control.state().cryptCertItems.items[0]), kRecipient);
  // Cleared so that the decrypt call must fill in the recipient entry again by itself.
  control.state().cryptCertItems.Clear();
  ASSERT_EQ(control.DecryptToResult(envelope), 0) << control.state().errorCode;
  EXPECT_EQ(control.state().result.View(), bytes);
  EXPECT_EQ(control.state().result.Length(), 10);
  EXPECT_EQ(Utf8(control.state().cryptCertItems.items[0]), kRecipient);
  EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), "untouched");
  // A DN that names one recipient needs no box or dialog, and the open-handle count must be back
  // where the fixture started.
  EXPECT_TRUE(Transcript().empty());
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

TEST_F(EnvelopeMethodsTest, InteroperatesWithOpenssl) {
  Control& control = NewControl();
  const std::string text = "机密 secret";
  // SetSourceText stores the text in GBK, which is what openssl gives back after decrypting.
  ASSERT_EQ(control.SetSourceText(Wide(text)), 0);
  Bstr envelope;
  ASSERT_EQ(control.EncryptSource(Wide("CN=Recipient"), envelope), 0);
  const auto der = WriteFile("env.p7", DecodeLines(envelope));
  const auto opened = files() / "opened.bin";
  const CommandResult r = Run("openssl smime -decrypt -binary -inform DER -in " + der.string() +
                              " -recip " + (files() / "recipient.pem").string() + " -inkey " +
                              KeyPath("recipient").string() + " -out " + opened.string() + kLegacy);
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(ReadFile(opened), Gbk(text));
  // The content is encrypted with RC4.
  const CommandResult parsed = Run("openssl asn1parse -inform DER -in " + der.string());
  // asn1parse names the content cipher by its short name, so ":rc4" shows which cipher was used.
  EXPECT_NE(parsed.output.find(":rc4"), std::string::npos) << parsed.output;

  // The other direction: openssl builds the envelope, and the control opens it with the
  // recipient's key.
  const Bstr from_openssl = OpensslEnvelope(Gbk("来自 openssl"), files() / "recipient.pem");
  ASSERT_EQ(control.DecryptToResult(from_openssl), 0) << control.state().errorCode;
  EXPECT_EQ(control.state().result.View(), Gbk("来自 openssl"));
  EXPECT_EQ(Utf8(control.state().cryptCertItems.items[0]), kRecipient);
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

TEST_F(EnvelopeMethodsTest, RecipientChoiceAndFailures) {
  struct Case {
    const char* name;
    bool silent;
    const char* dn;  // nullptr: null
    const char* answers;
    int32_t status;
    int32_t code;
    const char* text;
    int boxes;              // DN boxes shown before the dialog
    bool dialog;            // the recipient dialog was shown
    bool full_list = true;  // it listed every certificate of the three stores
  } cases[] = {
      {"DN names the recipient", false, "CN=Recipient", "", 0, 0, "<null>", 0, false},
      {"silent without DN", true, nullptr, "", 1, -10001, "源数据为空", 0, false},
      {"six parts, silent", true, "a|b|c|d|e|CN=Recipient", "", 1, -10001, "源数据为空", 1, false},
      {"six parts: box, then the dialog", false, "a|b|c|d|e|CN=Recipient", R"({"dialog":3})", 0, 0,
       "<null>", 1, true},
      {"only in MY: no match, dialog cancelled", false, "CN=Alice", "", 1, -10005, "加密失败", 0,
       true, false},
      {"no DN, dialog cancelled", false, nullptr, R"({"dialog":"cancel"})", 1, -10005, "加密失败",
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh control with its scripted answers. A stale list item and a stale
    // output are seeded so the test can see failures reset them.
    Control& control = NewControl(c.answers);
    control.SetSilentMode(c.silent ? 1 : 0);
    ASSERT_EQ(control.SetSourceText(Wide("data")), 0);
    control.state().cryptCertItems.items[2] = Wide("old");
    Bstr out = Wide("stale");
    const Outcome outcome =
        OutcomeOf(control, control.EncryptSource(c.dn ? Wide(c.dn) : Bstr(), out));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, c.text);
    // The source is consumed whether enveloping succeeds or fails.
    EXPECT_TRUE(control.state().source.IsEmpty());
    // On failure the output is nulled, replacing "stale"; on success it holds the envelope.
    EXPECT_EQ(out.IsNull(), c.status != 0);
    const std::vector<nlohmann::json> shown = Transcript();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(c.boxes + (c.dialog ? 1 : 0)));
    for (int i = 0; i < c.boxes; ++i) {
      EXPECT_EQ(shown[i]["text"], "部分DN最多为5个");
      EXPECT_EQ(shown[i]["caption"], "DN设置失败");
    }
    // Traced for "six parts: box, then the dialog": the DN has more than five '|' parts, so the
    // box is shown and the chooser follows. The answer {"dialog":3} picks the fourth item, which
    // is Recipient in the list checked below.
    if (c.dialog) {
      const nlohmann::json& dialog = shown.back();
      EXPECT_EQ(dialog["caption"], "请选择加密用的证书");
      // "CA", then "ROOT", then "AddressBOOK", in store order.
      const auto& items = dialog["items"];
      // Alice is found in none of the three stores searched, so the dialog lists nothing and, with
      // no answer scripted, ends cancelled.
      ASSERT_EQ(items.size(), c.full_list ? 4u : 0u);
      if (c.full_list) {
        EXPECT_NE(items[0].get<std::string>().find("Test CA"), std::string::npos);
        EXPECT_NE(items[1].get<std::string>().find("Test Root"), std::string::npos);
        EXPECT_NE(items[2].get<std::string>().find("KVRM"), std::string::npos);
        EXPECT_NE(items[3].get<std::string>().find("Recipient"), std::string::npos);
      }
    }
    if (c.status == 0) {
      EXPECT_EQ(Utf8(control.state().cryptCertItems.items[0]), kRecipient);
    } else {
      // On failure every item of the encryption list is nulled, including the seeded items[2].
      for (const Bstr& item : control.state().cryptCertItems.items) EXPECT_TRUE(item.IsNull());
    }
    EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
  }
}

// The stranger certificate is issued by the test CA, but its key is never given to the control, so
// no recipient of the envelope has a matching key.
TEST_F(EnvelopeMethodsTest, OpeningFailures) {
  // A recipient whose key the user does not hold.
  testing::CertSpec spec;
  spec.subject = testing::ParseNameSpec("C=CN, O=Partner, CN=Stranger");
  spec.serial = {0x50, 0x01};
  std::optional<testing::Issued> stranger =
      testing::MakeCertificate(spec, testing::CachedRsaKey(2048, 20).get(), &Member("ca").issued);
  ASSERT_TRUE(stranger);
  const auto stranger_pem = WriteFile("stranger.pem", testing::CertPem(stranger->cert.get()));
  const Bstr not_ours = OpensslEnvelope("x", stranger_pem);

  Control& control = NewControl();
  struct Case {
    const char* name;
    Bstr envelope;
    int32_t code;
    const char* text;
  } cases[] = {
      {"no key for any recipient", not_ours, -10015, "解密错误"},
      {"incomplete last group", Wide("QUJDR"), -10002, "解密错误"},
      {"not a message", Wide("QUJD\n"), -10007, "解密错误"},
      {"null", Bstr(), -10001, "源数据为空"},
      {"empty", Wide(""), -10001, "源数据为空"},
  };
  // Every case returns 1, leaves the earlier result untouched and nulls the recipient list.
  // "QUJDR" ends in a one-character group, while "QUJD\n" decodes but is not a message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.state().result = ByteBuf(std::string("previous"));
    control.state().cryptCertItems.items[0] = Wide("old");
    const Outcome outcome = OutcomeOf(control, control.DecryptToResult(c.envelope));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(control.state().result.View(), "previous");
    for (const Bstr& item : control.state().cryptCertItems.items) EXPECT_TRUE(item.IsNull());
    EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
  }
}

}  // namespace
}  // namespace tallowmark::testing
