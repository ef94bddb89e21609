// VerifyData and VerifyToResult: round trips, the content check of an
// attached signature given to VerifyData, signatures made by the openssl
// command, malformed input and the signer-certificate checks.
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/control.h"
#include "messages/message_cores.h"
#include "support/message_fixture.h"
#include "text/byte_view.h"

namespace tallowmark::testing {
namespace {

// MessageTest supplies NewControl, the file helpers and handles_at_start_; every case ends by
// comparing platform::OpenHandles() with that starting count, so any verify path that leaves a
// handle open fails its case.
class VerifyMethodsTest : public MessageTest {
 protected:
  // Sets text as the control's source text and signs it for the signer named by dn; the tests use
  // this output as the attached form. EXPECT is used instead of ASSERT because gtest's ASSERT
  // macros only work in functions returning void, so on a failed signing out is returned as
  // SignSource left it and the caller fails later.
  Bstr SignSource(Control& control, std::string_view text, std::string_view dn) {
    EXPECT_EQ(control.SetSourceText(Wide(text)), 0);
    Bstr out;
    EXPECT_EQ(control.SignSource(Wide(dn), out), 0) << Utf8(control.state().errorText);
    return out;
  }
  // Signs text given directly, without touching the source text; the tests use this output as the
  // detached form. On failure the control's error text is printed with the expectation.
  Bstr SignData(Control& control, std::string_view text, std::string_view dn) {
    Bstr out;
    EXPECT_EQ(control.SignData(Wide(text), Wide(dn), out), 0) << Utf8(control.state().errorText);
    return out;
  }
  // OpensslSign: a signature by Alice made by `openssl smime -sign -md sha1`.
  Bstr OpensslSign(std::string_view content, bool attached, bool no_attributes) {
    // The content goes through a file because the command signs a file. attached adds -nodetach so
    // the content travels inside the message, and no_attributes adds -noattr so no signed
    // attributes are written.
    const auto in = WriteFile("in.bin", content);
    const auto out = files() / "openssl.p7";
    const std::string command = "openssl smime -sign -md sha1 -binary -outform DER -in " +
                                in.string() + " -out " + out.string() + " -signer " +
                                (files() / "alice.pem").string() + " -inkey " +
                                KeyPath("alice").string() + (attached ? " -nodetach" : "") +
                                (no_attributes ? " -noattr" : "");
    const CommandResult r = Run(command);
    EXPECT_EQ(r.exit_status, 0) << r.output;
    // The DER the command wrote is read back and passed through EncodeLines, the form in which
    // these tests hand signatures to VerifyToResult and VerifyData.
    return EncodeLines(ReadFile(out));
  }
  // Checks every signer item, not only the first, so that no value from an earlier success
  // survives a failed verify.
  void ExpectItemsCleared(const Control& control) {
    for (const Bstr& item : control.state().signCertItems.items) EXPECT_TRUE(item.IsNull());
  }
};

TEST_F(VerifyMethodsTest, AttachedRoundTripFillsResultAndItems) {
  Control& control = NewControl();
  const std::string text = "合同全文 contract";
  const Bstr signature = SignSource(control, text, "CN=Alice");
  // Clearing first means the checks below show that this VerifyToResult call filled the items, not
  // the signing before it.
  control.state().signCertItems.Clear();
  ASSERT_EQ(control.VerifyToResult(signature), 0) << control.state().errorCode;
  // result holds the content as code-page bytes (Gbk of text), while GetResultText below hands
  // back the original text, so both views of the same content are checked.
  EXPECT_EQ(control.state().result.View(), Gbk(text));
  EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), "C=CN, O=Org, CN=Alice");
  EXPECT_EQ(Utf8(control.state().signCertItems.items[4]), "1001");
  EXPECT_TRUE(control.state().errorText.IsNull());
  Bstr read;
  ASSERT_EQ(control.GetResultText(read), 0);
  EXPECT_EQ(Utf8(read), text);
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

TEST_F(VerifyMethodsTest, VerifyDataChecksTheContentOfEitherForm) {
  Control& control = NewControl();
  const Bstr detached = SignData(control, "pay 100", "CN=Alice");
  const Bstr attached = SignSource(control, "pay 100", "CN=Alice");
  // An attached signature given to VerifyData is also compared with the data, so a prefix of its
  // content or a longer string fails just as other data does. Empty data gets a code and text of
  // its own, even with a sound attached signature.
  struct Case {
    const char* name;
    const Bstr* signature;
    const char* data;
    int32_t status;
    int32_t code;
    const char* text;
  } cases[] = {
      {"detached, same data", &detached, "pay 100", 0, 0, "<null>"},
      {"detached, other data", &detached, "pay 900", 1, -10010, "验证错误"},
      {"attached, same data", &attached, "pay 100", 0, 0, "<null>"},
      // The signature is sound but covers other bytes than those given.
      {"attached, other data", &attached, "pay 900", 1, -10010, "验证错误"},
      {"attached, data a prefix of the content", &attached, "pay 10", 1, -10010, "验证错误"},
      {"attached, data longer than the content", &attached, "pay 1000000", 1, -10010, "验证错误"},
      {"missing data", &attached, "", 1, -10001, "源数据为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding item 0 with a stale value shows both outcomes: a success must overwrite it with the
    // signer's name, and a failure must clear it along with every other item.
    control.state().signCertItems.items[0] = Wide("old");
    const Outcome outcome = OutcomeOf(control, control.VerifyData(*c.signature, Wide(c.data)));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, c.text);
    if (c.status == 0) {
      EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), "C=CN, O=Org, CN=Alice");
    } else {
      ExpectItemsCleared(control);
    }
    EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
  }
}

TEST_F(VerifyMethodsTest, MalformedAndMisusedSignatures) {
  Control& control = NewControl();
  const Bstr detached = SignData(control, "abc", "CN=Alice");
  // Every case fails with status 1; only the code and the text differ. The same detached signature
  // that VerifyData accepts is refused by VerifyToResult, and a null Bstr is treated like an empty
  // one, with the same code and text.
  struct Case {
    const char* name;
    bool to_result;  // VerifyToResult, else VerifyData with data "abc"
    Bstr signature;
    int32_t code;
    const char* text;
  } cases[] = {
      {"detached given to VerifyToResult", true, detached, -10010, "验证错误"},
      {"incomplete last group", true, Wide("QUJDR"), -10002, "验证错误"},
      {"incomplete last group, VerifyData", false, Wide("QUJDR"), -10002, "验证错误"},
      {"not a message", true, Wide("QUJD\n"), -10007, "验证错误"},
      {"not a message, VerifyData", false, Wide("QUJD\n"), -10007, "验证错误"},
      {"misplaced pad: empty message", false, Wide("Q==="), -10007, "验证错误"},
      {"null signature", true, Bstr(), -10001, "源数据为空"},
      {"empty signature", false, Wide(""), -10001, "源数据为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // result is seeded so that each case can show a failing verify leaves the previous result in
    // place instead of clearing or overwriting it.
    control.state().result = ByteBuf(std::string("keep me"));
    const int32_t status = c.to_result ? control.VerifyToResult(c.signature)
                                       : control.VerifyData(c.signature, Wide("abc"));
    const Outcome outcome = OutcomeOf(control, status);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(control.state().result.View(), "keep me");
    ExpectItemsCleared(control);
    EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
  }
}

// The core takes the detached content as an argument: without one a
// detached signature is a missing input, and the output is the content the
// signature covers only when the caller asks for it.
TEST_F(VerifyMethodsTest, CoreTakesTheDetachedContentAsAnArgument) {
  Control& control = NewControl();
  const std::string detached = Utf8(SignData(control, "pay 100", "CN=Alice"));
  const std::string attached = Utf8(SignSource(control, "pay 100", "CN=Alice"));
  // kCopyOut returns the content the signature covers, taken from an attached signature, with any
  // content given then ignored, or from the content argument of a detached one. kMustMatch
  // compares the given content with the attached content and returns no output even on success. An
  // empty content string counts as no content.
  struct Case {
    const char* name;
    const std::string* signature;
    std::string content;
    messages::AttachedContent use;
    int32_t code;
    std::string output;
  } cases[] = {
      {"detached, no content", &detached, "", messages::AttachedContent::kCopyOut, -10001, ""},
      {"detached, no content, must match", &detached, "", messages::AttachedContent::kMustMatch,
       -10001, ""},
      {"detached, its content", &detached, "pay 100", messages::AttachedContent::kCopyOut, 0,
       "pay 100"},
      {"detached, other content", &detached, "pay 900", messages::AttachedContent::kCopyOut, -10010,
       ""},
      {"attached, no content", &attached, "", messages::AttachedContent::kCopyOut, 0, "pay 100"},
      {"attached, content ignored", &attached, "pay 900", messages::AttachedContent::kCopyOut, 0,
       "pay 100"},
      {"attached, same content", &attached, "pay 100", messages::AttachedContent::kMustMatch, 0,
       ""},
      {"attached, other content", &attached, "pay 900", messages::AttachedContent::kMustMatch,
       -10010, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh description per case: its first text is expected to be filled exactly when the core
    // returns code 0 and to stay null on any error code.
    certificates::CertDescription signer;
    messages::CoreResult verified =
        messages::VerifyMessageCore(AsBytes(*c.signature), AsBytes(c.content), c.use, &signer);
    EXPECT_EQ(verified.code(), c.code);
    EXPECT_EQ(verified.output(), c.output);
    EXPECT_EQ(signer.texts[0].IsNull(), c.code != 0);
    EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
  }
}

// VerifyToResult checks a detached signature against as many zero bytes as
// the signature's text is long: a signature over exactly those bytes
// verifies, and they are the result. (A detached signature's length does
// not depend on its content, so one over a single byte tells the length.)
TEST_F(VerifyMethodsTest, VerifyToResultChecksADetachedSignatureAgainstZeroBytes) {
  Control& control = NewControl();
  // Signs count zero bytes in detached form straight through the core, with the control's ui and
  // DN delimiter, so a signature can be made over any chosen content length.
  const auto sign_zeros = [&](std::size_t count) {
    const std::vector<uint8_t> zeros(count, 0);
    messages::CoreResult made =
        messages::SignMessageCore(control.state().ui, zeros, messages::kDetachedSignature,
                                  "CN=Alice", control.state().dnDelimiter.View(), {}, nullptr);
    EXPECT_TRUE(made) << made.code();
    return std::move(made).output();
  };
  const std::size_t length = sign_zeros(1).size();
  const std::string over_zeros = sign_zeros(length);
  // Guards the premise: if the length changed with the content, this signature would not be
  // checked against the bytes it covers.
  ASSERT_EQ(over_zeros.size(), length);
  ASSERT_EQ(control.VerifyToResult(Wide(over_zeros)), 0) << control.state().errorCode;
  EXPECT_EQ(control.state().result.View(), std::string(length, '\0'));
  EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), "C=CN, O=Org, CN=Alice");

  // One byte fewer is another content: the signature does not cover it.
  const std::string over_fewer = sign_zeros(length - 1);
  EXPECT_EQ(control.VerifyToResult(Wide(over_fewer)), 1);
  EXPECT_EQ(control.state().errorCode, -10010);
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

TEST_F(VerifyMethodsTest, SignaturesMadeByOpenssl) {
  Control& control = NewControl();
  const std::string text = "由 openssl 签名";
  // Each openssl form is tried with and without signed attributes, so verification is checked on
  // both message layouts.
  for (bool no_attributes : {false, true}) {
    SCOPED_TRACE(no_attributes ? "-noattr" : "with attributes");
    // The signed bytes are the Gbk encoding of text, and VerifyData must reach those same bytes
    // from the wide text for both checks against text to pass.
    const Bstr attached = OpensslSign(Gbk(text), true, no_attributes);
    ASSERT_EQ(control.VerifyToResult(attached), 0) << control.state().errorCode;
    EXPECT_EQ(control.state().result.View(), Gbk(text));
    EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), "C=CN, O=Org, CN=Alice");
    EXPECT_EQ(control.VerifyData(attached, Wide(text)), 0) << control.state().errorCode;

    const Bstr detached = OpensslSign(Gbk(text), false, no_attributes);
    EXPECT_EQ(control.VerifyData(detached, Wide(text)), 0) << control.state().errorCode;
    EXPECT_EQ(control.VerifyData(detached, Wide("其他")), 1);
    EXPECT_EQ(control.state().errorCode, -10010);
    // A detached signature given to VerifyToResult is checked against zero bytes, not against this
    // content, so it fails.
    EXPECT_EQ(control.VerifyToResult(detached), 1);
  }
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

// Signers whose certificates fail one check each, signed by the control
// and verified by it.
TEST_F(VerifyMethodsTest, SignerCertificateChecks) {
  // A CA that no store holds, and a signer under it.
  testing::CertSpec hidden_spec;
  hidden_spec.subject = testing::ParseNameSpec("C=CN, O=Elsewhere, CN=Hidden CA");
  hidden_spec.is_ca = true;
  // The hidden CA is made but never installed, so a signer under it has an issuer in no store.
  std::optional<testing::Issued> hidden =
      testing::MakeCertificate(hidden_spec, testing::CachedRsaKey(2048, 10).get(), nullptr);
  ASSERT_TRUE(hidden);
  // An intermediate in "CA" whose root is not in "ROOT".
  testing::CertSpec other_root_spec;
  other_root_spec.subject = testing::ParseNameSpec("C=CN, O=Elsewhere, CN=Other Root");
  other_root_spec.is_ca = true;
  std::optional<testing::Issued> other_root =
      testing::MakeCertificate(other_root_spec, testing::CachedRsaKey(2048, 11).get(), nullptr);
  ASSERT_TRUE(other_root);
  testing::CertSpec other_ca_spec;
  other_ca_spec.subject = testing::ParseNameSpec("C=CN, O=Elsewhere, CN=Other CA");
  other_ca_spec.is_ca = true;
  other_ca_spec.serial = {0x05};
  std::optional<testing::Issued> other_ca =
      testing::MakeCertificate(other_ca_spec, testing::CachedRsaKey(2048, 12).get(), &*other_root);
  ASSERT_TRUE(other_ca);
  // Only the intermediate is installed, in CA; its root is never put in ROOT, so a chain through
  // it ends at a root that is not trusted.
  Install("CA", *other_ca, false);
  // A forger holding Test CA's name but not its key.
  testing::Issued forger{testing::CertPtr(X509_dup(Member("ca").issued.cert.get())),
                         testing::CachedRsaKey(2048, 13)};

  // Each signer's slot picks both its cached key and the second byte of its serial. This keeps the
  // keys apart from keys 10 to 13 used above and gives the serials distinct values.
  struct Signer {
    const char* cn;
    const testing::Issued* issuer;
    int slot;
  } made[] = {{"Orphan", &*hidden, 14}, {"Stray", &*other_ca, 15}, {"Forged", &forger, 16}};
  for (const Signer& s : made) {
    testing::CertSpec spec;
    spec.subject = testing::ParseNameSpec(std::string("C=CN, O=Org, CN=") + s.cn);
    spec.serial = {0x40, static_cast<uint8_t>(s.slot)};
    std::optional<testing::Issued> cert =
        testing::MakeCertificate(spec, testing::CachedRsaKey(2048, s.slot).get(), s.issuer);
    ASSERT_TRUE(cert) << s.cn;
    // The signers go into MY, where the control finds them by the CN used as dn in the cases
    // below.
    Install("MY", *cert, true);
  }

  // Alice's issuer has a CRL that does not list her and Config Signer's issuer has none. Neither
  // case fails, while each other signer fails exactly one check and gets its own code.
  struct Case {
    const char* name;
    const char* dn;
    int32_t code;
  } cases[] = {
      {"issuer with a CRL that does not list the signer", "CN=Alice", 0},
      {"issuer without any CRL", "CN=Config Signer", 0},
      {"expired signer", "CN=Expired", -10011},
      {"signer on the issuer's CRL", "CN=Revoked", -10012},
      {"issuer in neither CA nor ROOT", "CN=Orphan", -10014},
      {"chain to a root not in ROOT", "CN=Stray", -10013},
      {"not signed by the issuer found", "CN=Forged", -10017},
  };
  Control& control = NewControl();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case signs afresh in both forms and expects the same code from VerifyToResult on the
    // attached signature and from VerifyData on the detached one, so both paths must run the same
    // signer checks.
    const Bstr attached = SignSource(control, "checked", c.dn);
    const Bstr detached = SignData(control, "checked", c.dn);
    const Outcome to_result = OutcomeOf(control, control.VerifyToResult(attached));
    EXPECT_EQ(to_result.code, c.code);
    const Outcome data = OutcomeOf(control, control.VerifyData(detached, Wide("checked")));
    EXPECT_EQ(data.code, c.code);
    // A failed signer check still gives status 1 and the error text, and leaves no signer items
    // behind. A passing case must also give status 0 from VerifyData.
    if (c.code != 0) {
      EXPECT_EQ(to_result.status, 1);
      EXPECT_EQ(data.text, "验证错误");
      ExpectItemsCleared(control);
    } else {
      EXPECT_EQ(data.status, 0);
    }
    EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
  }
}

}  // namespace
}  // namespace tallowmark::testing
