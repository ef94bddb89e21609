/*
 * Checks the message core's helper routines and the personal-store lookup behind
 * Control::HasCertificate. MapMessageError and the two size checks are plain table tests.
 * ProviderStoreTest records platform::OpenHandles() in SetUp and compares again in TearDown, so
 * every provider, store and certificate a test opens must be released before it ends.
 * HasCertificateTest builds on that fixture and fills the MY store with three certificates from
 * one test CA. BlockStore makes a store impossible to open by putting a file where its folder
 * belongs, which drives the open-failure paths.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "control/control.h"
#include "control/errors.h"
#include "messages/message_cores.h"
#include "platform/crypto.h"
#include "platform/error_values.h"
#include "support/cert_store_fixture.h"
#include "ui/scripted_ui.h"

namespace tallowmark::messages {
namespace {

using testing::MakeCert;

// The cases pin the order of the checks. An error equal to missing_key gives kNoPrivateKey
// whatever other is. Next, the encoding and signature errors get their own codes. Anything left,
// success included, falls back to other. For example, kNoDecryptCert with missing key
// kNoKeyProperty does not match and returns other, kSignFailed.
TEST(MapMessageError, MapsInOrder) {
  namespace e = platform::error;
  struct Case {
    const char* name;
    uint32_t error_value;
    uint32_t missing_key;
    int32_t other;
    int32_t code;
  } cases[] = {
      {"signing without key", e::kNoKeyProperty, e::kNoKeyProperty, code::kSignFailed,
       code::kNoPrivateKey},
      {"opening without certificate", e::kNoDecryptCert, e::kNoDecryptCert, code::kOpenFailed,
       code::kNoPrivateKey},
      {"the other missing-key value is just an error", e::kNoDecryptCert, e::kNoKeyProperty,
       code::kSignFailed, code::kSignFailed},
      {"not a message", e::kAsn1Error, e::kNoKeyProperty, code::kVerifyFailed, code::kBadEncoding},
      {"bad signature", e::kBadSignature, e::kNoKeyProperty, code::kVerifyFailed,
       code::kBadSignature},
      {"anything else", e::kRevoked, e::kNoKeyProperty, code::kEnvelopeFailed,
       code::kEnvelopeFailed},
      {"no error", e::kSuccess, e::kNoKeyProperty, code::kOpenFailed, code::kOpenFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapMessageError(c.error_value, c.missing_key, c.other), c.code) << c.name;
  }
}

// Each bound is 4q + q/16 + 1004 with integer division, using the q the comments give for each
// length. For q = 1000 that is 4000 + 62 + 1004 = 5066.
TEST(CoreProtocol, SizeBoundAndOutput) {
  struct Case {
    uint32_t n;
    uint32_t bound;
  } bounds[] = {
      {0, 3709},               // q = 666: 2664 + 41 + 1004
      {1, 3713},               // q = 667: 2668 + 41 + 1004
      {1000, 5066},            // q = 1000: 4000 + 62 + 1004
      {104857600, 141998379},  // the longest text a method accepts
  };
  for (const Case& c : bounds) {
    EXPECT_EQ(SignedSizeBound(c.n), c.bound) << c.n;
  }

  // The caller asks for bound + 1 bytes: INT32_MAX - 1 is the last bound
  // that can be had.
  EXPECT_EQ(CheckOutputBound(77), 0);
  // INT32_MAX - 1 plus the extra requested byte is INT32_MAX, the largest size an int32_t can
  // carry.
  EXPECT_EQ(CheckOutputBound(INT32_MAX - 1), 0);
  // One more, and bound + 1 no longer fits in int32_t, so the check reports kOutOfMemory instead
  // of a size that would wrap.
  EXPECT_EQ(CheckOutputBound(INT32_MAX), code::kOutOfMemory);
  EXPECT_EQ(CheckOutputBound(uint64_t{1} << 31), code::kOutOfMemory);
}

class ProviderStoreTest : public ::testing::Test {
 protected:
  // Counting in SetUp means that handles opened by a test's own helper calls must also be closed
  // before TearDown.
  void SetUp() override { before_ = platform::OpenHandles(); }
  void TearDown() override { EXPECT_EQ(platform::OpenHandles(), before_) << "handles left open"; }

  // BlockStore puts a file where the store's folder belongs, so that it
  // cannot be opened.
  void BlockStore(std::string_view store) {
    // remove_all drops whatever the store folder held. The parent is recreated so the write can
    // succeed, and the file then stands at the folder's path.
    std::filesystem::remove_all(profile_.StoreDir(store));
    std::filesystem::create_directories(profile_.StoreDir(store).parent_path());
    std::ofstream(profile_.StoreDir(store)) << "not a folder";
  }

  testing::TempProfile profile_;
  platform::HandleCounts before_;
};

TEST_F(ProviderStoreTest, AcquireCreatesOrOpensTheKeySet) {
  // First use creates the default key set; later ones open it as it is.
  std::optional<testing::Issued> alice = MakeCert({.subject = "C=CN, CN=Alice"}, nullptr);
  ASSERT_TRUE(alice);
  const platform::CertContext cert =
      platform::CertContext::FromDer(testing::CertDer(alice->cert.get())).value_or({});
  // Round 0 creates the key set and gives it Alice's key. Rounds 1 and 2 must open the same set,
  // shown by the key still being found through the certificate.
  for (int round = 0; round < 3; ++round) {
    std::optional<platform::Provider> provider;
    EXPECT_EQ(AcquireProvider(platform::kEnhancedProvider, provider), 0) << round;
    ASSERT_TRUE(provider) << round;
    EXPECT_EQ(provider->name(), platform::kEnhancedProvider);
    if (round == 0) {
      ASSERT_TRUE(platform::StorePrivateKey(cert, *alice->key));
    }
    EXPECT_TRUE(cert.HasPrivateKey()) << round << ": the key set keeps its keys";
  }
  // Acquiring the base provider afterwards must not disturb the key set.
  std::optional<platform::Provider> base;
  EXPECT_EQ(AcquireProvider(platform::kBaseProvider, base), 0);
  EXPECT_TRUE(base);
  EXPECT_TRUE(cert.HasPrivateKey());

  // An unknown provider is not a failure: the operation goes on without one.
  std::optional<platform::Provider> unknown;
  // Status 0 with an empty optional means callers carry on without a provider.
  EXPECT_EQ(AcquireProvider("No Such Provider", unknown), 0);
  EXPECT_FALSE(unknown);
}

TEST_F(ProviderStoreTest, ResourcesOpenInOrderAndReleaseEverything) {
  // AddressBook is blocked before start is taken, so the baseline covers anything BlockStore left
  // behind.
  BlockStore("AddressBook");
  const platform::HandleCounts start = platform::OpenHandles();
  {
    CoreResources resources;
    ASSERT_EQ(resources.AcquireProvider(platform::kBaseProvider), 0);
    // Stores open in the order given. The blocked third one fails after CA and ROOT are already
    // open.
    EXPECT_EQ(resources.OpenStores({kStoreCa, kStoreRoot, kStoreAddressBook}),
              code::kStoreNotOpened);
    ASSERT_EQ(resources.stores().size(), 2u) << "the stores opened before stay held";
    EXPECT_EQ(resources.stores()[0]->name(), "CA");
    EXPECT_EQ(resources.stores()[1]->name(), "ROOT");
    // Stores(first, count) is clamped to what is held. From index 1 only one of the two stores
    // remains, and starting past the end yields none.
    EXPECT_EQ(resources.Stores(1, 5).size(), 1u);
    EXPECT_TRUE(resources.Stores(3, 1).empty());
    EXPECT_EQ(platform::OpenHandles().stores, start.stores + 2);
    EXPECT_EQ(platform::OpenHandles().providers, start.providers + 1);
  }
  // Leaving the scope destroys resources, which releases the two stores and the provider.
  EXPECT_EQ(platform::OpenHandles(), start) << "a failed opening leaves nothing open";

  CoreResources resources;
  ASSERT_EQ(resources.AcquireProvider(platform::kEnhancedProvider), 0);
  ASSERT_EQ(resources.OpenStores({kStoreMy}), 0);
  std::optional<testing::Issued> alice = MakeCert({.subject = "C=CN, CN=Alice"}, nullptr);
  ASSERT_TRUE(alice);
  // Keep takes the certificate into resources and returns a reference to the held one, which is
  // why one more certificate handle is counted.
  const platform::CertContext& kept = resources.Keep(
      platform::CertContext::FromDer(testing::CertDer(alice->cert.get())).value_or({}));
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(platform::OpenHandles().certificates, start.certificates + 1);
  // Release frees the stores, the provider and the kept certificates together, after which the
  // counts match start again.
  resources.Release();
  EXPECT_EQ(platform::OpenHandles(), start);
  EXPECT_TRUE(resources.stores().empty());
  resources.Release();  // again: nothing happens
}

// HasCertificate through the control, over a personal store holding Alice,
// 张三 (UTF8String) and Bob.
class HasCertificateTest : public ProviderStoreTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, so before_ is recorded before any certificate is made or stored.
    ProviderStoreTest::SetUp();
    ca_ = MakeCert({.subject = "C=CN, O=CA"}, nullptr);
    ASSERT_TRUE(ca_);
    // Each certificate gets its own serial, 1, 2 and 3, under the same CA.
    uint8_t serial = 1;
    for (const char* subject :
         {"C=CN, O=Org, CN=Alice", "C=CN, O=Org, CN=张三", "C=CN, O=Org, CN=Bob"}) {
      std::optional<testing::Issued> cert =
          MakeCert({.subject = subject, .serial = {serial++}}, &*ca_);
      ASSERT_TRUE(cert);
      ASSERT_TRUE(testing::AddToStore(u"MY", cert->cert.get()));
    }
  }
  std::optional<testing::Issued> ca_;
};

TEST_F(HasCertificateTest, AnswersThroughFound) {
  struct Case {
    const char* name;
    Bstr dn;
    int32_t found;
  } cases[] = {
      {"exact subject text", Bstr::FromUtf8("C=CN, O=Org, CN=Alice"), 1},
      {"written without spaces", Bstr::FromUtf8("C=CN,O=Org,CN=Alice"), 1},
      {"Chinese subject", Bstr::FromUtf8("C=CN, O=Org, CN=张三"), 1},
      {"CN matches but the text differs", Bstr::FromUtf8("CN=Alice"), 0},
      {"case differs", Bstr::FromUtf8("C=CN, O=Org, CN=ALICE"), 0},
      {"nobody", Bstr::FromUtf8("C=CN, O=Org, CN=Nobody"), 0},
      {"no key: the whole DN is searched", Bstr::FromUtf8("Bob"), 1},
      {"empty DN: every certificate is a hit", Bstr::FromUtf8(""), 1},
      {"null DN", Bstr(), 0},
  };
  // The ScriptedUi has no answers, so any box or dialog would land in the transcript checked at
  // the end.
  ui::ScriptedUi ui({}, ui::UiTranscript());
  Control control(ui, profile_.home() / "no-settings.reg");
  // 55 and "earlier" are markers that every case must leave untouched.
  control.state().errorCode = 55;
  control.state().errorText = Bstr::FromUtf8("earlier");
  // A DN written as key=value parts must equal a whole subject, with spaces after commas ignored
  // and case kept. A bare word is searched for in the subject text, so the empty string hits every
  // certificate. A null DN answers 0.
  for (const Case& c : cases) {
    int32_t found = -99;
    // HasCertificate returns 0 in every case; the answer, 1 or 0, comes only through found.
    EXPECT_EQ(control.HasCertificate(c.dn, found), 0) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(control.state().errorCode, 55) << c.name;
    EXPECT_EQ(control.state().errorText, Bstr::FromUtf8("earlier")) << c.name;
    EXPECT_EQ(platform::OpenHandles(), before_) << c.name << ": nothing left open";
  }
  EXPECT_TRUE(ui.transcript().empty()) << "no dialog, no box";
}

TEST_F(HasCertificateTest, StoreThatCannotBeOpened) {
  BlockStore("MY");
  ui::ScriptedUi ui({}, ui::UiTranscript());
  Control control(ui, profile_.home() / "no-settings.reg");
  for (int round = 0; round < 3; ++round) {
    int32_t found = 0;
    EXPECT_EQ(control.HasCertificate(Bstr::FromUtf8("C=CN, O=Org, CN=Alice"), found), 0);
    // The open failure comes back in found as kStoreNotOpened while the status stays 0. Three
    // rounds show that this path leaks no handle.
    EXPECT_EQ(found, code::kStoreNotOpened);
    EXPECT_EQ(platform::OpenHandles(), before_) << round;
  }
  // A null DN opens nothing, so the blocked store does not show.
  int32_t found = -99;
  EXPECT_EQ(control.HasCertificate(Bstr(), found), 0);
  EXPECT_EQ(found, 0);
  // Called directly with no DN, the personal-store search still opens the store and reports the
  // failure. The zero above therefore comes from the control answering a null DN without
  // searching.
  EXPECT_EQ(FindInPersonalStore(std::nullopt), code::kStoreNotOpened);
}

}  // namespace
}  // namespace tallowmark::messages
