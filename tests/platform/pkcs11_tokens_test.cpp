// Keys on PKCS #11 tokens: token certificates in "MY", signing and opening
// on the token, the PIN through the user interface, and the store commands.
// SoftHSM 2 stands for a real token; the fake module of the tests stands for
// what SoftHSM never does (locking, low counts, a PIN pad, a pulled token).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/control.h"
#include "host/commands/doctor_command.h"
#include "host/commands/store_commands.h"
#include "platform/crypto.h"
#include "platform/error_values.h"
#include "platform/key_use.h"
#include "support/message_fixture.h"
#include "support/token_fixture.h"

namespace tallowmark::testing {
namespace {

namespace fs = std::filesystem;
using platform::CertContext;
using platform::CertStore;
using platform::Outcome;

// Used as a subject substring for FindBySubjectStr. The tests expect it to match the token's
// certificate, and also the profile copy that the RSA comparison test installs.
constexpr char16_t kTokenKey[] = u"Tina Token";
constexpr char kContent[] = "token-signed content";

// Views the text's bytes in place, without copying, so the span is only valid while the text
// lives. String literals and members of `secret` outlive every use here.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads the whole file in binary mode. A file that cannot be opened yields an empty string rather
// than an error, so callers compare contents rather than check for failure.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opens "MY" anew on each call. A store opened after SetModule or UseFakeModule therefore reflects
// the module setting in force at that moment, which the module-switching tests rely on.
Outcome<CertStore> OpenMy() { return CertStore::OpenSystem(u"MY", nullptr); }

// Enumerate({}) starts from the first certificate, and each later call resumes after the one
// passed in. An empty context ends the loop. The result keeps the store's order, and the first
// test relies on that order to find the token certificate last.
std::vector<CertContext> All(const CertStore& store) {
  std::vector<CertContext> out;
  for (CertContext c = store.Enumerate({}); c; c = store.Enumerate(c)) out.push_back(c);
  return out;
}

// TokenCert: the token's certificate in a freshly opened "MY".
CertContext TokenCert() {
  // If the store cannot be opened, this returns an empty context, so callers test OnToken() before
  // using it.
  Outcome<CertStore> my = OpenMy();
  if (!my) return {};
  return my->FindBySubjectStr(kTokenKey);
}

// Calls: a control's key-use context installed for the test's calls (of
// the page `origin` when given).
struct InMethod {
  // Without an origin the context stands for a local caller. The first PIN test expects an empty
  // origin in the request, and the second control in that test expects the page it names.
  explicit InMethod(PinUi& ui, std::string_view origin = {})
      : scope({&ui, nullptr, &sessions, origin}) {}
  // Declared before `scope`, so it is constructed before `scope` takes its address and destroyed
  // after `scope` is gone. Swapping the two members would hand the scope a pointer to an unbuilt
  // object.
  platform::KeySessions sessions;
  platform::ScopedKeyUse scope;
};

// Always signs the same fixed content, so two signatures by the same RSA key can be compared byte
// for byte.
platform::Outcome<> Sign(const CertContext& cert, bool detached, std::vector<uint8_t>& out) {
  return platform::SignMessage(out, cert, Bytes(kContent), detached);
}

class SoftHsmTokenTest : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    // A fatal failure in the base fixture's set-up leaves no token directory to work in, so the
    // rest of set-up is skipped.
    if (HasFatalFailure()) return;
    if (!SoftHsmAvailable())
      GTEST_SKIP() << "SoftHSM 2 or OpenSC is not installed: token tests skipped";
    ASSERT_TRUE(MakeSoftHsmToken());
    // Points the stores at SoftHSM's module. Without it, the "MY" stores would show only the
    // profile's certificates.
    SetModule(std::string(kSoftHsmModule));
  }
};

TEST_F(SoftHsmTokenTest, TokenCertificateJoinsMyAfterTheProfilesOwnAndLookingAsksNoPin) {
  PinUi ui;
  InMethod method(ui);
  Outcome<CertStore> my = OpenMy();
  ASSERT_TRUE(my);
  const std::vector<CertContext> certs = All(*my);
  size_t profile_count = 0;
  // Counts the profile certificates placed in "MY". Adding a bool adds 0 or 1, so two members
  // listing "MY" give 2, and the store must then hold 3.
  for (const auto& m : Pki().members) {
    for (const auto& s : m.stores) profile_count += s == "MY";
  }
  ASSERT_EQ(certs.size(), profile_count + 1);
  const CertContext& last = certs.back();
  EXPECT_TRUE(last.OnToken());
  EXPECT_EQ(last.TokenLabel(), kTokenLabel);
  EXPECT_TRUE(last.HasPrivateKey());
  EXPECT_EQ(platform::NameToStr(last.subject_der()).value_or(""), kTokenSubject);
  // Only the final certificate may be on the token: the profile's own certificates must all come
  // first.
  for (size_t i = 0; i + 1 < certs.size(); ++i) EXPECT_FALSE(certs[i].OnToken()) << i;

  // Every way of looking finds it: by encoded name, by substring, by
  // thumbprint; and none asks for the PIN.
  EXPECT_TRUE(my->FindBySubjectName(last.subject_der()).SameCertificate(last));
  // A lowercase substring still finds the certificate.
  EXPECT_TRUE(my->FindBySubjectStr(u"tina").SameCertificate(last));
  EXPECT_TRUE(my->FindByThumbprint(last.thumbprint()).SameCertificate(last));
  // Enumerating and finding read only what is visible before login.
  EXPECT_TRUE(ui.pin_requests().empty());
}

TEST_F(SoftHsmTokenTest, SignaturesMatchTheProfileKeysAndOneLoginServesTheControl) {
  // The same key in the profile too: token and profile must write the very
  // same message (RSA PKCS #1 v1.5 signatures are deterministic).
  ASSERT_TRUE(testing::InstallCertificate("MY", TokenIdentity(), true));
  Outcome<CertStore> my = OpenMy();
  ASSERT_TRUE(my);
  CertContext profile_cert = my->FindBySubjectStr(kTokenKey);
  // Passing the profile match as the starting point resumes the search after it. This reaches the
  // token's copy of the same subject, which enumerates after the profile's.
  CertContext token_cert = my->FindBySubjectStr(kTokenKey, profile_cert);
  ASSERT_FALSE(profile_cert.OnToken());
  ASSERT_TRUE(token_cert.OnToken());

  PinUi ui;
  ui.AnswerPin(kPin);
  {
    InMethod method(ui);
    // Attached and detached messages must each match, so both forms are run on the same key pair.
    for (bool detached : {false, true}) {
      SCOPED_TRACE(detached);
      std::vector<uint8_t> from_profile, from_token;
      ASSERT_TRUE(Sign(profile_cert, detached, from_profile));
      const platform::Outcome<> signing = Sign(token_cert, detached, from_token);
      // On failure the error code is printed in hexadecimal.
      ASSERT_TRUE(signing) << std::hex << signing.error();
      EXPECT_EQ(from_token, from_profile);
    }
    // Two signings, one PIN, with the token's label and the signer named.
    ASSERT_EQ(ui.pin_requests().size(), 1u);
    EXPECT_EQ(ui.pin_requests()[0].token, kTokenLabel);
    EXPECT_EQ(ui.pin_requests()[0].certificate, kTokenSubject);
    EXPECT_FALSE(ui.pin_requests()[0].after_wrong);
    EXPECT_FALSE(ui.pin_requests()[0].retries_left.has_value());
    EXPECT_EQ(ui.pin_requests()[0].origin, "") << "a local caller's";
  }
  // A new control asks again; one serving a page names it.
  PinUi next_ui;
  next_ui.AnswerPin(kPin);
  InMethod next(next_ui, "https://bank.example");
  std::vector<uint8_t> message;
  ASSERT_TRUE(Sign(token_cert, false, message));
  ASSERT_EQ(next_ui.pin_requests().size(), 1u);
  EXPECT_EQ(next_ui.pin_requests()[0].origin, "https://bank.example");
}

TEST_F(SoftHsmTokenTest, SignDataByDnVerifiesWithOpensslAfterOnePin) {
  PinUi ui;
  // The Control reads its settings from the token directory's file. Its KeyUse() supplies the
  // context that ScopedKeyUse installs for the calls below.
  Control control(ui, token_dir() / "CtlSettings.reg");
  int32_t found = -1;
  Bstr first, second;
  {
    platform::ScopedKeyUse scope(control.KeyUse());
    // found == 1 reports that the certificate is present. This lookup must not need a login, which
    // the empty request list confirms.
    ASSERT_EQ(control.HasCertificate(Wide(kTokenSubject), found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(ui.pin_requests().empty());
    // The answer is queued only after the lookup, so the lookup cannot have consumed it.
    ui.AnswerPin(kPin);
    ASSERT_EQ(control.SignData(Wide(kContent), Wide(kTokenSubject), first), 0)
        << control.state().errorCode;
    ASSERT_EQ(control.SignData(Wide(kContent), Wide(kTokenSubject), second), 0);
  }
  // Two SignData calls inside one installed context share a single PIN.
  EXPECT_EQ(ui.pin_requests().size(), 1u);
  EXPECT_TRUE(ui.boxes().empty());

  // DecodeLines turns the control's reply back into DER bytes, because openssl is told to read the
  // file with -inform DER.
  const std::string der = DecodeLines(first);
  const fs::path message = WriteTemp("signed.p7", Bytes(der));
  const fs::path content = WriteTemp("content.bin", Bytes(kContent));
  const fs::path ca = WriteTemp("ca.der", testing::CertDer(Pki().Find("ca")->issued.cert.get()));
  const fs::path root =
      WriteTemp("root.der", testing::CertDer(Pki().Find("root")->issued.cert.get()));
  // -CAfile needs PEM, so the CA and root DER files are converted and concatenated, CA first, into
  // one chain file.
  const RunResult chain =
      Run("openssl x509 -inform DER -in " + ca.string() + " > " +
          (token_dir() / "chain.pem").string() + " && openssl x509 -inform DER -in " +
          root.string() + " >> " + (token_dir() / "chain.pem").string());
  ASSERT_EQ(chain.status, 0) << chain.output;
  // Exit status 0 requires both the signature over the given content and the chain up to the root
  // to check out.
  const RunResult verified = Run("openssl smime -verify -binary -inform DER -in " +
                                 message.string() + " -content " + content.string() + " -CAfile " +
                                 (token_dir() / "chain.pem").string() + " -out /dev/null");
  EXPECT_EQ(verified.status, 0) << verified.output;
}

// A P-256 key on the token signs by DN after the PIN: the token's CKM_ECDSA
// gives r || s, which the message carries as the DER of an ECDSA signature,
// with the digest the settings name.
TEST_F(TokenTest, EllipticCurveKeySignsByDnAfterThePin) {
  // This test builds its own token with an EC identity instead of the fixture's RSA one, so it
  // derives from TokenTest and does its own skip check.
  if (!SoftHsmAvailable()) GTEST_SKIP() << "SoftHSM 2 or OpenSC is not installed";
  testing::KeyPtr key = testing::GenerateEcKey("P-256");
  ASSERT_TRUE(key);
  testing::CertSpec spec;
  spec.subject = testing::ParseNameSpec("C=CN, O=Token, CN=Eve Curve");
  spec.serial = {0x30, 0x02};
  std::optional<testing::Issued> identity =
      testing::MakeCertificate(spec, key.get(), &Pki().Find("ca")->issued);
  ASSERT_TRUE(identity);
  // Puts the P-256 identity on the token in place of the default key pair.
  ASSERT_TRUE(MakeSoftHsmToken(kPin, &*identity));
  const fs::path ca = WriteTemp("ca.der", testing::CertDer(Pki().Find("ca")->issued.cert.get()));
  const fs::path root =
      WriteTemp("root.der", testing::CertDer(Pki().Find("root")->issued.cert.get()));
  const fs::path chain = token_dir() / "chain.pem";
  ASSERT_EQ(Run("openssl x509 -inform DER -in " + ca.string() + " > " + chain.string() +
                " && openssl x509 -inform DER -in " + root.string() + " >> " + chain.string())
                .status,
            0);
  const fs::path content = WriteTemp("content.bin", Bytes(kContent));
  // One pass per digest, each with a new Control. That Control reads the settings file only after
  // this pass's signDigest line has been appended to it.
  for (const char* digest : {"sha1", "sha256"}) {
    SCOPED_TRACE(digest);
    SetModule(std::string(kSoftHsmModule));
    std::ofstream(token_dir() / "CtlSettings.reg", std::ios::app)
        << "\"signDigest\"=\"" << digest << "\"\n";
    PinUi ui;
    Control control(ui, token_dir() / "CtlSettings.reg");
    Bstr signature;
    {
      platform::ScopedKeyUse scope(control.KeyUse());
      ui.AnswerPin(kPin);
      ASSERT_EQ(control.SignData(Wide(kContent), Wide("CN=Eve Curve"), signature), 0)
          << control.state().errorCode;
    }
    EXPECT_EQ(ui.pin_requests().size(), 1u);
    // The control must also accept its own ECDSA signature, not only openssl.
    EXPECT_EQ(control.VerifyData(signature, Wide(kContent)), 0) << control.state().errorCode;

    const fs::path message = WriteTemp("signed.p7", Bytes(DecodeLines(signature)));
    const RunResult verified =
        Run("openssl cms -verify -binary -inform DER -in " + message.string() + " -content " +
            content.string() + " -CAfile " + chain.string() + " -out /dev/null");
    EXPECT_EQ(verified.status, 0) << verified.output;
    // The asn1parse dump names the signature algorithm object. Finding ecdsa-with-SHA1 or
    // ecdsa-with-SHA256 there shows that the digest from the settings reached the signature.
    const RunResult parsed = Run("openssl asn1parse -inform DER -in " + message.string());
    EXPECT_NE(parsed.output.find(std::string(":ecdsa-with-") +
                                 (std::string(digest) == "sha1" ? "SHA1" : "SHA256")),
              std::string::npos)
        << parsed.output;
  }
}

TEST_F(SoftHsmTokenTest, OpensAnOpensslRc4EnvelopeOnTheToken) {
  const fs::path cert_pem = token_dir() / "token-cert.pem";
  {
    const std::string pem = testing::CertPem(TokenIdentity().cert.get());
    ASSERT_TRUE(testing::WriteFileSecret(cert_pem, pem));
  }
  // The explicit length of 24 keeps the embedded NUL and the text after it: 9 bytes, the NUL, then
  // 14 bytes. This shows that the decrypted content is not cut at a zero byte.
  const std::string secret("envelope \0 for the token", 24);
  const fs::path plain = WriteTemp("plain.bin", Bytes(secret));
  const fs::path envelope = token_dir() / "envelope.p7";
  // RC4 lives in OpenSSL's legacy provider. Loading only the legacy provider would drop everything
  // else, so the default provider is loaded as well.
  const RunResult made =
      Run("openssl smime -encrypt -rc4 -binary -outform DER -provider legacy "
          "-provider default -in " +
          plain.string() + " -out " + envelope.string() + " " + cert_pem.string());
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string message = ReadAll(envelope);

  PinUi ui;
  ui.AnswerPin(kPin);
  Control control(ui, token_dir() / "CtlSettings.reg");
  {
    platform::ScopedKeyUse scope(control.KeyUse());
    // The envelope is passed through EncodeLines, and the opened content is left in
    // state().result.
    ASSERT_EQ(control.DecryptToResult(EncodeLines(message)), 0) << control.state().errorCode;
  }
  // The comparison covers all 24 bytes, NUL included.
  EXPECT_EQ(control.state().result.View(), secret);
  EXPECT_EQ(ui.pin_requests().size(), 1u);

  // A cancelled PIN: the envelope cannot be opened, as without the key.
  PinUi cancelling;
  // No answer is queued. The test expects exactly one PIN request that ends in a cancel, after
  // which opening fails with the code used when there is no key.
  InMethod method(cancelling);
  Outcome<CertStore> my = OpenMy();
  std::vector<uint8_t> content;
  CertContext exchange;
  EXPECT_EQ(platform::DecryptMessage(content, exchange, *my, Bytes(message)).error(),
            platform::error::kNoDecryptCert);
  EXPECT_EQ(cancelling.pin_requests().size(), 1u);
}

TEST_F(SoftHsmTokenTest, WrongThenRightPinAndCancelledPin) {
  const CertContext cert = TokenCert();
  ASSERT_TRUE(cert.OnToken());
  std::vector<uint8_t> message;
  {
    PinUi ui;
    // A deliberately wrong PIN, so the second request must carry after_wrong.
    ui.AnswerPin("000000");
    ui.AnswerPin(kPin);
    InMethod method(ui);
    ASSERT_TRUE(Sign(cert, false, message));
    ASSERT_EQ(ui.pin_requests().size(), 2u);
    EXPECT_FALSE(ui.pin_requests()[0].after_wrong);
    EXPECT_TRUE(ui.pin_requests()[1].after_wrong);
    EXPECT_FALSE(ui.pin_requests()[1].final_try);  // SoftHSM reports no count
  }
  {
    PinUi ui;
    // A cancel followed by the right PIN. The first Sign consumes only the cancel, which leaves
    // kPin queued for the retry.
    ui.AnswerPinCancel();
    ui.AnswerPin(kPin);
    InMethod method(ui);
    // A cancelled login reports kNoKeyProperty, the same code as a certificate without a key.
    EXPECT_EQ(Sign(cert, false, message).error(), platform::error::kNoKeyProperty);
    EXPECT_EQ(ui.pin_requests().size(), 1u);
    // The next call asks again, and succeeds.
    EXPECT_TRUE(Sign(cert, false, message));
    EXPECT_EQ(ui.pin_requests().size(), 2u);
    std::vector<uint8_t> content;
    CertContext signer;
    // The retry's message must open as an attached signature over the original content.
    ASSERT_TRUE(platform::VerifyAttachedMessage(content, signer, message));
    EXPECT_EQ(std::string(content.begin(), content.end()), kContent);
  }
}

// Standard output and standard error are captured around a signing that meets a wrong PIN first,
// so error paths are covered. Afterwards, neither PIN may appear in either stream or in any
// profile file.
TEST_F(SoftHsmTokenTest, ThePinIsWrittenNowhere) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    PinUi ui;
    ui.AnswerPin("1357913");  // a wrong one first: error paths too
    ui.AnswerPin(kPin);
    Control control(ui, token_dir() / "CtlSettings.reg");
    platform::ScopedKeyUse scope(control.KeyUse());
    Bstr out;
    ASSERT_EQ(control.SignData(Wide(kContent), Wide(kTokenSubject), out), 0);
    EXPECT_EQ(ui.pin_requests().size(), 2u);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const char* pin : {kPin, "1357913"}) {
    EXPECT_EQ(out.find(pin), std::string::npos);
    EXPECT_EQ(err.find(pin), std::string::npos);
    // The streamed [0] is evaluated only when the expectation fails, and then the list has a first
    // entry to show.
    EXPECT_TRUE(FilesContaining(home(), pin).empty()) << FilesContaining(home(), pin)[0];
  }
}

TEST_F(SoftHsmTokenTest, WithoutAModuleNothingChanges) {
  size_t count = 0;
  {
    Outcome<CertStore> with_token = OpenMy();
    ASSERT_TRUE(with_token);
    // The count with the token present is the baseline: each case below must show exactly one
    // certificate fewer.
    count = with_token->size();
  }

  struct Case {
    const char* name;
    std::optional<std::string> module;
    // When set, SOFTHSM2_CONF points at a configuration whose token directory is empty.
    bool throwaway_softhsm;  // SOFTHSM2_CONF names an empty token folder
  };
  const Case cases[] = {
      {"missing module file", (token_dir() / "no-such-module.so").string(), false},
      {"relative module name", std::string("libsofthsm2.so"), false},
      {"empty value: tokens off", std::string(""), false},
      {"p11-kit sees no token", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetModule(c.module);
    // The environment variable is overwritten and stays set for the rest of the test, so this case
    // has to come last in the table.
    if (c.throwaway_softhsm) {
      fs::create_directories(token_dir() / "empty-tokens");
      std::ofstream conf(token_dir() / "empty.conf");
      // SoftHSM reads this token directory setting. Left empty, it offers no initialised token
      // through p11-kit.
      conf << "directories.tokendir = " << (token_dir() / "empty-tokens").string() << "/\n";
      conf.close();
      ::setenv("SOFTHSM2_CONF", (token_dir() / "empty.conf").c_str(), 1);
    }
    Outcome<CertStore> my = OpenMy();
    ASSERT_TRUE(my);
    // Only the token's certificate disappears. The profile's certificates and the store itself
    // still open.
    EXPECT_EQ(my->size(), count - 1);
    EXPECT_TRUE(my->FindBySubjectStr(kTokenKey).empty());
    for (const CertContext& cert : All(*my)) EXPECT_FALSE(cert.OnToken());
  }
}

TEST_F(SoftHsmTokenTest, P11KitProxyBringsTheTokenWhenNoModuleIsSet) {
  // The test is skipped when neither p11-kit library is present at these Debian-style x86-64
  // paths.
  if (!fs::exists("/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so") &&
      !fs::exists("/usr/lib/x86_64-linux-gnu/libp11-kit.so.0")) {
    GTEST_SKIP() << "p11-kit is not installed";
  }
  // With no module configured, the test expects the token to be reached through the p11-kit proxy.
  SetModule(std::nullopt);
  const CertContext cert = TokenCert();
  ASSERT_TRUE(cert.OnToken());
  EXPECT_EQ(cert.TokenLabel(), kTokenLabel);
  PinUi ui;
  ui.AnswerPin(kPin);
  InMethod method(ui);
  std::vector<uint8_t> message;
  EXPECT_TRUE(Sign(cert, true, message));
}

// The store commands' output of one call.
struct CommandOutput {
  int status = -1;
  std::string out, err;
};

// The command writes to two temporary files. Each file is rewound and read back in 4096-byte
// chunks until fread returns 0, then closed.
CommandOutput StoreCommand(std::vector<std::string> args) {
  CommandOutput result;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  result.status = host::RunStoreCommand(args, out, err);
  // Each pair couples a stream with the string that will receive its text.
  for (auto [file, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
    std::rewind(file);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
    std::fclose(file);
  }
  return result;
}

TEST_F(SoftHsmTokenTest, StoreListMarksTokenCertificatesAndRemoveRefusesThem) {
  const CommandOutput text = StoreCommand({"list", "MY"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(std::string("\ttoken: ") + kTokenLabel + "\n"), std::string::npos)
      << text.out;
  // The first and last positions of "token: " coincide only when it occurs once. The check just
  // above guarantees at least one occurrence.
  EXPECT_EQ(text.out.find("token: "), text.out.rfind("token: "));  // only the token's

  const CommandOutput json = StoreCommand({"list", "MY", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json all = nlohmann::json::parse(json.out);
  // The JSON list keeps enumeration order, so the token's entry is the last one.
  const nlohmann::json& last = all["certificates"].back();
  EXPECT_EQ(last["token"], kTokenLabel);
  EXPECT_EQ(last["hasKey"], true);
  // Profile entries carry no "token" key at all, not even an empty one.
  EXPECT_FALSE(all["certificates"][0].contains("token"));

  const std::string thumbprint = last["thumbprint"];
  // The store's contents file is read raw before the removal, so any write to it, even a no-op
  // rewrite, would show.
  const std::string before = ReadAll(home() / "stores" / "my" / "contents");
  const CommandOutput removed = StoreCommand({"remove", "MY", thumbprint});
  // Removing a token certificate is refused with status 1 and a message on standard error, and
  // nothing is printed on standard output.
  EXPECT_EQ(removed.status, 1);
  EXPECT_NE(removed.err.find("is on the token \"Tina token\""), std::string::npos) << removed.err;
  EXPECT_TRUE(removed.out.empty());
  EXPECT_EQ(ReadAll(home() / "stores" / "my" / "contents"), before);
  EXPECT_TRUE(TokenCert().OnToken());
}

// A certificate whose key cannot be seen before login (the token's public
// key object gone, the private one private) is left out of "MY", and
// `store list` and `doctor` say so. `doctor` counts initialised tokens, not
// the empty one SoftHSM always offers beside them.
TEST_F(SoftHsmTokenTest, CertificatesWithoutAVisibleKeyAreReportedAndTokensCounted) {
  // Keeps only the findings whose area is "tokens". They are moved out of the returned vector,
  // which the range-for keeps alive for the loop.
  auto token_findings = [] {
    std::vector<host::DoctorFinding> out;
    for (host::DoctorFinding& f : host::DoctorFindings()) {
      if (f.area == "tokens") out.push_back(std::move(f));
    }
    return out;
  };
  std::vector<host::DoctorFinding> found = token_findings();
  ASSERT_EQ(found.size(), 1U);
  // Before the deletion there is exactly one finding: the module loads and one token is present.
  EXPECT_EQ(found[0].message, "the token module loads; 1 token(s) present");

  // Logs into the token to delete the public key object with id 7a01. This is the case the comment
  // above describes, where only the private key, invisible before login, remains.
  const RunResult deleted =
      Run(std::string("pkcs11-tool --module ") + kSoftHsmModule + " --token-label '" + kTokenLabel +
          "' --login --pin " + kPin + " --delete-object --type pubkey --id 7a01");
  ASSERT_EQ(deleted.status, 0) << deleted.output;
  const CommandOutput text = StoreCommand({"list", "MY"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The certificate no longer appears in "MY". Its absence is reported on standard error instead.
  EXPECT_EQ(text.out.find("token: "), std::string::npos) << text.out;
  EXPECT_NE(text.err.find(std::string("left out a certificate \"Tina cert\" on the token \"") +
                          kTokenLabel + "\": no key object for it is visible before login"),
            std::string::npos)
      << text.err;

  found = token_findings();
  ASSERT_EQ(found.size(), 2U);
  // The two findings come in no fixed order, so the warning is picked out by its status.
  const host::DoctorFinding& left_out =
      found[0].status == host::DoctorFinding::kWarning ? found[0] : found[1];
  EXPECT_EQ(left_out.status, host::DoctorFinding::kWarning);
  EXPECT_EQ(left_out.subject, std::string(kTokenLabel) + ": Tina cert");
  EXPECT_NE(left_out.message.find("left out of \"MY\""), std::string::npos) << left_out.message;
}

TEST_F(SoftHsmTokenTest, TallowmarkRunSeesTheTokenAndFailsLikeAMissingKeyWithoutAPin) {
  // No answers: the PIN dialog is cancelled, so the signing fails as it does
  // without a key, and the control goes on.
  const fs::path script = token_dir() / "script.jsonl";
  std::ofstream(script) << "[\"HasCertificate\",\"" << kTokenSubject << "\"]\n"
                        << "[\"SignData\",\"abc\",\"" << kTokenSubject << "\"]\n"
                        << "[\"GetErrorCode\"]\n";
  // With --ui none nothing answers the PIN request, so it ends as cancelled. The run still exits
  // 0, with one reply line per script line.
  const RunResult run = Run(std::string(TALLOWMARK_BINARY) + " run --ui none " + script.string());
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<nlohmann::json> replies;
  size_t start = 0;
  // Splits the output on '\n'. Any text after the last newline is dropped, so each reply must end
  // with a newline.
  for (size_t end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1) {
    replies.push_back(nlohmann::json::parse(run.output.substr(start, end - start)));
  }
  ASSERT_EQ(replies.size(), 3u) << run.output;
  // The reply to HasCertificate, then a failed SignData, then GetErrorCode's out value, -10015,
  // which the run test in the other file also expects after a cancelled PIN.
  EXPECT_EQ(replies[0]["out"], 1);
  EXPECT_NE(replies[1]["status"], 0);
  EXPECT_EQ(replies[2]["out"], -10015);
}

// ---------------------------------------------------------------------------
// The fake module

class FakeTokenTest : public TokenTest {};

// The stores' loader says how far a module gets (what `tallowmark doctor`
// reports): each way of giving no tokens, then the fake token counted.
TEST_F(FakeTokenTest, ProbeTellsHowFarAModuleGets) {
  using State = platform::TokenModuleState;
  // A file with a library's name that holds only text. The probe must treat it like a missing
  // file.
  const fs::path text = WriteTemp("not-a-library.so", Bytes("not a library"));
  const struct {
    const char* name;
    std::string path;
    State state;
  } cases[] = {
      {"empty path", "", State::kNotLoaded},
      {"relative path", "fake_pkcs11.so", State::kNotLoaded},
      {"no such file", (home() / "missing.so").string(), State::kNotLoaded},
      {"a text file", text.string(), State::kNotLoaded},
      {"a library without a function list", TALLOWMARK_FAKE_SECRET_MODULE, State::kNotPkcs11},
      // Without its token's files the fake module refuses C_Initialize.
      {"a module that does not start", TALLOWMARK_FAKE_PKCS11, State::kNotStarted},
  };
  for (const auto& c : cases) {
    // Each failing case must stop at the expected stage and count no tokens.
    const platform::TokenModuleProbe probe = platform::ProbeTokenModule(c.path);
    EXPECT_EQ(probe.state, c.state) << c.name;
    EXPECT_EQ(probe.tokens, 0u) << c.name;
  }
  // Writes the fake token's files, so the module now starts and reports one token.
  UseFakeModule("");
  const platform::TokenModuleProbe probe = platform::ProbeTokenModule(TALLOWMARK_FAKE_PKCS11);
  EXPECT_EQ(probe.state, State::kStarted);
  EXPECT_EQ(probe.tokens, 1u);
  // Let go again: the stores start the module afresh and find the token.
  EXPECT_TRUE(TokenCert().OnToken());
}

TEST_F(FakeTokenTest, WrongPinsShowTheRetriesLeftThenTheTokenLocks) {
  UseFakeModule("");
  const CertContext cert = TokenCert();
  ASSERT_TRUE(cert.OnToken());
  EXPECT_EQ(cert.TokenLabel(), "Fake Token");
  std::vector<uint8_t> message;
  {
    // Two wrong, then right: the second request says the count is low, the
    // third that it is the final try.
    PinUi ui;
    // Two wrong PINs, then the right one. The fake module reports a count after a wrong PIN, which
    // SoftHSM does not.
    ui.AnswerPin("1");
    ui.AnswerPin("2");
    ui.AnswerPin(kPin);
    InMethod method(ui);
    ASSERT_TRUE(Sign(cert, true, message));
    const auto& r = ui.pin_requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_FALSE(r[0].after_wrong);
    EXPECT_FALSE(r[0].retries_left.has_value());
    EXPECT_TRUE(r[1].after_wrong);
    EXPECT_FALSE(r[1].final_try);
    EXPECT_TRUE(r[2].after_wrong);
    EXPECT_TRUE(r[2].final_try);
    // One retry left marks the final try.
    EXPECT_EQ(r[2].retries_left, 1);
    CertContext signer;
    EXPECT_TRUE(platform::VerifyDetachedMessage(signer, message, Bytes(kContent)));
  }
  {
    // Three wrong: locked, the signing fails as without a key, and nothing
    // more is asked.
    PinUi ui;
    // Three wrong PINs, then the right one, which is never reached. The test expects the earlier
    // successful login to have reset the count, so three fresh failures are needed to lock the
    // token.
    for (const char* pin : {"1", "2", "3", kPin}) ui.AnswerPin(pin);
    InMethod method(ui);
    EXPECT_EQ(Sign(cert, true, message).error(), platform::error::kNoKeyProperty);
    EXPECT_EQ(ui.pin_requests().size(), 3u);
    // Once the token is locked, a further call fails at once without asking.
    EXPECT_EQ(Sign(cert, true, message).error(), platform::error::kNoKeyProperty);
    EXPECT_EQ(ui.pin_requests().size(), 3u);
  }
}

TEST_F(FakeTokenTest, EachControlChecksItsOwnPin) {
  // The token's login is shared by the whole process; a second control
  // must still be asked, and a wrong PIN there is not waved through.
  UseFakeModule("");
  const CertContext cert = TokenCert();
  ASSERT_TRUE(cert.OnToken());
  PinUi ui_a, ui_b;
  platform::KeySessions a, b;
  std::vector<uint8_t> message;
  // Each call installs a control's context with its own PinUi and KeySessions, so a and b act as
  // two controls in one process.
  auto sign_in = [&](PinUi& ui, platform::KeySessions& sessions) {
    platform::ScopedKeyUse scope({&ui, nullptr, &sessions, {}});
    return Sign(cert, true, message);
  };
  ui_a.AnswerPin(kPin);
  ASSERT_TRUE(sign_in(ui_a, a));
  // The wrong PIN is tried first and then cancelled, so control b fails after two requests.
  ui_b.AnswerPin("999999");
  ui_b.AnswerPinCancel();
  EXPECT_FALSE(sign_in(ui_b, b));
  ASSERT_EQ(ui_b.pin_requests().size(), 2u);
  EXPECT_TRUE(ui_b.pin_requests()[1].after_wrong);
  // The wrong PIN logged the token out: the first control asks again.
  ui_a.AnswerPin(kPin);
  // Control a must log in again: 2 requests in total.
  EXPECT_TRUE(sign_in(ui_a, a));
  EXPECT_EQ(ui_a.pin_requests().size(), 2u);
  // The right PIN in the second control leaves the first one logged in.
  ui_b.AnswerPin(kPin);
  // b's right PIN is b's third request, and afterwards a signs without being asked, staying at 2.
  EXPECT_TRUE(sign_in(ui_b, b));
  EXPECT_TRUE(sign_in(ui_a, a));
  EXPECT_EQ(ui_a.pin_requests().size(), 2u);
  EXPECT_EQ(ui_b.pin_requests().size(), 3u);
}

TEST_F(FakeTokenTest, LockedPinPadPulledAndNoInterface) {
  struct Case {
    const char* name;
    const char* mode;
    // When false, no control's context is installed, so there is no interface to ask the PIN of.
    bool in_method;  // a control's context is installed
    bool signs;
    size_t pins_asked;
  };
  const Case cases[] = {
      {"locked from the start", "locked", true, false, 0},
      {"PIN pad: nothing asked", "pinpad", true, true, 0},
      {"pulled while signing", "pull", true, false, 1},
      {"outside any method: no interface to ask", "", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode string chooses how the fake token behaves: locked, PIN pad, pulled, or normal when
    // empty.
    UseFakeModule(c.mode);
    const CertContext cert = TokenCert();
    ASSERT_TRUE(cert.OnToken());
    PinUi ui;
    ui.AnswerPin(kPin);
    std::optional<InMethod> method;
    // The context exists only in the cases that set in_method. The optional destroys it at the end
    // of each pass.
    if (c.in_method) method.emplace(ui);
    std::vector<uint8_t> message;
    const platform::Outcome<> signing = Sign(cert, false, message);
    EXPECT_EQ(static_cast<bool>(signing), c.signs);
    if (!c.signs) {
      // Each failing case reports the same code as a certificate without a key.
      EXPECT_EQ(signing.error(), platform::error::kNoKeyProperty);
    } else {
      std::vector<uint8_t> content;
      CertContext signer;
      EXPECT_TRUE(platform::VerifyAttachedMessage(content, signer, message));
    }
    EXPECT_EQ(ui.pin_requests().size(), c.pins_asked);
  }
}

TEST_F(FakeTokenTest, OpeningFailsLikeAMissingKeyWhenTheTokenIsLocked) {
  std::vector<uint8_t> envelope;
  std::vector<uint8_t> content;
  CertContext exchange;
  UseFakeModule("locked");
  {
    const CertContext cert = TokenCert();
    ASSERT_TRUE(cert.OnToken());
    // Encrypting to the token's certificate uses only its public key, so it works while the token
    // is locked.
    ASSERT_TRUE(platform::EncryptMessage(envelope, cert, Bytes(kContent)));
    PinUi ui;
    InMethod method(ui);
    Outcome<CertStore> my = OpenMy();
    EXPECT_EQ(platform::DecryptMessage(content, exchange, *my, envelope).error(),
              platform::error::kNoDecryptCert);
    // A locked token is not asked for its PIN at all.
    EXPECT_TRUE(ui.pin_requests().empty());
  }
  // Unlocked (the module starts afresh once nothing uses it), the same
  // envelope opens, and an envelope of a message signed on the token opens
  // and verifies, with one PIN for all of it.
  UseFakeModule("");
  PinUi ui;
  ui.AnswerPin(kPin);
  InMethod method(ui);
  Outcome<CertStore> my = OpenMy();
  ASSERT_TRUE(platform::DecryptMessage(content, exchange, *my, envelope));
  EXPECT_EQ(std::string(content.begin(), content.end()), kContent);
  EXPECT_TRUE(exchange.OnToken());
  const CertContext token_cert = my->FindBySubjectStr(kTokenKey);
  // The token's certificate is both signer and recipient. Signing, then opening, then verifying
  // all fall inside one installed context, and the test expects a single PIN for all of it.
  ASSERT_TRUE(platform::SignAndEncryptMessage(envelope, token_cert, token_cert, Bytes(kContent)));
  CertContext signer;
  ASSERT_TRUE(platform::DecryptAndVerifyMessage(content, exchange, signer, *my, envelope));
  EXPECT_TRUE(signer.SameCertificate(token_cert));
  EXPECT_EQ(ui.pin_requests().size(), 1u);
}

}  // namespace
}  // namespace tallowmark::testing
