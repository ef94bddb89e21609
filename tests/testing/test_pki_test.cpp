/*
 * Tests the shared test PKI and the certificate helpers around it. It checks the standard members'
 * names, serials, keys and nested validity windows, and the chains and CRL as the openssl
 * command-line tool sees them. It also covers name string encodings, version and validity
 * handling, PKCS #12 password protection, name-spec parsing and the profile scope that redirects
 * TALLOWMARK_HOME. The PKI is built once per process through Pki() and shared by the tests; one
 * test writes it into a TempDir and checks the files by running the openssl tool through RunShell.
 * Certificates are re-parsed from their DER bytes, so checks see what a reader of the encoding
 * would see.
 */
#include "testing/test_pki.h"

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tallowmark::testing {
namespace {

namespace fs = std::filesystem;

// Owns a fresh temporary directory for one test and deletes it with its contents on scope exit;
// path() is empty when creation failed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable
    // std::string and not a temporary.
    std::string pattern = (fs::temp_directory_path() / "tallowmark-pki-XXXXXX").string();
    // On failure path_ stays empty, so callers assert on it and the destructor skips removal.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Run runs a shell command and gives its exit status and merged output.
std::pair<int, std::string> RunShell(const std::string& command) {
  std::string output;
  // Appending 2>&1 folds stderr into the captured text, so diagnostics from openssl verify can be
  // matched as well.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // -1 marks a pipe that could not be opened; the output is empty in that case.
  if (pipe == nullptr) return {-1, output};
  std::array<char, 512> chunk;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
  int status = ::pclose(pipe);
  // A child that did not exit normally, for example one killed by a signal, also reports -1, so a
  // status of 0 means only a clean exit with code 0.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

CertPtr ParseDer(const Bytes& der) {
  // d2i_X509 advances the pointer it is given, so a copy is passed and der itself is left as it
  // was.
  const unsigned char* cursor = der.data();
  // Malformed or truncated input yields a null CertPtr, which callers test with ASSERT_TRUE.
  return CertPtr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

// The shared PKI is built once per process, as suites do.
StandardPki& Pki() {
  // The function-local static runs the lambda once, on first use, and the object is never deleted,
  // so every test sees the same members for the life of the process.
  static StandardPki* pki = [] {
    auto built = BuildStandardPki();
    return built ? new StandardPki(std::move(*built)) : nullptr;
  }();
  // ADD_FAILURE marks the calling test as failed without aborting it, so each test that calls
  // Pki() reports a failed build.
  if (pki == nullptr) ADD_FAILURE() << "BuildStandardPki failed";
  return *pki;
}

// One row per member, checked field by field against the built PKI and against its DER re-parse.
TEST(StandardPkiTest, MembersParseWithTheNamesAndSerialsDescribed) {
  struct Case {
    const char* name;
    std::vector<std::string> stores;
    const char* subject;
    const char* issuer;
    const char* serial_hex;
    bool has_key;
  };
  const Case cases[] = {
      {"root",
       {"ROOT"},
       "C=CN, O=Tallowmark Test, CN=Test Root",
       "C=CN, O=Tallowmark Test, CN=Test Root",
       "01",
       false},
      {"ca",
       {"CA"},
       "C=CN, O=Tallowmark Test, CN=Test CA",
       "C=CN, O=Tallowmark Test, CN=Test Root",
       "02",
       false},
      {"config_issuer",
       {"ROOT"},
       "O=Vellumhold, OU=config, CN=KVRM",
       "O=Vellumhold, OU=config, CN=KVRM",
       "03",
       false},
      {"alice",
       {"MY"},
       "C=CN, O=Org, CN=Alice",
       "C=CN, O=Tallowmark Test, CN=Test CA",
       "1001",
       true},
      {"bob1024",
       {"MY"},
       "C=CN, O=Org, CN=Bob 1024",
       "C=CN, O=Tallowmark Test, CN=Test CA",
       "1002",
       true},
      {"zhang",
       {"MY"},
       "C=CN, O=Org, CN=张三",
       "C=CN, O=Tallowmark Test, CN=Test CA",
       "1003",
       true},
      {"revoked",
       {"MY"},
       "C=CN, O=Org, CN=Revoked",
       "C=CN, O=Tallowmark Test, CN=Test CA",
       "1004",
       true},
      {"expired",
       {"MY"},
       "C=CN, O=Org, CN=Expired",
       "C=CN, O=Tallowmark Test, CN=Test CA",
       "1005",
       true},
      {"config_signer",
       {"MY"},
       "C=CN, O=Org, CN=Config Signer",
       "O=Vellumhold, OU=config, CN=KVRM",
       "01A2B3C4D5",
       true},
      {"recipient",
       {"AddressBook", "MY"},
       "C=CN, O=Partner, CN=Recipient",
       "C=CN, O=Tallowmark Test, CN=Test CA",
       "2001",
       true},
  };
  const StandardPki& pki = Pki();
  // Requiring equal counts means a member added without a row here fails the test instead of going
  // unchecked.
  ASSERT_EQ(pki.members.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PkiMember* member = pki.Find(c.name);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->stores, c.stores);
    EXPECT_EQ(member->subject, c.subject);
    EXPECT_EQ(member->issuer, c.issuer);
    EXPECT_EQ(member->serial_hex, c.serial_hex);
    EXPECT_EQ(member->has_key, c.has_key);
    // Only the length of the thumbprint text is checked here, not its value.
    EXPECT_EQ(member->thumbprint.size(), 40u);

    // Encoding and re-parsing checks the stored bytes rather than the in-memory X509 object that
    // built them.
    CertPtr parsed = ParseDer(CertDer(member->issued.cert.get()));
    ASSERT_TRUE(parsed);
    // X509_get_version is zero-based, so 2 here is X.509 version 3.
    EXPECT_EQ(X509_get_version(parsed.get()), 2);  // version 3
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(parsed.get()), nullptr), &BN_free);
    // BN_bn2hex writes whole bytes in uppercase, so serial 1 comes out as 01 and the table lists
    // 01, not 1.
    char* hex = BN_bn2hex(serial.get());
    EXPECT_EQ(std::string(hex), c.serial_hex);
    OPENSSL_free(hex);
    // A result of 1 means the stored private key matches the certificate's public key, including
    // for members whose has_key flag is false.
    EXPECT_EQ(X509_check_private_key(parsed.get(), member->issued.key.get()), 1);
  }
  // bob1024 and alice are looked up again outside the loop because only these two key sizes are
  // pinned.
  EXPECT_EQ(EVP_PKEY_get_bits(pki.Find("bob1024")->issued.key.get()), 1024);
  EXPECT_EQ(EVP_PKEY_get_bits(pki.Find("alice")->issued.key.get()), 2048);
}

// The chain policy refuses a certificate valid beyond its issuer, so no
// member may outlast or predate its issuer, however slowly the PKI is built.
TEST(StandardPkiTest, EveryValidityNestsInsideItsIssuers) {
  const StandardPki& pki = Pki();
  for (const PkiMember& member : pki.members) {
    SCOPED_TRACE(member.name);
    const PkiMember* issuer = nullptr;
    for (const PkiMember& candidate : pki.members) {
      // The issuer is found by subject text; self-issued members find themselves, so their own
      // window trivially nests.
      if (candidate.subject == member.issuer) issuer = &candidate;
    }
    // A member whose issuer text matches no subject fails here, catching typos in issuer names.
    ASSERT_NE(issuer, nullptr);
    const X509* cert = member.issued.cert.get();
    const X509* issuer_cert = issuer->issued.cert.get();
    // ASN1_TIME_compare returns -1, 0 or 1; 0 or more means the member starts no earlier than its
    // issuer.
    EXPECT_GE(ASN1_TIME_compare(X509_get0_notBefore(cert), X509_get0_notBefore(issuer_cert)), 0);
    EXPECT_LE(ASN1_TIME_compare(X509_get0_notAfter(cert), X509_get0_notAfter(issuer_cert)), 0);
  }
}

TEST(StandardPkiTest, ChainsVerifyWithTheOpensslTool) {
  StandardPki& pki = Pki();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // The files are written under a pki subfolder, whose permissions are checked after the verify
  // runs.
  ASSERT_TRUE(WriteStandardPki(pki, dir.path() / "pki"));
  const fs::path base = dir.path() / "pki";
  struct Case {
    const char* name;
    const char* leaf;
    std::string options;
    bool ok;
    const char* output;  // expected in the tool's output
  };
  // -CAfile makes the root the only trust anchor and -untrusted supplies the intermediate CA, so a
  // leaf must chain through both to pass.
  const std::string chain =
      "-CAfile " + (base / "root.pem").string() + " -untrusted " + (base / "ca.pem").string();
  // -crl_check checks only the leaf against the CA's CRL, which is why no CRL for the root is
  // needed.
  const std::string with_crl = chain + " -crl_check -CRLfile " + (base / "ca.crl").string();
  const Case cases[] = {
      {"alice chains to the root", "alice", chain, true, ": OK"},
      {"chinese signer chains", "zhang", chain, true, ": OK"},
      {"recipient chains", "recipient", chain, true, ": OK"},
      {"alice passes the CRL", "alice", with_crl, true, ": OK"},
      {"revoked signer is on the CRL", "revoked", with_crl, false, "certificate revoked"},
      {"expired signer", "expired", chain, false, "certificate has expired"},
      {"config signer under KVRM", "config_signer",
       "-CAfile " + (base / "config_issuer.pem").string(), true, ": OK"},
      {"config signer not under Test Root", "config_signer", chain, false,
       "unable to get local issuer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, output] = RunShell("openssl verify " + c.options + " " +
                                     (base / (std::string(c.leaf) + ".pem")).string());
    // Only success against failure is compared, because openssl verify may exit with different
    // nonzero codes; the output is printed when it does not match.
    EXPECT_EQ(status == 0, c.ok) << output;
    // A substring match keeps the check independent of the path that openssl prints before the
    // result.
    EXPECT_NE(output.find(c.output), std::string::npos) << output;
  }

  // Written files are private, the DER and PKCS #12 forms read back.
  struct stat info {};
  ASSERT_EQ(::stat(base.c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits, leaving only the permission bits to compare.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const PkiMember& member : pki.members) {
    SCOPED_TRACE(member.name);
    ASSERT_EQ(::stat(member.cert_der.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // openssl x509 -inform DER exits 0 only if the file parses as a DER certificate.
    EXPECT_EQ(RunShell("openssl x509 -inform DER -noout -in " + member.cert_der.string()).first, 0);
    // Members without a key are not expected to have a PKCS #12 file, so their path is not
    // checked.
    if (member.has_key) {
      ASSERT_EQ(::stat(member.pkcs12.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
  }
}

TEST(StandardPkiTest, CrlListsOnlyTheRevokedSerial) {
  const StandardPki& pki = Pki();
  ASSERT_TRUE(pki.ca_crl);
  // The CRL goes through DER and back, like the certificates above, so the checks apply to the
  // encoded form.
  Bytes der = CrlDer(pki.ca_crl.get());
  const unsigned char* cursor = der.data();
  CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())));
  ASSERT_TRUE(crl);
  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.get());
  // Exactly one entry, so no other member such as alice or expired is listed.
  ASSERT_EQ(sk_X509_REVOKED_num(revoked), 1);
  EXPECT_EQ(ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, 0)),
                             X509_get0_serialNumber(pki.Find("revoked")->issued.cert.get())),
            0);
  EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(crl.get()),
                          X509_get_subject_name(pki.Find("ca")->issued.cert.get())),
            0);
  // X509_get_pubkey returns a new reference, which the unique_ptr frees.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ca_key(
      X509_get_pubkey(pki.Find("ca")->issued.cert.get()), &EVP_PKEY_free);
  // X509_CRL_verify returns 1 only when the signature checks out under the CA certificate's public
  // key.
  EXPECT_EQ(X509_CRL_verify(crl.get(), ca_key.get()), 1);
}

// The string type of each attribute is what a byte comparison of names
// depends on, so check the encoding itself.
TEST(MakeCertificateTest, NamesKeepTheirStringTypesAndRdnStructure) {
  struct Case {
    const char* name;
    NameSpec subject;
    std::vector<int> types;  // ASN.1 string type per attribute
    std::vector<int> rdn;    // RDN index per attribute
    const char* text;
  };
  // By these expectations ParseNameSpec gives PrintableString to plain ASCII values and UTF8String
  // to the Chinese value; the second row uses StringType::kUtf8 to force UTF8String on ASCII.
  const Case cases[] = {
      {"chinese CN as UTF8String",
       ParseNameSpec("C=CN, O=Org, CN=张三"),
       {V_ASN1_PRINTABLESTRING, V_ASN1_PRINTABLESTRING, V_ASN1_UTF8STRING},
       {0, 1, 2},
       "C=CN, O=Org, CN=张三"},
      {"ascii forced to UTF8String",
       {{"C", "CN"}, {"CN", "Alice", StringType::kUtf8}},
       {V_ASN1_PRINTABLESTRING, V_ASN1_UTF8STRING},
       {0, 1},
       "C=CN, CN=Alice"},
      {"multi-valued RDN",
       ParseNameSpec("C=CN, O=Org + OU=Unit, CN=Name"),
       {V_ASN1_PRINTABLESTRING, V_ASN1_PRINTABLESTRING, V_ASN1_PRINTABLESTRING,
        V_ASN1_PRINTABLESTRING},
       {0, 1, 1, 2},
       "C=CN, O=Org + OU=Unit, CN=Name"},
  };
  // One cached key serves every case, since only the subject name varies between them.
  KeyPtr key = CachedRsaKey(1024, 0);
  ASSERT_TRUE(key);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameText(c.subject), c.text);
    CertSpec spec;
    spec.subject = c.subject;
    // With a null issuer argument the certificate is made from the spec alone, which is enough to
    // inspect its subject encoding.
    auto issued = MakeCertificate(spec, key.get(), nullptr);
    ASSERT_TRUE(issued);
    CertPtr parsed = ParseDer(CertDer(issued->cert.get()));
    ASSERT_TRUE(parsed);
    const X509_NAME* name = X509_get_subject_name(parsed.get());
    ASSERT_EQ(X509_NAME_entry_count(name), static_cast<int>(c.types.size()));
    // Entries come back in encoding order, so index i lines up with types[i], rdn[i] and
    // subject[i].
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
      const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
      EXPECT_EQ(ASN1_STRING_type(data), c.types[i]) << "attribute " << i;
      // X509_NAME_ENTRY_set gives the RDN an entry belongs to; for O=Org + OU=Unit both report 1,
      // as one multi-valued RDN.
      EXPECT_EQ(X509_NAME_ENTRY_set(entry), c.rdn[i]) << "attribute " << i;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                            ASN1_STRING_length(data)),
                c.subject[i].value);
    }
  }
  // The UTF-8 bytes of 张三 appear in the DER right after the UTF8String tag.
  CertSpec spec;
  spec.subject = ParseNameSpec("CN=张三");
  auto issued = MakeCertificate(spec, key.get(), nullptr);
  ASSERT_TRUE(issued);
  Bytes der = CertDer(issued->cert.get());
  // 0x0C is the UTF8String tag and 0x06 the length, since each of the two characters takes three
  // UTF-8 bytes.
  const std::string needle = std::string("\x0C\x06") + "张三";
  EXPECT_NE(std::string(der.begin(), der.end()).find(needle), std::string::npos);
}

TEST(MakeCertificateTest, VersionAndValidityFollowTheSpec) {
  KeyPtr key = CachedRsaKey(1024, 0);
  ASSERT_TRUE(key);
  std::time_t now = std::time(nullptr);
  struct Case {
    const char* name;
    int version;
    std::time_t not_before, not_after;
    int expected_version;  // X509_get_version, -1 for refused
    int time_check;        // X509_cmp_time of now against the window: -1 before, 0 inside, 1 after
  };
  // A zero not_before and not_after leaves the window to MakeCertificate, and these rows expect it
  // to contain the current time.
  const Case cases[] = {
      {"version 1, current", 1, 0, 0, 0, 0},
      {"version 3, current", 3, 0, 0, 2, 0},
      {"expired", 3, now - 2 * 86400, now - 86400, 2, 1},
      {"not yet valid", 3, now + 86400, now + 2 * 86400, 2, -1},
      {"after 2049 uses GeneralizedTime", 3, 0, 2600000000, 2, 0},
      {"version 2 refused", 2, 0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertSpec spec;
    spec.subject = ParseNameSpec("CN=Validity");
    spec.version = c.version;
    spec.not_before = c.not_before;
    spec.not_after = c.not_after;
    auto issued = MakeCertificate(spec, key.get(), nullptr);
    // A negative expected_version marks a spec that MakeCertificate must refuse by returning an
    // empty result.
    if (c.expected_version < 0) {
      EXPECT_FALSE(issued);
      continue;
    }
    ASSERT_TRUE(issued);
    X509* cert = issued->cert.get();
    EXPECT_EQ(X509_get_version(cert), c.expected_version);
    // Version 1 certificates must carry no extensions, and every version 3 one here carries at
    // least one.
    EXPECT_EQ(X509_get_ext_count(cert) == 0, c.version == 1);
    // X509_cmp_current_time is positive for a time later than now, so a future notBefore gives -1;
    // for the expired row notAfter is a day in the past, compares as negative and gives 1.
    int window = X509_cmp_current_time(X509_get0_notBefore(cert)) > 0  ? -1
                 : X509_cmp_current_time(X509_get0_notAfter(cert)) < 0 ? 1
                                                                       : 0;
    EXPECT_EQ(window, c.time_check);
  }
}

TEST(Pkcs12Test, OpensOnlyWithItsPassword) {
  const PkiMember* alice = Pki().Find("alice");
  ASSERT_NE(alice, nullptr);
  Bytes der = Pkcs12(alice->issued, "secret");
  ASSERT_FALSE(der.empty());
  // The same DER is parsed fresh for each password, so a failed attempt cannot affect the next
  // one.
  for (const char* password : {"secret", "wrong"}) {
    SCOPED_TRACE(password);
    const unsigned char* cursor = der.data();
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())), &PKCS12_free);
    ASSERT_TRUE(p12);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    int ok = PKCS12_parse(p12.get(), password, &key, &cert, nullptr);
    // The owners take whatever PKCS12_parse handed out, so key and certificate are freed whether
    // or not it succeeded.
    KeyPtr key_owner(key);
    CertPtr cert_owner(cert);
    if (std::string(password) == "secret") {
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(X509_cmp(cert, alice->issued.cert.get()), 0);
      // EVP_PKEY_eq returns 1 when both keys hold the same key material.
      EXPECT_EQ(EVP_PKEY_eq(key, alice->issued.key.get()), 1);
    } else {
      // Only success is ruled out; the particular failure value is not checked.
      EXPECT_NE(ok, 1);
    }
  }
}

TEST(ParseNameSpecTest, RejectsMalformedTexts) {
  const struct {
    const char* name;
    const char* text;
    size_t attributes;
  } cases[] = {
      {"plain", "C=CN, O=Org, CN=Alice", 3},
      {"no equals sign", "C=CN, Org", 0},
      {"empty key", "=x", 0},
      {"trailing separator", "C=CN, ", 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Any malformed text yields no attributes at all, not a partial result: C=CN, Org gives 0, not
    // 1.
    EXPECT_EQ(ParseNameSpec(c.text).size(), c.attributes);
  }
}

TEST(ScopedProfileTest, PointsTallowmarkHomeAtAPrivateFolderAndRestoresIt) {
  ::setenv("TALLOWMARK_HOME", "/previous/profile", 1);
  fs::path made;
  {
    auto profile = ScopedProfile::Create();
    ASSERT_TRUE(profile);
    made = profile->path();
    // Create points TALLOWMARK_HOME at the new folder, which must be private to the owner (0700).
    EXPECT_EQ(std::string(std::getenv("TALLOWMARK_HOME")), made.string());
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A file inside the folder checks that the cleanup at scope exit removes contents too.
    ASSERT_TRUE(WriteFileSecret(made / "file", std::string_view("x")));
    // A moved-from profile must not undo anything.
    ScopedProfile moved(std::move(*profile));
    // Destroying the moved-from profile must leave the variable and folder in place for the one
    // moved into.
    profile.reset();
    EXPECT_EQ(std::string(std::getenv("TALLOWMARK_HOME")), made.string());
  }
  // At scope exit the profile moved into removes the folder and puts back the earlier value.
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(std::string(std::getenv("TALLOWMARK_HOME")), "/previous/profile");
  ::unsetenv("TALLOWMARK_HOME");
  {
    auto profile = ScopedProfile::Create();
    ASSERT_TRUE(profile);
  }
  // When the variable was unset before Create, it is unset again afterwards rather than left
  // empty.
  EXPECT_EQ(std::getenv("TALLOWMARK_HOME"), nullptr);
}

}  // namespace
}  // namespace tallowmark::testing
