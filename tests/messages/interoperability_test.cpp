// The control's messages against independent implementations, for each
// signing digest, key type and envelope cipher: OpenSSL's cms command,
// GnuTLS's certtool for signatures and NSS's cmsutil for envelopes accept
// what the control makes, and the control opens and verifies what they
// make. A tool that is not installed skips its test with a message.
#include <cstdlib>
#include <string>
#include <vector>

#include "support/message_fixture.h"
#include "support/scoped_env.h"

namespace tallowmark::testing {
namespace {

namespace fs = std::filesystem;

// Runs `command -v` through the shell, and std::system returns 0 only when the tool is found on
// the PATH. A missing tool gives false, and the caller then skips its test.
bool Installed(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes make the shell take a path with spaces as one argument in the Run command lines
// below.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// These are signDigest values in lowercase. The settings take an uppercase name such as "SHA256"
// as unknown.
constexpr const char* kDigests[] = {"sha1", "sha256", "sha384", "sha512"};
// These are envelopeCipher values. RC4 is why the openssl decrypt and encrypt commands load the
// legacy provider next to the default one.
constexpr const char* kCiphers[] = {"rc4", "des-ede3-cbc", "aes-128-cbc", "aes-256-cbc"};
// The text mixes Chinese and ASCII, so a wrong conversion between the control's wide text and the
// bytes the tools see shows up as a content mismatch.
constexpr std::string_view kText = "互通 interoperability";

class InteroperabilityTest : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    // If the base fixture failed fatally, stop here, because the files and members used below come
    // from it.
    if (HasFatalFailure()) return;
    // The trusted chain for the other tools: Test Root and Test CA.
    chain_ = files() / "chain.pem";
    // Root and then CA, in PEM, in one file. Both openssl's -CAfile and certtool's
    // --load-ca-certificate take it as the trust anchors.
    WriteFile("chain.pem", ReadFile(files() / "root.pem") + ReadFile(files() / "ca.pem"));
    // The expected bytes are kText in GBK. Every tool's output is compared with this file, and the
    // tools build their messages from it.
    content_ = WriteFile("content.txt", Gbk(std::string(kText)));
    // An elliptic-curve signer beside Alice (RSA 2048).
    testing::KeyPtr key = testing::GenerateEcKey("P-256");
    ASSERT_TRUE(key);
    testing::CertSpec spec;
    spec.subject = testing::ParseNameSpec("C=CN, O=Org, CN=Curve Signer");
    spec.serial = {0x42, 0x01};
    // The signer is issued by the "ca" member, so chain.pem covers it.
    std::optional<testing::Issued> ec =
        testing::MakeCertificate(spec, key.get(), &Member("ca").issued);
    ASSERT_TRUE(ec);
    // It goes into the personal store MY with its key, so that SignSource can find "CN=Curve
    // Signer".
    Install("MY", *ec, true);
  }

  void Settings(const std::string& name, const std::string& value) {
    // The earlier override is ended first, so only one ScopedEnv is alive at a time.
    settings_.reset();
    // The file holds one line, for example "signDigest"="sha384", and is rewritten on each call.
    const fs::path file = WriteFile("CtlSettings.reg", "\"" + name + "\"=\"" + value + "\"\n");
    settings_.emplace("TALLOWMARK_SETTINGS", file.string());
  }

  // Signed: the control's attached signature of kText by `dn`, as a DER file.
  fs::path Signed(const std::string& dn, const std::string& name) {
    Control& control = NewControl();
    EXPECT_EQ(control.SetSourceText(Wide(std::string(kText))), 0);
    Bstr out;
    // On failure the control's error text is printed in UTF-8.
    EXPECT_EQ(control.SignSource(Wide(dn), out), 0) << Utf8(control.state().errorText);
    // The control hands out the message as line-codec text. DecodeLines returns the DER bytes that
    // the tools read with -inform DER or --inder.
    return WriteFile(name, DecodeLines(out));
  }

  // Enveloped: the control's envelope of kText for Recipient, as a DER file.
  fs::path Enveloped(const std::string& name) {
    Control& control = NewControl();
    EXPECT_EQ(control.SetSourceText(Wide(std::string(kText))), 0);
    Bstr out;
    // Recipient's certificate and key are also what recipient.pem, KeyPath("recipient") and the
    // NSS database give the other tools.
    EXPECT_EQ(control.EncryptSource(Wide("CN=Recipient"), out), 0)
        << Utf8(control.state().errorText);
    return WriteFile(name, DecodeLines(out));
  }

  // Verified / Opened: what the control makes of another tool's message.
  std::string Verified(const fs::path& der) {
    Control& control = NewControl();
    // EncodeLines turns another tool's DER into the control's text form. On failure a marker
    // carrying errorCode is returned, so the EXPECT_EQ against kText fails and shows the code.
    if (control.VerifyToResult(EncodeLines(ReadFile(der))) != 0) {
      return "<failed " + std::to_string(control.state().errorCode) + ">";
    }
    Bstr result;
    control.GetResultText(result);
    return Utf8(result);
  }
  std::string Opened(const fs::path& der) {
    Control& control = NewControl();
    // This mirrors Verified, but decrypts instead.
    if (control.DecryptToResult(EncodeLines(ReadFile(der))) != 0) {
      return "<failed " + std::to_string(control.state().errorCode) + ">";
    }
    Bstr result;
    control.GetResultText(result);
    return Utf8(result);
  }

  // NssDatabase: an NSS database holding `member`'s certificate and key
  // (nicknamed "CN - issuer O", as pk12util names a key without one),
  // Recipient's certificate (as "recipient") and the trusted chain.
  fs::path NssDatabase(const std::string& member) {
    // There is one directory per member, for example nss-recipient.
    const fs::path db = files() / ("nss-" + member);
    fs::create_directories(db);
    const fs::path p12 = files() / (member + ".p12");
    const std::string p12_bytes_password = "interop";
    // The member's certificate and key are packed as PKCS #12 under the password "interop", which
    // pk12util -W is given below.
    const testing::Bytes p12_bytes = testing::Pkcs12(Member(member).issued, p12_bytes_password);
    EXPECT_TRUE(testing::WriteFileSecret(p12, p12_bytes));
    // The steps are joined with &&, so the first failing step stops the rest and its output
    // reaches the EXPECT. The database and key passwords are empty, Recipient is added with no
    // trust (',,'), and CA and root are trusted as issuers for every use ('C,C,C').
    const CommandResult r =
        Run("certutil -N -d sql:" + Quote(db) + " --empty-password && pk12util -i " + Quote(p12) +
            " -d sql:" + Quote(db) + " -W " + p12_bytes_password + " -K ''" +
            " && certutil -A -d sql:" + Quote(db) + " -n recipient -t ',,' -i " +
            Quote(files() / "recipient.pem") + " && certutil -A -d sql:" + Quote(db) +
            " -n ca -t 'C,C,C' -i " + Quote(files() / "ca.pem") + " && certutil -A -d sql:" +
            Quote(db) + " -n root -t 'C,C,C' -i " + Quote(files() / "root.pem"));
    EXPECT_EQ(r.exit_status, 0) << r.output;
    return db;
  }

  fs::path chain_;
  fs::path content_;
  std::optional<ScopedEnv> settings_;
};

struct SignerCase {
  const char* name;
  const char* dn;
};
// Bob and Alice come from the fixture, and Curve Signer comes from SetUp. Three signers times four
// digests makes twelve signatures per test.
constexpr SignerCase kSigners[] = {
    {"RSA 1024", "CN=Bob 1024"}, {"RSA 2048", "CN=Alice"}, {"EC P-256", "CN=Curve Signer"}};

TEST_F(InteroperabilityTest, SignaturesVerifyWithOpenssl) {
  for (const SignerCase& s : kSigners) {
    for (const char* digest : kDigests) {
      SCOPED_TRACE(std::string(s.name) + " " + digest);
      Settings("signDigest", digest);
      const fs::path der = Signed(s.dn, "signed.p7");
      const fs::path out = files() / "openssl.out";
      // -binary stops openssl from translating line endings, so the content it writes to -out
      // compares byte for byte with content_.
      const CommandResult r = Run("openssl cms -verify -binary -inform DER -in " + Quote(der) +
                                  " -CAfile " + Quote(chain_) + " -out " + Quote(out));
      EXPECT_EQ(r.exit_status, 0) << r.output;
      EXPECT_EQ(ReadFile(out), ReadFile(content_));
    }
  }
}

TEST_F(InteroperabilityTest, SignaturesVerifyWithGnutls) {
  if (!Installed("certtool")) GTEST_SKIP() << "GnuTLS certtool is not installed (gnutls-bin)";
  for (const SignerCase& s : kSigners) {
    for (const char* digest : kDigests) {
      SCOPED_TRACE(std::string(s.name) + " " + digest);
      Settings("signDigest", digest);
      const fs::path der = Signed(s.dn, "signed.p7");
      const CommandResult r = Run("certtool --p7-verify --inder --infile " + Quote(der) +
                                  " --load-ca-certificate " + Quote(chain_));
      EXPECT_EQ(r.exit_status, 0) << r.output;
      // The same message with its signature's last octet changed (the
      // signer info ends with it) is refused: the tool does check.
      std::string tampered = ReadFile(der);
      // XOR with 0x01 flips the lowest bit of the last byte, for example 0x5A becomes 0x5B, which
      // leaves the DER structure intact.
      tampered.back() = static_cast<char>(tampered.back() ^ 0x01);
      const CommandResult refused =
          Run("certtool --p7-verify --inder --infile " + Quote(WriteFile("tampered.p7", tampered)) +
              " --load-ca-certificate " + Quote(chain_));
      // A non-zero exit here shows that certtool checked the signature instead of accepting any
      // well-formed message.
      EXPECT_NE(refused.exit_status, 0) << refused.output;
    }
  }
}

TEST_F(InteroperabilityTest, EnvelopesOpenWithOpenssl) {
  const fs::path key = KeyPath("recipient");
  for (const char* cipher : kCiphers) {
    SCOPED_TRACE(cipher);
    Settings("envelopeCipher", cipher);
    const fs::path der = Enveloped("enveloped.p7");
    const fs::path out = files() / "openssl.out";
    // The legacy provider holds RC4. Naming the default provider as well keeps the other ciphers
    // and the RSA key available.
    const CommandResult r =
        Run("openssl cms -decrypt -provider legacy -provider default -binary -inform DER -in " +
            Quote(der) + " -recip " + Quote(files() / "recipient.pem") + " -inkey " + Quote(key) +
            " -out " + Quote(out));
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(ReadFile(out), ReadFile(content_));
  }
}

TEST_F(InteroperabilityTest, EnvelopesOpenWithNss) {
  if (!Installed("cmsutil")) GTEST_SKIP() << "NSS cmsutil is not installed (libnss3-tools)";
  // The database is built once and holds Recipient's key for every cipher in the loop.
  const fs::path db = NssDatabase("recipient");
  for (const char* cipher : kCiphers) {
    SCOPED_TRACE(cipher);
    Settings("envelopeCipher", cipher);
    const fs::path der = Enveloped("enveloped.p7");
    const fs::path out = files() / "nss.out";
    const CommandResult r =
        Run("cmsutil -D -i " + Quote(der) + " -d sql:" + Quote(db) + " -p '' -o " + Quote(out));
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(ReadFile(out), ReadFile(content_));
  }
}

// What OpenSSL makes: signatures with each digest (signed attributes, as
// OpenSSL writes by default, and without), envelopes with each cipher.
TEST_F(InteroperabilityTest, OpensslMessagesOpenInTheControl) {
  // The control returns the content as text decoded from content_'s GBK bytes, so the UTF-8 form
  // of kText is what it must equal.
  const std::string expected(kText);
  for (const char* digest : kDigests) {
    // " -noattr" is appended right after the digest. With "" openssl adds its default signed
    // attributes, which gives eight signatures in all.
    for (const char* attributes : {"", " -noattr"}) {
      SCOPED_TRACE(std::string(digest) + attributes);
      const fs::path der = files() / "openssl.p7";
      const CommandResult r =
          Run(std::string("openssl cms -sign -binary -nodetach -md ") + digest + attributes +
              " -in " + Quote(content_) + " -signer " + Quote(files() / "alice.pem") + " -inkey " +
              Quote(KeyPath("alice")) + " -outform DER -out " + Quote(der));
      ASSERT_EQ(r.exit_status, 0) << r.output;
      EXPECT_EQ(Verified(der), expected);
    }
  }
  // These are openssl's option spellings of the four kCiphers.
  for (const char* cipher : {"-rc4", "-des3", "-aes128", "-aes256"}) {
    SCOPED_TRACE(cipher);
    const fs::path der = files() / "openssl-enveloped.p7";
    const CommandResult r =
        Run(std::string("openssl cms -encrypt -provider legacy ") + "-provider default -binary " +
            cipher + " -in " + Quote(content_) + " -outform DER -out " + Quote(der) + " " +
            Quote(files() / "recipient.pem"));
    ASSERT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(Opened(der), expected);
  }
}

TEST_F(InteroperabilityTest, GnutlsSignaturesVerifyInTheControl) {
  if (!Installed("certtool")) GTEST_SKIP() << "GnuTLS certtool is not installed (gnutls-bin)";
  // These are the names as certtool takes them, and SHA384 is not tried here.
  for (const char* digest : {"SHA1", "SHA256", "SHA512"}) {
    SCOPED_TRACE(digest);
    const fs::path der = files() / "gnutls.p7";
    const CommandResult r =
        Run(std::string("certtool --p7-sign --hash ") + digest + " --load-privkey " +
            Quote(KeyPath("alice")) + " --load-certificate " + Quote(files() / "alice.pem") +
            " --infile " + Quote(content_) + " --outder --outfile " + Quote(der));
    ASSERT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(Verified(der), std::string(kText));
  }
}

TEST_F(InteroperabilityTest, NssMessagesOpenInTheControl) {
  if (!Installed("cmsutil")) GTEST_SKIP() << "NSS cmsutil is not installed (libnss3-tools)";
  const fs::path db = NssDatabase("alice");
  const fs::path signed_der = files() / "nss-signed.p7";
  // The nickname follows the "CN - issuer O" form that pk12util gave Alice's key in NssDatabase.
  CommandResult r = Run("cmsutil -S -N 'Alice - Tallowmark Test' -H SHA256 -d sql:" + Quote(db) +
                        " -p '' -i " + Quote(content_) + " -o " + Quote(signed_der));
  ASSERT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(Verified(signed_der), std::string(kText));
  const fs::path enveloped = files() / "nss-enveloped.p7";
  // The same database holds Recipient's certificate under the nickname "recipient".
  r = Run("cmsutil -E -r recipient -d sql:" + Quote(db) + " -p '' -i " + Quote(content_) + " -o " +
          Quote(enveloped));
  ASSERT_EQ(r.exit_status, 0) << r.output;
  EXPECT_EQ(Opened(enveloped), std::string(kText));
}

}  // namespace
}  // namespace tallowmark::testing
