// The algorithms the settings choose, across the key types and sizes the
// control signs with: the newer and the older methods sign with the chosen
// digest, verify whatever they receive, envelope with the chosen cipher and
// open every cipher; an elliptic-curve recipient is refused with a reason.
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/commands/inspect_command.h"
#include "platform/message_algorithms.h"
#include "support/message_fixture.h"
#include "support/scoped_env.h"

namespace tallowmark::testing {
namespace {

struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

Pkcs7Ptr Parse(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

// SignerDigest: the short name of the first signer's digest ("SHA256").
std::string SignerDigest(const std::string& der) {
  Pkcs7Ptr p7 = Parse(der);
  if (!p7 || !PKCS7_type_is_signed(p7.get())) return "<not signed data>";
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  if (info == nullptr) return "<no signer>";
  X509_ALGOR* digest = nullptr;
  PKCS7_SIGNER_INFO_get0_algs(info, nullptr, &digest, nullptr);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
  return OBJ_nid2sn(OBJ_obj2nid(oid));
}

// EnvelopeCipher: the short name of an envelope's content cipher.
std::string EnvelopeCipherOf(const std::string& der) {
  Pkcs7Ptr p7 = Parse(der);
  if (!p7 || !PKCS7_type_is_enveloped(p7.get())) return "<not enveloped data>";
  return OBJ_nid2sn(OBJ_obj2nid(p7->d.enveloped->enc_data->algorithm->algorithm));
}

struct Inspected {
  int status = 0;
  nlohmann::json json;
};

Inspected Inspect(const std::filesystem::path& file) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Inspected result;
  result.status = host::RunInspect(std::vector<std::string>{file.string()}, out, err);
  std::rewind(out);
  std::string text;
  char buffer[4096];
  for (size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  std::fclose(out);
  std::fclose(err);
  result.json = nlohmann::json::parse(text, nullptr, false);
  return result;
}

class MessageAlgorithmsTest : public MessageTest {
 protected:
  void Settings(const std::string& lines) {
    const std::filesystem::path file = WriteFile("CtlSettings.reg", lines);
    settings_.emplace("TALLOWMARK_SETTINGS", file.string());
  }

  // Signer installs a certificate issued by Test CA for `key`, with the key.
  void Signer(const std::string& common_name, EVP_PKEY* key, uint8_t serial) {
    testing::CertSpec spec;
    spec.subject = testing::ParseNameSpec("C=CN, O=Org, CN=" + common_name);
    spec.serial = {0x40, serial};
    std::optional<testing::Issued> issued =
        testing::MakeCertificate(spec, key, &Member("ca").issued);
    ASSERT_TRUE(issued);
    Install("MY", *issued, true);
  }

  std::optional<ScopedEnv> settings_;
};

struct KeyCase {
  const char* name;  // also the signer's common name
  bool ec;
  int bits;           // RSA
  const char* curve;  // EC
};

constexpr KeyCase kKeys[] = {
    {"RSA 1024", false, 1024, nullptr}, {"RSA 2048", false, 2048, nullptr},
    {"RSA 3072", false, 3072, nullptr}, {"RSA 4096", false, 4096, nullptr},
    {"EC P-256", true, 0, "P-256"},     {"EC P-384", true, 0, "P-384"},
};

struct DigestCase {
  const char* setting;  // empty: no setting
  const char* used;     // OpenSSL's short name of the digest the signature uses
  const char* inspected;
};

constexpr DigestCase kDigests[] = {
    {"", "SHA1", "sha1"},
    {"sha1", "SHA1", "sha1"},
    {"sha256", "SHA256", "sha256"},
    {"sha384", "SHA384", "sha384"},
    {"sha512", "SHA512", "sha512"},
    {"SHA256", "SHA1", "sha1"},  // not a known name: counts as missing
};

// Every key type and size with every digest: the newer methods sign and
// verify, the older ones sign (RSA) and verify their own and the newer
// methods' output, and inspect reads the signer; an elliptic-curve signer
// is refused by the older methods' own check (its library is RSA only)
// with the code they use for any signer it cannot read.
TEST_F(MessageAlgorithmsTest, KeyTypesSizesAndDigests) {
  uint8_t serial = 1;
  for (const KeyCase& k : kKeys) {
    testing::KeyPtr key =
        k.ec ? testing::GenerateEcKey(k.curve) : testing::CachedRsaKey(k.bits, 30);
    ASSERT_TRUE(key) << k.name;
    Signer(k.name, key.get(), serial++);
    const std::string dn = std::string("CN=") + k.name;
    std::string default_der;
    for (const DigestCase& d : kDigests) {
      SCOPED_TRACE(std::string(k.name) + " / signDigest \"" + d.setting + "\"");
      Settings(*d.setting != '\0' ? std::string("\"signDigest\"=\"") + d.setting + "\"\n" : "");
      Control& control = NewControl();

      // Newer methods: attached signature, verified by the control.
      ASSERT_EQ(control.SetSourceText(Wide("合同 contract")), 0);
      Bstr signature;
      ASSERT_EQ(control.SignSource(Wide(dn), signature), 0) << Utf8(control.state().errorText);
      const std::string der = DecodeLines(signature);
      EXPECT_EQ(SignerDigest(der), d.used);
      // RSA signatures are deterministic: without a setting, with "sha1"
      // and with an unknown name the message is the same, byte for byte.
      if (*d.setting == '\0') default_der = der;
      if (!k.ec && std::string_view(d.used) == "SHA1") {
        EXPECT_EQ(der, default_der);
      }
      EXPECT_EQ(control.VerifyToResult(signature), 0) << control.state().errorCode;
      Bstr detached;
      ASSERT_EQ(control.SignData(Wide("abc"), Wide(dn), detached), 0);
      EXPECT_EQ(SignerDigest(DecodeLines(detached)), d.used);
      EXPECT_EQ(control.VerifyData(detached, Wide("abc")), 0) << control.state().errorCode;

      // inspect: the own check for RSA, the platform's verdict for both.
      const Inspected inspected = Inspect(WriteFile("signed.p7", der));
      ASSERT_TRUE(inspected.json.is_object());
      EXPECT_EQ(inspected.json["verified"], true);
      if (k.ec) {
        EXPECT_EQ(inspected.json["check"], -3);
        EXPECT_FALSE(inspected.json.contains("digestAlgorithm"));
      } else {
        EXPECT_EQ(inspected.json["check"], 0);
        EXPECT_EQ(inspected.json["digestAlgorithm"], d.inspected);
        EXPECT_EQ(inspected.json["dn"], "C=CN,O=Org,CN=" + std::string(k.name));
      }

      // Older methods: a confirmed form signature, and the attached
      // verification of it and of the newer methods' signature.
      control.AddFormText(Wide("合同"));
      control.SetSignerDN(Wide(dn));
      control.ConfirmSignForm();
      EXPECT_EQ(control.state().errorCode, k.ec ? -5 : 0);
      EXPECT_EQ(control.VerifyAttachedSignature(signature, 0), k.ec ? 1 : 0);
      EXPECT_EQ(control.state().errorCode, k.ec ? -5 : 0);
      if (!k.ec) {
        Bstr form_signature;
        control.GetFormSignature(form_signature);
        EXPECT_EQ(control.VerifyAttachedSignature(form_signature, 0), 0);
        EXPECT_EQ(control.state().errorCode, 0);
      }
    }
  }
}

// Every cipher for enveloping, and signing with enveloping; opening takes
// each whatever the settings say now.
TEST_F(MessageAlgorithmsTest, EnvelopeCiphers) {
  const struct {
    const char* setting;
    const char* used;
  } ciphers[] = {
      {"", "RC4"},
      {"rc4", "RC4"},
      {"des-ede3-cbc", "DES-EDE3-CBC"},
      {"aes-128-cbc", "AES-128-CBC"},
      {"aes-256-cbc", "AES-256-CBC"},
      {"aes-256-gcm", "RC4"},  // not a known name: counts as missing
  };
  const std::string text = "信封 envelope";
  for (const auto& c : ciphers) {
    SCOPED_TRACE(std::string("envelopeCipher \"") + c.setting + "\"");
    Settings(*c.setting != '\0' ? std::string("\"envelopeCipher\"=\"") + c.setting +
                                      "\"\n\"signDigest\"=\"sha256\"\n"
                                : "");
    Control& control = NewControl();
    ASSERT_EQ(control.SetSourceText(Wide(text)), 0);
    Bstr envelope;
    ASSERT_EQ(control.EncryptSource(Wide("CN=Recipient"), envelope), 0)
        << Utf8(control.state().errorText);
    EXPECT_EQ(EnvelopeCipherOf(DecodeLines(envelope)), c.used);
    ASSERT_EQ(control.SetSourceText(Wide(text)), 0);
    Bstr signed_envelope;
    ASSERT_EQ(control.SignEncryptSource(Wide("CN=Alice"), Wide("CN=Recipient"), signed_envelope), 0)
        << Utf8(control.state().errorText);
    EXPECT_EQ(EnvelopeCipherOf(DecodeLines(signed_envelope)), c.used);

    // Opened under other settings: what the message names is what counts.
    Settings("\"envelopeCipher\"=\"rc4\"\n");
    Control& opener = NewControl();
    ASSERT_EQ(opener.DecryptToResult(envelope), 0) << opener.state().errorCode;
    Bstr result;
    opener.GetResultText(result);
    EXPECT_EQ(Utf8(result), text);
    ASSERT_EQ(opener.DecryptVerifyToResult(signed_envelope), 0) << opener.state().errorCode;
    opener.GetResultText(result);
    EXPECT_EQ(Utf8(result), text);
  }
}

// PKCS #7 enveloped data has no key agreement: an elliptic-curve recipient
// is refused with the enveloping failure code and a text that says why,
// and nothing is handed out.
TEST_F(MessageAlgorithmsTest, EllipticCurveRecipientIsRefused) {
  testing::KeyPtr key = testing::GenerateEcKey("P-256");
  ASSERT_TRUE(key);
  testing::CertSpec spec;
  spec.subject = testing::ParseNameSpec("C=CN, O=Partner, CN=Curve Recipient");
  spec.serial = {0x41, 0x01};
  std::optional<testing::Issued> issued =
      testing::MakeCertificate(spec, key.get(), &Member("ca").issued);
  ASSERT_TRUE(issued);
  Install("AddressBook", *issued, false);
  Install("MY", *issued, true);
  Control& control = NewControl();
  for (int signing = 0; signing < 2; ++signing) {
    SCOPED_TRACE(signing != 0 ? "SignEncryptSource" : "EncryptSource");
    ASSERT_EQ(control.SetSourceText(Wide("secret")), 0);
    Bstr out = Wide("stale");
    const int32_t status =
        signing != 0 ? control.SignEncryptSource(Wide("CN=Alice"), Wide("CN=Curve Recipient"), out)
                     : control.EncryptSource(Wide("CN=Curve Recipient"), out);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(control.state().errorCode, -10022);
    EXPECT_EQ(Utf8(control.state().errorText),
              "加密失败：接收者证书的密钥不是RSA密钥，PKCS #7数字信封不支持密钥协商，无法为其加密。"
              "请选择使用RSA密钥的接收者证书");
    EXPECT_TRUE(out.IsNull());
  }
  // An RSA recipient right after is enveloped as ever, with the plain text
  // of any other failure untouched.
  ASSERT_EQ(control.SetSourceText(Wide("secret")), 0);
  Bstr out;
  EXPECT_EQ(control.EncryptSource(Wide("CN=Recipient"), out), 0);
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

}  // namespace
}  // namespace tallowmark::testing
