/*
 * Tests the platform layer: providers and key sets, certificate stores kept as files under the
 * profile that TALLOWMARK_HOME names, X.500 name text, integer blob comparison, file-time
 * conversion, certificate fields, PKCS #7 signing, enveloping and hashing, and certificate and
 * chain checks. Each CryptoTest gets a temporary folder as its profile, with the shared standard
 * PKI installed, and TearDown requires every handle to be released before the folder is removed.
 * The message tests check results both ways with the openssl command run through Shell, so that
 * command must be on the path. The plain TEST suites need no profile.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error_values.h"
#include "testing/test_pki.h"
#include "text/cp936.h"

namespace tallowmark::platform {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Reads the whole file; a file that cannot be opened gives empty bytes, which then fail the
// comparison that uses them.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Shell: runs a command, returns its exit status and standard output.
int Shell(const std::string& command, std::string* output = nullptr) {
  // Standard error is dropped so that only standard output is captured. The result is -1 when
  // popen fails or the child does not exit normally, and otherwise the command's own exit status.
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A profile of its own per test, with the standard test PKI installed in its
// stores and key set; every test ends with no handle left open.
class CryptoTest : public ::testing::Test {
 protected:
  // The PKI is built once per suite and shared; each test then installs it into its own profile.
  static void SetUpTestSuite() { pki_ = testing::SharedStandardPki(); }

  void SetUp() override {
    ASSERT_NE(pki_, nullptr);
    // mkdtemp replaces the Xs in place, so pattern holds the real folder name afterwards.
    char pattern[] = "/tmp/tallowmark-crypto-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    home_ = dir_ / "home";
    // Stores and key sets opened after this live under home_, which is new for each test, so no
    // test sees another's changes.
    setenv("TALLOWMARK_HOME", home_.c_str(), 1);
    ASSERT_TRUE(testing::InstallStandardPki(*pki_));
  }

  void TearDown() override {
    // Every handle count must be back to zero before cleanup, so a leak in any test fails that
    // test.
    EXPECT_EQ(OpenHandles(), HandleCounts{});
    fs::remove_all(dir_);
  }

  // Cert: the installed certificate of a member, from its store.
  CertContext Cert(std::string_view name) {
    const testing::PkiMember* member = pki_->Find(name);
    EXPECT_NE(member, nullptr) << name;
    // Looks only in the member's first store and matches by thumbprint. If the store cannot be
    // opened, an empty CertContext comes back, which the callers' ASSERT_TRUE catches.
    auto store = CertStore::OpenSystemA(member->stores.front(), nullptr);
    return store ? store->FindByThumbprint(member->thumbprint) : CertContext();
  }

  // Files for the openssl command: the member's certificate and key.
  fs::path CertPem(std::string_view name) {
    const fs::path path = dir_ / (std::string(name) + ".pem");
    EXPECT_TRUE(
        testing::WriteFileSecret(path, testing::CertPem(pki_->Find(name)->issued.cert.get())));
    return path;
  }
  fs::path KeyPem(std::string_view name) {
    const fs::path path = dir_ / (std::string(name) + ".key");
    EXPECT_TRUE(
        testing::WriteFileSecret(path, testing::KeyPem(pki_->Find(name)->issued.key.get())));
    return path;
  }

  static const testing::StandardPki* pki_;
  fs::path dir_;
  fs::path home_;
};

const testing::StandardPki* CryptoTest::pki_ = nullptr;

// ---------------------------------------------------------------------------
// Providers and stores

TEST_F(CryptoTest, ProviderKeySetRules) {
  // The fixture's keys made the key set: a new one is refused, the existing
  // one opens, and an unknown provider fails.
  EXPECT_EQ(Provider::Acquire(kEnhancedProvider, kProvRsaFull, kCryptNewKeyset).error(),
            error::kKeysetExists);
  EXPECT_TRUE(Provider::OpenExisting(kEnhancedProvider, kProvRsaFull));
  // The base provider opens without flags. An unknown provider name has an error of its own, and
  // provider type 24 is refused.
  EXPECT_TRUE(Provider::Acquire(kBaseProvider, kProvRsaFull, 0));
  EXPECT_EQ(Provider::Acquire("No Such Provider", kProvRsaFull, 0).error(),
            error::kKeysetNotDefined);
  EXPECT_FALSE(Provider::Acquire(kBaseProvider, 24, 0));

  // A fresh profile: the new key set is made, and a second attempt finds it.
  setenv("TALLOWMARK_HOME", (dir_ / "fresh").c_str(), 1);
  // Without the new-keyset flag a missing key set is an error. With the flag the set is made once,
  // and a second attempt reports that it exists.
  EXPECT_EQ(Provider::Acquire(kEnhancedProvider, kProvRsaFull, 0).error(), error::kBadKeyset);
  EXPECT_TRUE(Provider::Acquire(kEnhancedProvider, kProvRsaFull, kCryptNewKeyset));
  EXPECT_EQ(Provider::Acquire(kEnhancedProvider, kProvRsaFull, kCryptNewKeyset).error(),
            error::kKeysetExists);
}

TEST_F(CryptoTest, StoreEnumeratesInAddOrderAndFindsByName) {
  // Store names are matched without regard to case and reported in upper case, as name() shows for
  // "my".
  auto my = CertStore::OpenSystem(u"my", nullptr);
  ASSERT_TRUE(my);
  EXPECT_EQ(my->name(), "MY");
  std::vector<std::string> order;
  // Enumerate with an empty context starts at the first certificate and with the previous one
  // returns the next; an empty result ends the walk.
  for (CertContext c = my->Enumerate({}); c; c = my->Enumerate(c)) {
    order.push_back(GetSimpleDisplayName(c, false));
  }
  std::vector<std::string> expected;
  // The expected list is the PKI's member order filtered to members in MY, and enumeration must
  // give exactly that order.
  for (const auto& member : pki_->members) {
    if (std::find(member.stores.begin(), member.stores.end(), "MY") != member.stores.end()) {
      auto parsed = CertContext::FromDer(testing::CertDer(member.issued.cert.get()));
      ASSERT_TRUE(parsed) << member.name;
      expected.push_back(GetSimpleDisplayName(*parsed, false));
    }
  }
  EXPECT_EQ(order, expected);

  // Exact encoded subject, then no second hit.
  CertContext alice = Cert("alice");
  ASSERT_TRUE(alice);
  const Bytes subject(alice.subject_der().begin(), alice.subject_der().end());
  // FindBySubjectName matches the encoded subject byte for byte. Passing the hit as the start
  // position continues after it, and no second certificate has that subject.
  CertContext hit = my->FindBySubjectName(subject);
  EXPECT_TRUE(hit.SameCertificate(alice));
  EXPECT_FALSE(my->FindBySubjectName(subject, hit));

  struct Case {
    const char* label;
    std::u16string key;
    bool issuer;
    size_t hits;
  };
  // FindBySubjectStr and FindByIssuerStr match a substring of an attribute value, ignoring case,
  // and never the key=value text. An empty key matches every certificate in MY, seven here.
  const Case cases[] = {
      {"subject value, other case", u"aLiCe", false, 1},
      {"substring of several values", u"o", false, 6},  // all but the recipient
      {"key=value is no value", u"CN=Alice", false, 0},
      {"Chinese value", u"张", false, 1},
      {"empty key matches all", u"", false, 7},
      {"issuer value", u"test ca", true, 6},
      {"issuer of the config signer", u"KVRM", true, 1},
      {"nothing", u"nobody", false, 0},
  };
  // Each search resumes after previous, and hits are counted until the search returns an empty
  // context.
  for (const Case& c : cases) {
    size_t hits = 0;
    CertContext previous;
    while (true) {
      CertContext next =
          c.issuer ? my->FindByIssuerStr(c.key, previous) : my->FindBySubjectStr(c.key, previous);
      if (!next) break;
      ++hits;
      previous = std::move(next);
    }
    EXPECT_EQ(hits, c.hits) << c.label;
  }
}

TEST_F(CryptoTest, StoreFilesArePrivateAndChangesAreSeen) {
  struct stat st {};
  // Store folders must be 0700 and their contents files 0600; key files must be 0600 too, and the
  // .key files must hold PEM marked as an encrypted private key.
  ASSERT_EQ(stat((home_ / "stores" / "my").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((home_ / "stores" / "my" / "contents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(home_ / "keys" / "default")) {
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    // Keys are kept encrypted.
    if (entry.path().extension() == ".key") {
      const Bytes pem = ReadFile(entry.path());
      EXPECT_NE(std::string(pem.begin(), pem.end()).find("ENCRYPTED PRIVATE KEY"),
                std::string::npos);
    }
  }

  // A store opened before a change keeps what it saw; a fresh open sees the
  // change, also one made by removing.
  auto before = CertStore::OpenSystem(u"ROOT", nullptr);
  ASSERT_TRUE(before);
  // before acts as a snapshot: it keeps its count after writer, opened as Root, adds to the same
  // store, while each fresh open as ROOT, Root or root sees the current contents.
  const size_t count = before->size();
  auto writer = CertStore::OpenSystem(u"Root", nullptr);
  ASSERT_TRUE(writer);
  CertContext alice = Cert("alice");
  ASSERT_TRUE(writer->AddCertificate(alice.der()));
  EXPECT_EQ(before->size(), count);
  EXPECT_EQ(CertStore::OpenSystem(u"ROOT", nullptr)->size(), count + 1);
  ASSERT_TRUE(writer->RemoveCertificate(alice));
  EXPECT_EQ(CertStore::OpenSystem(u"root", nullptr)->size(), count);
  // Removing a certificate that is no longer there fails with kNotFound instead of succeeding.
  const Outcome<> removed_again = writer->RemoveCertificate(alice);
  EXPECT_FALSE(removed_again);
  EXPECT_EQ(removed_again.error(), error::kNotFound);
  // Adding what is there already changes nothing.
  auto my = CertStore::OpenSystem(u"MY", nullptr);
  const size_t my_count = my->size();
  // Adding a certificate already in the store returns a context for that certificate and leaves
  // the count unchanged.
  EXPECT_TRUE(my->AddCertificate(alice.der())->SameCertificate(alice));
  EXPECT_EQ(CertStore::OpenSystem(u"MY", nullptr)->size(), my_count);
}

TEST_F(CryptoTest, HandlesAreCountedWhileAlive) {
  {
    auto provider = Provider::Acquire(kBaseProvider, kProvRsaFull, 0);
    ASSERT_TRUE(provider);
    auto store = CertStore::OpenSystem(u"MY", &provider.value());
    CertContext first = store->Enumerate({});
    CertContext copy = first;
    Outcome<CertChain> chain = CertChain::Build(first);
    ASSERT_TRUE(chain);
    const HandleCounts open = OpenHandles();
    EXPECT_EQ(open.providers, 1);
    EXPECT_EQ(open.stores, 1);
    // first and copy each count as one certificate handle, and the chain holds one more per
    // certificate in it; with a chain of three, five are open.
    EXPECT_EQ(open.certificates, 2 + static_cast<int64_t>(chain->certificates().size()));
    EXPECT_EQ(open.chains, 1);
  }
  // Leaving the block releases every handle, so each count returns to zero.
  EXPECT_EQ(OpenHandles(), HandleCounts{});
}

TEST_F(CryptoTest, BatchAddIsAllOrNothing) {
  auto book = CertStore::OpenSystem(u"AddressBook", nullptr);
  ASSERT_TRUE(book);
  const size_t before = book->size();
  const Bytes alice(Cert("alice").der().begin(), Cert("alice").der().end());
  const Bytes bob(Cert("bob1024").der().begin(), Cert("bob1024").der().end());
  // A batch whose second entry does not parse fails with kAsn1Error and adds nothing, not even
  // Alice, who came first.
  const std::vector<Bytes> with_bad = {alice, Bytes{0x30, 0x00}};
  const Outcome<> added_with_bad = book->AddCertificates(with_bad);
  EXPECT_FALSE(added_with_bad);
  EXPECT_EQ(added_with_bad.error(), error::kAsn1Error);
  EXPECT_EQ(CertStore::OpenSystem(u"AddressBook", nullptr)->size(), before);
  // Alice appears twice in the batch, yet the store grows by two, so a duplicate is not added
  // again.
  const std::vector<Bytes> good = {alice, bob, alice};
  ASSERT_TRUE(book->AddCertificates(good));
  auto reopened = CertStore::OpenSystem(u"AddressBook", nullptr);
  ASSERT_EQ(reopened->size(), before + 2);
  CertContext last = reopened->Enumerate({});
  // Stepping size() - 1 times from the first certificate reaches the last one, which must be Bob,
  // so the batch went in after the existing certificates.
  for (size_t i = 0; i + 1 < reopened->size(); ++i) last = reopened->Enumerate(last);
  EXPECT_EQ(last.thumbprint(), Cert("bob1024").thumbprint());
}

TEST_F(CryptoTest, StoreThatCannotBeOpenedFails) {
  struct Case {
    const char* label;
    std::u16string name;
    void (*prepare)(const fs::path& stores);
  };
  // Each prepare step damages something under home_/stores. Folder names are lower case whatever
  // case the store name uses: AddressBOOK maps to addressbook.
  const Case cases[] = {
      {"store folder is a file", u"AddressBOOK",
       [](const fs::path& stores) {
         fs::remove_all(stores / "addressbook");
         std::ofstream(stores / "addressbook") << "x";
       }},
      {"contents damaged", u"CA",
       [](const fs::path& stores) { std::ofstream(stores / "ca" / "contents") << "not a store"; }},
      {"name leaving the stores folder", u"../MY", [](const fs::path&) {}},
  };
  for (const Case& c : cases) {
    c.prepare(home_ / "stores");
    const Outcome<CertStore> opened = CertStore::OpenSystem(c.name, nullptr);
    EXPECT_FALSE(opened) << c.label;
    // A failed open must carry a nonzero error code as well as the failure.
    EXPECT_NE(opened.error(), 0u) << c.label;
  }
  // A store never used before is made, empty.
  auto fresh = CertStore::OpenSystem(u"Trust", nullptr);
  // An unknown store name is not an error: the store is created and starts empty.
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 0u);
}

// ---------------------------------------------------------------------------
// Names, serials, times

Bytes NameDer(const std::vector<std::tuple<const char*, std::string, int, int>>& entries) {
  // Builds an encoded X.500 name from (type, value, string type, set) entries. A loc of -1 appends
  // each entry at the end, and a set of -1 joins the entry to the previous RDN instead of starting
  // a new one, which gives the multi-valued RDN case.
  X509_NAME* name = X509_NAME_new();
  for (const auto& [type, value, string_type, set] : entries) {
    X509_NAME_add_entry_by_txt(name, type, string_type,
                               reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, set);
  }
  unsigned char* der = nullptr;
  const int length = i2d_X509_NAME(name, &der);
  Bytes out(der, der + length);
  OPENSSL_free(der);
  X509_NAME_free(name);
  return out;
}

TEST(NameToStrTest, WritesThePlatformsX500Text) {
  constexpr int kAscii = MBSTRING_ASC;  // becomes PrintableString or IA5String
  constexpr int kUtf8 = V_ASN1_UTF8STRING;
  struct Case {
    const char* label;
    Bytes name;
    std::string expected;  // UTF-8 here; compared after conversion to code page 936
  };
  // Attributes are written in encoded order, separated by ", ", with " + " inside one RDN, and key
  // names take the platform's forms such as E, S and T. Values holding special characters, a
  // leading space or nothing are quoted, with inner quotes doubled: say "hi" becomes "say ""hi""".
  const Case cases[] = {
      {"plain",
       NameDer({{"C", "CN", kAscii, 0},
                {"O", "Org", kAscii, 0},
                {"OU", "Unit", kAscii, 0},
                {"CN", "Name", kAscii, 0}}),
       "C=CN, O=Org, OU=Unit, CN=Name"},
      {"multi-valued RDN",
       NameDer({{"O", "Org", kAscii, 0}, {"CN", "A", kAscii, 0}, {"OU", "B", kAscii, -1}}),
       "O=Org, CN=A + OU=B"},
      {"platform key names",
       NameDer({{"emailAddress", "a@b.c", kAscii, 0},
                {"ST", "Bei", kAscii, 0},
                {"L", "X", kAscii, 0},
                {"street", "Y", kAscii, 0},
                {"title", "Z", kAscii, 0},
                {"GN", "G", kAscii, 0},
                {"initials", "I", kAscii, 0},
                {"SN", "S", kAscii, 0},
                {"DC", "com", kAscii, 0},
                {"serialNumber", "7", kAscii, 0}}),
       "E=a@b.c, S=Bei, L=X, STREET=Y, T=Z, G=G, I=I, SN=S, DC=com, SERIALNUMBER=7"},
      {"unknown type as OID", NameDer({{"1.2.3.4", "v", kAscii, 0}, {"pseudonym", "p", kAscii, 0}}),
       "OID.1.2.3.4=v, OID.2.5.4.65=p"},
      {"quoting",
       NameDer({{"CN", "a,b", kAscii, 0},
                {"O", "say \"hi\"", kUtf8, 0},
                {"OU", " lead", kAscii, 0},
                {"L", "x=y", kAscii, 0},
                {"ST", "a+b", kAscii, 0},
                {"CN", "#1", kUtf8, 0},
                {"CN", "a;b", kUtf8, 0},
                {"CN", "<x>", kUtf8, 0},
                {"CN", "line\nbreak", kUtf8, 0}}),
       "CN=\"a,b\", O=\"say \"\"hi\"\"\", OU=\" lead\", L=\"x=y\", S=\"a+b\", CN=\"#1\", "
       "CN=\"a;b\", CN=\"<x>\", CN=\"line\nbreak\""},
      {"empty value", NameDer({{"CN", "", kUtf8, 0}}), "CN=\"\""},
      {"Chinese UTF8String", NameDer({{"C", "CN", kAscii, 0}, {"CN", "张三", kUtf8, 0}}),
       "C=CN, CN=张三"},
      {"BMPString", NameDer({{"CN", "李", MBSTRING_UTF8 | 0, 0}}), "CN=李"},
      {"empty name", NameDer({}), ""},
  };
  for (const Case& c : cases) {
    const Outcome<std::string> text = NameToStr(c.name);
    ASSERT_TRUE(text) << c.label;
    EXPECT_EQ(*text, GbkFromUtf8(c.expected)) << c.label;
    // NameToStrCount must be one more than the text's byte length in code page 936, and 1 for an
    // empty name; "C=CN, O=Org, OU=Unit, CN=Name" is 29 bytes, so its count is 30.
    EXPECT_EQ(NameToStrCount(c.name), c.expected.empty() ? 1u : GbkFromUtf8(c.expected).size() + 1)
        << c.label;
  }
  // Chinese in code page 936, byte for byte.
  EXPECT_EQ(*NameToStr(NameDer({{"CN", "张三", kUtf8, 0}})), "CN=\xD5\xC5\xC8\xFD");
  // A character outside code page 936.
  EXPECT_EQ(*NameToStr(NameDer({{"CN", "a\u0E01b", kUtf8, 0}})), "CN=a?b");

  // Malformed names are refused, never read past their end.
  const Bytes bad[] = {
      {}, {0x30}, {0x30, 0x05, 0x31, 0x03, 0x30, 0x01, 0x06}, {0x31, 0x00}, {0x30, 0x00, 0x00}};
  for (const Bytes& name : bad) {
    const Outcome<std::string> text = NameToStr(name);
    EXPECT_FALSE(text);
    EXPECT_EQ(text.error(), error::kAsn1Error);
  }
}

TEST(NameToStrTest, ValueThatIsNoStringIsWrittenInHex) {
  // SEQUENCE { SET { SEQUENCE { OID 2.5.4.3, INTEGER 5 } } }
  const Bytes name = {0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06,
                      0x03, 0x55, 0x04, 0x03, 0x02, 0x01, 0x05};
  EXPECT_EQ(*NameToStr(name), "CN=#020105");
}

TEST(CompareIntegerBlobTest, ComparesNumbers) {
  struct Case {
    const char* label;
    Bytes a, b;  // least significant byte first
    bool equal;
  };
  // Blobs are little-endian two's-complement numbers, so a trailing 0x00 that only extends a
  // positive value is ignored, and so is a trailing 0xFF that extends a negative one. {0x80, 0x00}
  // is 128 while {0x80} alone has its top bit set and is negative, so they differ; {0x80, 0xFF}
  // and {0x80} are both -128.
  const Case cases[] = {
      {"same bytes", {0x01, 0x02}, {0x01, 0x02}, true},
      {"leading zero ignored", {0x05, 0x00}, {0x05}, true},
      {"several leading zeros", {0x05, 0x00, 0x00, 0x00}, {0x05}, true},
      {"zero that carries the sign stays", {0x80, 0x00}, {0x80}, false},
      {"negative sign extension", {0x80, 0xFF}, {0x80}, true},
      {"different values", {0x01}, {0x02}, false},
      {"different lengths", {0x01, 0x01}, {0x01}, false},
      {"zero and empty", {0x00}, {}, true},
      {"byte order matters", {0x01, 0x02}, {0x02, 0x01}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareIntegerBlob(c.a, c.b), c.equal) << c.label;
    // Each case is checked both ways round, so the result must not depend on which blob is longer
    // or comes first.
    EXPECT_EQ(CompareIntegerBlob(c.b, c.a), c.equal) << c.label << " (reversed)";
  }
}

TEST(FileTimeTest, ConvertsToCalendarFieldsInUtc) {
  struct Case {
    const char* label;
    uint64_t file_time;
    bool ok;
    SystemTime expected;
  };
  // Inputs count 100-nanosecond ticks since 1601-01-01. Expected fields are in the order year,
  // month, day of week, day, hour, minute, second, milliseconds, matching the comparison below, so
  // {2011, 3, 6, 5, ...} means the fifth with day of week 6.
  const Case cases[] = {
      {"epoch of file times", 0, true, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {"2011-03-05 14:07:09.123", 129438076291230000ULL, true, {2011, 3, 6, 5, 14, 7, 9, 123}},
      {"2000-02-29 23:59:59", 125963423990000000ULL, true, {2000, 2, 2, 29, 23, 59, 59, 0}},
      {"largest time taken", 0x7FFFFFFFFFFFFFFFULL, true, {30828, 9, 4, 14, 2, 48, 5, 477}},
      {"top bit set", 0x8000000000000000ULL, false, {}},
  };
  for (const Case& c : cases) {
    SystemTime out;
    const Outcome<> converted = FileTimeToSystemTime(c.file_time, out);
    // Values with the top bit set are refused with kInvalidArg; the largest accepted value is
    // 0x7FFFFFFFFFFFFFFF.
    ASSERT_EQ(static_cast<bool>(converted), c.ok) << c.label;
    if (!c.ok) {
      EXPECT_EQ(converted.error(), error::kInvalidArg) << c.label;
      continue;
    }
    const SystemTime& e = c.expected;
    EXPECT_EQ(std::vector<int>({out.year, out.month, out.day_of_week, out.day, out.hour, out.minute,
                                out.second, out.milliseconds}),
              std::vector<int>({e.year, e.month, e.day_of_week, e.day, e.hour, e.minute, e.second,
                                e.milliseconds}))
        << c.label;
  }
}

TEST_F(CryptoTest, CertificateFieldsAndDisplayNames) {
  CertContext config = Cert("config_signer");
  ASSERT_TRUE(config);
  // serial_be is the serial as encoded, most significant byte first, and serial_le is the same
  // bytes reversed.
  EXPECT_EQ(config.serial_be(), (Bytes{0x01, 0xA2, 0xB3, 0xC4, 0xD5}));
  EXPECT_EQ(Bytes(config.serial_le().begin(), config.serial_le().end()),
            (Bytes{0xD5, 0xC4, 0xB3, 0xA2, 0x01}));
  EXPECT_EQ(*NameToStr(config.issuer_der()), "O=Vellumhold, OU=config, CN=KVRM");
  // With true the display name comes from the issuer, so the config signer yields its issuer's CN;
  // with false it is the subject's name, given in code page 936 for zhang.
  EXPECT_EQ(GetSimpleDisplayName(config, true), "KVRM");
  EXPECT_EQ(GetSimpleDisplayName(Cert("zhang"), false), GbkFromUtf8("张三"));
  const X509* x = config.x509();
  ASSERT_NE(x, nullptr);
  struct tm tm {};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(x), &tm), 1);
  // not_before is in file-time ticks: Unix seconds from timegm plus 11644473600, the seconds from
  // 1601 to 1970, times ten million ticks per second.
  EXPECT_EQ(config.not_before(), (static_cast<uint64_t>(timegm(&tm)) + 11644473600ULL) * 10000000);
  // The config signer has an installed private key and root's certificate has none, which the
  // error test below relies on.
  EXPECT_TRUE(config.HasPrivateKey());
  EXPECT_FALSE(Cert("root").HasPrivateKey());
  const Outcome<CertContext> not_one = CertContext::FromDer(Bytes{0x30, 0x00});
  EXPECT_FALSE(not_one);
  EXPECT_EQ(not_one.error(), error::kAsn1Error);
}

// ---------------------------------------------------------------------------
// Messages

TEST_F(CryptoTest, SignAndVerifyRoundTrip) {
  CertContext alice = Cert("alice");
  const Bytes content = AsBytes("form record \x00 with a zero and \r\n line ends");
  // Both forms are signed with Alice's installed key, and in each the verify call must report
  // Alice as the signer.
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    Bytes message;
    ASSERT_TRUE(SignMessage(message, alice, content, detached));
    CertContext signer;
    Bytes out;
    if (detached) {
      // A detached message has no content to hand back, so reading it as attached fails; it
      // verifies only against the content given, and other content gives kBadSignature.
      EXPECT_FALSE(VerifyAttachedMessage(out, signer, message));
      ASSERT_TRUE(VerifyDetachedMessage(signer, message, content));
      const Bytes other = AsBytes("another text");
      CertContext unused;
      EXPECT_EQ(VerifyDetachedMessage(unused, message, other).error(), error::kBadSignature);
    } else {
      ASSERT_TRUE(VerifyAttachedMessage(out, signer, message));
      EXPECT_EQ(out, content);
    }
    EXPECT_TRUE(signer.SameCertificate(alice));
  }
  // Empty content signs and verifies too.
  Bytes message, out;
  CertContext signer;
  ASSERT_TRUE(SignMessage(message, alice, {}, false));
  ASSERT_TRUE(VerifyAttachedMessage(out, signer, message));
  EXPECT_TRUE(out.empty());
}

TEST_F(CryptoTest, SignedMessagesMatchTheOpensslCommand) {
  const fs::path data = dir_ / "data.bin";
  // i*7 wrapped to a byte runs through every byte value, and 100000 bytes need long-form lengths
  // in the DER.
  Bytes content(100000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  WriteFile(data, content);
  const std::string cert = CertPem("alice").string(), key = KeyPem("alice").string();
  const std::string d = dir_.string();

  // Ours, checked by the command: SHA-1, one certificate, no attributes.
  Bytes attached, detached;
  ASSERT_TRUE(SignMessage(attached, Cert("alice"), content, false));
  ASSERT_TRUE(SignMessage(detached, Cert("alice"), content, true));
  WriteFile(dir_ / "ours-attached.der", attached);
  WriteFile(dir_ / "ours-detached.der", detached);
  // -noverify makes openssl check only the signature, not Alice's chain, and -binary keeps the
  // bytes unchanged, so the output must equal content exactly.
  EXPECT_EQ(Shell("openssl smime -verify -noverify -binary -inform DER -in " + d +
                  "/ours-attached.der -out " + d + "/content.out"),
            0);
  EXPECT_EQ(ReadFile(dir_ / "content.out"), content);
  EXPECT_EQ(Shell("openssl smime -verify -noverify -binary -inform DER -in " + d +
                  "/ours-detached.der -content " + data.string() + " -out /dev/null"),
            0);
  std::string dump;
  // The dump must name SHA-1 and show both attribute sets absent; the match depends on the exact
  // spacing of openssl's print format.
  ASSERT_EQ(Shell("openssl cms -cmsout -print -inform DER -in " + d + "/ours-detached.der", &dump),
            0);
  EXPECT_NE(dump.find("algorithm: sha1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("signedAttrs:\n          <ABSENT>"), std::string::npos) << dump;
  EXPECT_NE(dump.find("unsignedAttrs:\n          <ABSENT>"), std::string::npos) << dump;
  // grep -c counts subject lines, so "1" means the message carries exactly one certificate.
  EXPECT_EQ(Shell("openssl pkcs7 -print_certs -inform DER -in " + d +
                      "/ours-attached.der | grep -c '^subject'",
                  &dump),
            0);
  EXPECT_EQ(dump, "1\n");

  // The command's, checked by us.
  const std::string sign =
      "openssl smime -sign -binary -noattr -nosmimecap -md sha1 -outform DER -signer " + cert +
      " -inkey " + key + " -in " + data.string();
  // openssl signs with -noattr and -nosmimecap, so no signed attributes are added, and the
  // messages must still verify here in both forms.
  ASSERT_EQ(Shell(sign + " -nodetach -out " + d + "/theirs-attached.der"), 0);
  ASSERT_EQ(Shell(sign + " -out " + d + "/theirs-detached.der"), 0);
  Bytes out;
  CertContext signer;
  ASSERT_TRUE(VerifyAttachedMessage(out, signer, ReadFile(dir_ / "theirs-attached.der")));
  EXPECT_EQ(out, content);
  EXPECT_TRUE(signer.SameCertificate(Cert("alice")));
  // The signer found in the attached message is reused for the detached check.
  EXPECT_TRUE(VerifyDetachedMessage(signer, ReadFile(dir_ / "theirs-detached.der"), content));
}

TEST_F(CryptoTest, EnvelopeAndOpenMatchTheOpensslCommand) {
  const Bytes content = AsBytes("secret form contents");
  const fs::path data = dir_ / "data.bin";
  WriteFile(data, content);
  const std::string d = dir_.string();
  const std::string cert = CertPem("recipient").string(), key = KeyPem("recipient").string();
  auto my = CertStore::OpenSystem(u"MY", nullptr);
  ASSERT_TRUE(my);

  Bytes message;
  ASSERT_TRUE(EncryptMessage(message, Cert("recipient"), content));
  WriteFile(dir_ / "ours.der", message);
  std::string dump;
  ASSERT_EQ(Shell("openssl asn1parse -inform DER -in " + d + "/ours.der", &dump), 0);
  // asn1parse must name RC4 as the content cipher; openssl only decrypts it with its legacy
  // provider loaded.
  EXPECT_NE(dump.find(":rc4"), std::string::npos) << dump;
  EXPECT_EQ(
      Shell("openssl smime -decrypt -binary -inform DER -provider legacy -provider default -in " +
            d + "/ours.der -recip " + cert + " -inkey " + key + " -out " + d + "/ours.out"),
      0);
  EXPECT_EQ(ReadFile(dir_ / "ours.out"), content);

  Bytes out;
  CertContext exchange;
  // DecryptMessage finds the recipient's certificate and key through MY and reports that
  // certificate as exchange.
  ASSERT_TRUE(DecryptMessage(out, exchange, *my, message));
  EXPECT_EQ(out, content);
  EXPECT_TRUE(exchange.SameCertificate(Cert("recipient")));

  ASSERT_EQ(Shell("openssl smime -encrypt -binary -rc4 -outform DER -provider legacy -provider "
                  "default -in " +
                  data.string() + " -out " + d + "/theirs.der " + cert),
            0);
  // out is cleared so the comparison below cannot pass on the previous output.
  out.clear();
  ASSERT_TRUE(DecryptMessage(out, exchange, *my, ReadFile(dir_ / "theirs.der")));
  EXPECT_EQ(out, content);
}

TEST_F(CryptoTest, SignThenEnvelopeAndReverse) {
  auto my = CertStore::OpenSystem(u"MY", nullptr);
  ASSERT_TRUE(my);
  const Bytes content = AsBytes("signed and sealed");
  Bytes message;
  // zhang signs and the envelope is made for the recipient; DecryptAndVerifyMessage undoes both
  // steps and reports each certificate.
  ASSERT_TRUE(SignAndEncryptMessage(message, Cert("zhang"), Cert("recipient"), content));
  Bytes out;
  CertContext exchange, signer;
  ASSERT_TRUE(DecryptAndVerifyMessage(out, exchange, signer, *my, message));
  EXPECT_EQ(out, content);
  EXPECT_TRUE(signer.SameCertificate(Cert("zhang")));
  EXPECT_TRUE(exchange.SameCertificate(Cert("recipient")));

  // The envelope alone opens to the signed message.
  Bytes inner;
  ASSERT_TRUE(DecryptMessage(inner, exchange, *my, message));
  ASSERT_TRUE(VerifyAttachedMessage(out, signer, inner));
  EXPECT_EQ(out, content);
}

TEST_F(CryptoTest, DigestedDataIsReadByOpenssl) {
  const Bytes content = AsBytes("abc");
  Bytes message;
  ASSERT_TRUE(HashMessage(message, content));
  WriteFile(dir_ / "hash.der", message);
  std::string dump;
  ASSERT_EQ(Shell("openssl asn1parse -inform DER -in " + dir_.string() + "/hash.der", &dump), 0);
  // The dump must show digested data with SHA-1, inner data holding abc, and the SHA-1 digest of
  // abc as the digest value.
  for (const char* expected : {"pkcs7-digestData", ":sha1", "pkcs7-data", "OCTET STRING      :abc",
                               "[HEX DUMP]:A9993E364706816ABA3E25717850C26C9CD0D89D"}) {
    EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
  }
  // Long content takes long-form lengths.
  Bytes large(70000, 'x');
  // 70000 content bytes exceed 65535, so their length needs three length bytes, and openssl must
  // still parse the whole message.
  ASSERT_TRUE(HashMessage(message, large));
  WriteFile(dir_ / "large.der", message);
  EXPECT_EQ(Shell("openssl asn1parse -inform DER -in " + dir_.string() + "/large.der > /dev/null"),
            0);
}

TEST_F(CryptoTest, MessageErrorsCarryThePlatformValues) {
  auto my = CertStore::OpenSystem(u"MY", nullptr);
  ASSERT_TRUE(my);
  const Bytes content = AsBytes("x");
  Bytes message, out;
  CertContext signer, exchange;

  // A certificate without its key cannot sign.
  EXPECT_EQ(SignMessage(message, Cert("root"), content, false).error(), error::kNoKeyProperty);

  // No certificate in "MY" can open a message for the root's key.
  ASSERT_TRUE(EncryptMessage(message, Cert("root"), content));
  // The envelope for root is made, but opening it needs a certificate with a key in MY, so both
  // decrypt calls fail with the same error.
  EXPECT_EQ(DecryptMessage(out, exchange, *my, message).error(), error::kNoDecryptCert);
  EXPECT_EQ(DecryptAndVerifyMessage(out, exchange, signer, *my, message).error(),
            error::kNoDecryptCert);

  // Data that is no message, including a truncated one.
  ASSERT_TRUE(SignMessage(message, Cert("alice"), content, false));
  const Bytes truncated(message.begin(), message.end() - 1);
  // Empty bytes, a short byte string, plain text and the signed message less its last byte must
  // each fail to parse in all three readers.
  for (const Bytes& bad : {Bytes{}, Bytes{0x30, 0x03, 0x02, 0x01}, AsBytes("not der"), truncated}) {
    EXPECT_EQ(VerifyAttachedMessage(out, signer, bad).error(), error::kAsn1Error);
    EXPECT_EQ(VerifyDetachedMessage(signer, bad, content).error(), error::kAsn1Error);
    EXPECT_EQ(DecryptMessage(out, exchange, *my, bad).error(), error::kAsn1Error);
  }

  // A signature over changed content.
  Bytes tampered = message;
  // Flips the lowest bit of the first byte equal to the content byte; the test expects the
  // signature check to fail on that change.
  const size_t at = std::search(tampered.begin(), tampered.end(), content.begin(), content.end()) -
                    tampered.begin();
  ASSERT_LT(at, tampered.size());
  tampered[at] ^= 1;
  EXPECT_EQ(VerifyAttachedMessage(out, signer, tampered).error(), error::kBadSignature);

  // A message of the wrong kind.
  EXPECT_EQ(DecryptMessage(out, exchange, *my, message).error(), error::kUnexpectedMsgType);
}

// ---------------------------------------------------------------------------
// Certificate checks

TEST_F(CryptoTest, SubjectCheckedAgainstIssuer) {
  // Each call returns the requested checks that failed, and kNoCrl is added when the issuer has no
  // CRL.
  constexpr uint32_t kAll = kCheckSignature | kCheckTimeValidity | kCheckRevocation;
  struct Case {
    const char* label;
    const char* subject;
    const char* issuer;
    uint32_t left;
  };
  // Checking alice against root fails the signature, and root has no CRL, so revocation stays set
  // together with kNoCrl.
  const Case cases[] = {
      {"good, on no CRL", "alice", "ca", 0},
      {"revoked", "revoked", "ca", kCheckRevocation},
      {"expired", "expired", "ca", kCheckTimeValidity},
      {"issuer without a CRL", "ca", "root", kCheckRevocation | kNoCrl},
      {"wrong issuer", "alice", "root", kCheckSignature | kCheckRevocation | kNoCrl},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifySubjectCertificate(Cert(c.subject), Cert(c.issuer), kAll), c.left) << c.label;
    // Asking only for the time check returns at most that bit, so the result never holds checks
    // that were not requested.
    EXPECT_EQ(VerifySubjectCertificate(Cert(c.subject), Cert(c.issuer), kCheckTimeValidity),
              c.left & kCheckTimeValidity)
        << c.label;
  }
}

TEST_F(CryptoTest, ChainsUnderTheBasePolicy) {
  // A signer whose issuer is nowhere, and a self-signed one not in "ROOT".
  auto stray_root =
      testing::MakeCertificate({testing::ParseNameSpec("CN=Stray Root"), {0x09}, 0, 0, 3, true},
                               testing::CachedRsaKey(1024, 0).get(), nullptr);
  ASSERT_TRUE(stray_root);
  auto orphan = testing::MakeCertificate({testing::ParseNameSpec("CN=Orphan"), {0x0A}},
                                         testing::CachedRsaKey(1024, 1).get(), &*stray_root);
  ASSERT_TRUE(orphan);
  // A root of our own with exact validity periods, and two signers: one
  // valid within the root's period and one valid beyond it.
  const std::time_t now = std::time(nullptr);
  // Periods are set in days from now: the own root runs from 10 days ago to 3650 days ahead,
  // Nested ends 365 days ahead inside that period, and Beyond ends 7300 days ahead, past the
  // root's end.
  constexpr std::time_t kDay = 86400;
  auto own_root = testing::MakeCertificate(
      {testing::ParseNameSpec("CN=Own Root"), {0x0B}, now - 10 * kDay, now + 3650 * kDay, 3, true},
      testing::CachedRsaKey(1024, 2).get(), nullptr);
  auto nested = testing::MakeCertificate(
      {testing::ParseNameSpec("CN=Nested"), {0x0C}, now - kDay, now + 365 * kDay},
      testing::CachedRsaKey(1024, 3).get(), &*own_root);
  auto beyond = testing::MakeCertificate(
      {testing::ParseNameSpec("CN=Beyond"), {0x0D}, now - kDay, now + 7300 * kDay},
      testing::CachedRsaKey(1024, 4).get(), &*own_root);
  ASSERT_TRUE(own_root && nested && beyond);
  // Only the own root goes into ROOT; stray_root is added to MY alone.
  ASSERT_TRUE(CertStore::OpenSystem(u"ROOT", nullptr)
                  ->AddCertificate(testing::CertDer(own_root->cert.get())));
  auto my = CertStore::OpenSystem(u"MY", nullptr);
  CertContext orphan_cert = my->AddCertificate(testing::CertDer(orphan->cert.get())).value_or({});
  CertContext stray_cert =
      my->AddCertificate(testing::CertDer(stray_root->cert.get())).value_or({});

  struct Case {
    const char* label;
    CertContext end;
    uint32_t policy;
    size_t length;
  };
  // Length counts certificates: the revoked and expired signers chain through their CA to root,
  // three in all, and root in ROOT is a chain of one. A policy error does not stop Build, and the
  // orphan's chain stays at one even though stray_root sits in MY.
  const Case cases[] = {
      {"trusted chain", my->AddCertificate(testing::CertDer(nested->cert.get())).value_or({}), 0,
       2},
      {"valid beyond its issuer",
       my->AddCertificate(testing::CertDer(beyond->cert.get())).value_or({}),
       error::kValidityPeriodNesting, 2},
      {"revoked end certificate", Cert("revoked"), error::kRevoked, 3},
      {"expired end certificate", Cert("expired"), error::kCertExpired, 3},
      {"root in ROOT ends its own chain", Cert("root"), 0, 1},
      {"issuer nowhere", orphan_cert, error::kChaining, 1},
      {"self-signed, not in ROOT", stray_cert, error::kUntrustedRoot, 1},
  };
  for (const Case& c : cases) {
    Outcome<CertChain> chain = CertChain::Build(c.end);
    ASSERT_TRUE(chain) << c.label;
    EXPECT_EQ(chain->BasePolicyError(), c.policy) << c.label;
    EXPECT_EQ(chain->certificates().size(), c.length) << c.label;
  }
  // Each chain went out of scope at the end of its iteration, so none may remain.
  EXPECT_EQ(OpenHandles().chains, 0);
}

}  // namespace
}  // namespace tallowmark::platform
