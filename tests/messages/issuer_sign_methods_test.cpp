// The issuer-bound signing methods: serial numbers with the configuration
// issuer or a given one, the fall-back dialog, silent mode and the emptied
// source.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "control/control.h"
#include "support/message_fixture.h"

namespace tallowmark::testing {
namespace {

// This is the expected signer whenever the serial 01A2B3C4D5 is looked up under the configuration
// issuer.
constexpr const char* kConfigSigner = "C=CN, O=Org, CN=Config Signer";
constexpr const char* kAlice = "C=CN, O=Org, CN=Alice";

class IssuerSignMethodsTest : public MessageTest {};

// The four methods split into source or caller data, and configuration issuer or a given issuer
// DN.
enum class Method { kSource, kSourceDn, kData, kDataDn };

struct IssuerCase {
  const char* name;
  Method method;
  // The serials are hex, separated by spaces, for example "77 01A2B3C4D5", where a serial that
  // matches nothing is passed over.
  const char* serials;    // nullptr: null
  const char* issuer_dn;  // for the DN methods; nullptr: null
  bool silent;
  bool fallback;
  // These are the scripted dialog answers: {"dialog":0} picks the first item and "cancel" closes
  // the dialog.
  const char* answers;
  int32_t status;
  int32_t code;
  const char* text;
  int dialog_items;  // -1: no dialog
  // This is the subject expected in signCertItems.items[0] when the call succeeds.
  const char* signer;
};

TEST_F(IssuerSignMethodsTest, SerialsIssuersAndDialogs) {
  const std::vector<IssuerCase> cases = {
      {"source, configuration signer's serial", Method::kSource, "01A2B3C4D5", nullptr, false,
       false, "", 0, 0, "<null>", -1, kConfigSigner},
      {"data, serial among others", Method::kData, "77 01A2B3C4D5", nullptr, false, false, "", 0, 0,
       "<null>", -1, kConfigSigner},
      {"source, serial of another issuer", Method::kSource, "1001", nullptr, false, false, "", 1,
       -10005, "签名失败", -1, nullptr},
      {"source, another issuer with the full-list fall-back", Method::kSource, "1001", nullptr,
       false, true, R"({"dialog":0})", 0, 0, "<null>", 7, kAlice},
      {"source, no serials: every personal certificate", Method::kSource, "", nullptr, false, false,
       R"({"dialog":"cancel"})", 1, -10005, "签名失败", 7, nullptr},
      {"data, no serials in silent mode", Method::kData, nullptr, nullptr, true, false, "", 1,
       -10001, "源数据为空", -1, nullptr},
      {"source DN, empty issuer DN means the configuration issuer", Method::kSourceDn, "01A2B3C4D5",
       "", false, false, "", 0, 0, "<null>", -1, kConfigSigner},
      {"source DN, issuer DN without spaces", Method::kSourceDn, "01A2B3C4D5",
       "O=Vellumhold,OU=config,CN=KVRM", false, false, "", 0, 0, "<null>", -1, kConfigSigner},
      {"data DN, another issuer given", Method::kDataDn, "1001",
       "C=CN,O=Tallowmark Test,CN=Test CA", false, false, "", 0, 0, "<null>", -1, kAlice},
      {"data DN, configuration serial under another issuer", Method::kDataDn, "01A2B3C4D5",
       "C=CN, O=Tallowmark Test, CN=Test CA", false, false, "", 1, -10005, "签名失败", -1, nullptr},
  };
  for (const IssuerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Control& control = NewControl(c.answers);
    // With the fall-back on, a serial of another issuer opens the full list of personal
    // certificates (7 items) instead of failing with -10005.
    control.state().fallbackToFullList = c.fallback ? 1 : 0;
    control.SetSilentMode(c.silent ? 1 : 0);
    ASSERT_EQ(control.SetSourceText(Wide("source bytes")), 0);
    // A null pointer gives a null Bstr, which is not the empty one that Wide("") gives. The silent
    // case relies on that.
    const Bstr serials = c.serials ? Wide(c.serials) : Bstr();
    const Bstr issuer = c.issuer_dn ? Wide(c.issuer_dn) : Bstr();
    const Bstr data = Wide("data bytes");
    // Starting from "stale" lets the failure branch check that the method set out to null.
    Bstr out = Wide("stale");
    int32_t status = 0;
    switch (c.method) {
      case Method::kSource: status = control.SignSourceByIssuer(serials, out); break;
      case Method::kSourceDn: status = control.SignSourceByIssuerDN(serials, issuer, out); break;
      case Method::kData: status = control.SignDataByIssuer(data, serials, out); break;
      case Method::kDataDn: status = control.SignDataByIssuerDN(data, serials, issuer, out); break;
    }
    // OutcomeOf gathers status, errorCode and errorText, and "<null>" stands for a null error
    // text.
    const Outcome outcome = OutcomeOf(control, status);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, c.text);
    // All four empty the source, the data methods included.
    EXPECT_TRUE(control.state().source.IsEmpty());
    const std::vector<nlohmann::json> shown = Transcript();
    // A value of -1 means no dialog may have been shown at all.
    if (c.dialog_items < 0) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0]["caption"], "请选择签名用的证书");
      EXPECT_EQ(shown[0]["items"].size(), static_cast<std::size_t>(c.dialog_items));
    }
    if (c.status == 0) {
      EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), c.signer);
      // The data methods sign detached, the source methods attached.
      const bool data_method = c.method == Method::kData || c.method == Method::kDataDn;
      if (data_method) {
        // A detached signature verifies against the data, but VerifyToResult, which needs content
        // inside the message, returns 1.
        EXPECT_EQ(control.VerifyData(out, data), 0) << control.state().errorCode;
        EXPECT_EQ(control.VerifyToResult(out), 1);
      } else {
        ASSERT_EQ(control.VerifyToResult(out), 0) << control.state().errorCode;
        EXPECT_EQ(control.state().result.View(), "source bytes");
      }
    } else {
      // On failure nothing is handed out, and every signCertItems entry is cleared.
      EXPECT_TRUE(out.IsNull());
      for (const Bstr& item : control.state().signCertItems.items) EXPECT_TRUE(item.IsNull());
    }
    // Each case must leave no handle open beyond those open when the test started.
    EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
  }
}

// A second certificate from the configuration issuer gets serial 0B0C. Both serials are passed, so
// two certificates match, the dialog lists 2 items, and the answer 1 picks Config Second.
TEST_F(IssuerSignMethodsTest, TwoCertificatesOfTheIssuerOfferADialog) {
  testing::CertSpec spec;
  spec.subject = testing::ParseNameSpec("C=CN, O=Org, CN=Config Second");
  spec.serial = {0x0B, 0x0C};
  std::optional<testing::Issued> second = testing::MakeCertificate(
      spec, testing::CachedRsaKey(2048, 21).get(), &Member("config_issuer").issued);
  ASSERT_TRUE(second);
  Install("MY", *second, true);
  Control& control = NewControl(R"({"dialog":1})");
  ASSERT_EQ(control.SetSourceText(Wide("x")), 0);
  Bstr out;
  // The serials are separated by a space, and each one is matched as hex octets against the
  // issuer's certificates.
  ASSERT_EQ(control.SignSourceByIssuer(Wide("01A2B3C4D5 0B0C"), out), 0)
      << control.state().errorCode;
  const std::vector<nlohmann::json> shown = Transcript();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["caption"], "请选择签名用的证书");
  ASSERT_EQ(shown[0]["items"].size(), 2u);
  EXPECT_EQ(Utf8(control.state().signCertItems.items[0]), "C=CN, O=Org, CN=Config Second");
  // A following SignSource finds the source empty.
  EXPECT_EQ(control.SignSource(Wide("CN=Alice"), out), 1);
  EXPECT_EQ(Utf8(control.state().errorText), "源数据为空");
}

}  // namespace
}  // namespace tallowmark::testing
