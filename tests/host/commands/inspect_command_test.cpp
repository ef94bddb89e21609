/*
 * Runs the inspect command end to end and checks its output. Each helper writes a blob to a
 * temporary file and calls RunInspect with two temporary FILE streams, then reads back the status,
 * the JSON line on standard output and the text on standard error. The tests cover blobs in DER,
 * Base64, PEM armour and compressed form, and a detached signature checked against a --content
 * file. They also cover the usage errors that give status 2, the quoting done by JsonQuote, and a
 * blob built here with OpenSSL whose names need escaping.
 */
#include "host/commands/inspect_command.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "asn1/blob_compression.h"

namespace tallowmark::host {
namespace {

// Reads a fixture from the source tree. If the file cannot be opened, the failure is recorded with
// the fixture's name and the returned vector is empty, so the case goes on and fails on its
// output.
std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(TALLOWMARK_SOURCE_DIR) + "/tests/asn1/fixtures/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Base64(const std::vector<uint8_t>& der) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 octets and then a NUL, so the
  // buffer holds 4*ceil(n/3)+1 characters. For 5 octets that is 4*((5+2)/3)+1 = 9, and the call
  // returns 8.
  std::string text(4 * ((der.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der.data(),
                          static_cast<int>(der.size()));
  // Cutting the string to the returned count drops the NUL that EVP_EncodeBlock appends.
  text.resize(static_cast<size_t>(n));
  return text;
}

// Wraps the Base64 in PKCS7 armour, 64 characters to a line, each line ending in CRLF. A
// 100-character encoding becomes one line of 64 and one of 36.
std::string Pem(const std::vector<uint8_t>& der) {
  std::string plain = Base64(der);
  std::string out = "-----BEGIN PKCS7-----\r\n";
  for (size_t k = 0; k < plain.size(); k += 64) out += plain.substr(k, 64) + "\r\n";
  return out + "-----END PKCS7-----\r\n";
}

// The blob is taken by value, so the caller's vector is left as it was. CompressBlob is expected
// to return 1 and to leave the compressed form in the copy that is returned.
std::vector<uint8_t> Gzip(std::vector<uint8_t> blob) {
  EXPECT_EQ(asn1::CompressBlob(1, blob), 1);
  return blob;
}

// What one run of the command gives: its return status and everything it wrote to each stream.
struct InspectRun {
  int status;
  std::string out;
  std::string err;
};

std::string Slurp(std::FILE* f) {
  // The command left the position at the end of what it wrote, so the stream is rewound before
  // reading. Closing it here means each stream can be read only once.
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

InspectRun Inspect(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = RunInspect(args, out, err);
  return {status, Slurp(out), Slurp(err)};
}

// The file name comes only from `name`, so each call overwrites the file of the last call with the
// same name. The file is removed once the run is over.
InspectRun InspectBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("inspect-" + name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  InspectRun run = Inspect({path.string()});
  std::filesystem::remove(path);
  return run;
}

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// The two expected lines differ only in "compressed". Every layout of the same signer must give
// the same fields.
constexpr const char* kSignerJson =
    R"({"compressed":false,"check":0,"dn":"C=CN,S=Beijing,O=Org,OU=Unit,CN=Signer","issuerName":"Test CA",)"
    R"("digest":"a9993e364706816aba3e25717850c26c9cd0d89d","digestAlgorithm":"sha1","detached":true,"verified":false})"
    "\n";
constexpr const char* kCompressedSignerJson =
    R"({"compressed":true,"check":0,"dn":"C=CN,S=Beijing,O=Org,OU=Unit,CN=Signer","issuerName":"Test CA",)"
    R"("digest":"a9993e364706816aba3e25717850c26c9cd0d89d","digestAlgorithm":"sha1","detached":true,"verified":false})"
    "\n";

// Each case feeds a layout to the command and compares the whole JSON line. The attribute fixture
// and the no-attribute fixture are expected to give the same fields.
TEST(InspectCommandTest, Layouts) {
  std::vector<uint8_t> attr = Fixture("smime_attr_detached.der");
  std::vector<uint8_t> plain = Fixture("cms_noattr_detached.der");
  struct {
    const char* name;
    std::vector<uint8_t> input;
    int status;
    std::string json;
  } cases[] = {
      {"DER", attr, 0, kSignerJson},
      {"single-line Base64", Text(Base64(attr)), 0, kSignerJson},
      {"Base64 lines in PEM armour", Text(Pem(plain)), 0, kSignerJson},
      {"gzip member", Gzip(attr), 0, kCompressedSignerJson},
      {"gzip member as Base64", Text(Base64(Gzip(plain))), 0, kCompressedSignerJson},
      {"2048-bit signer", Fixture("smime_2048_noattr_detached.der"), 0,
       R"({"compressed":false,"check":0,"dn":"C=CN,O=Org,CN=Big Signer","issuerName":"Test CA",)"
       R"("digest":"a9993e364706816aba3e25717850c26c9cd0d89d","digestAlgorithm":"sha1","detached":true,)"
       R"("verified":false})"
       "\n"},
      {"not signed data",
       {0x30, 0x03, 0x02, 0x01, 0x01},
       1,
       "{\"compressed\":false,\"check\":-1,\"verified\":false}\n"},
      {"issuer name after non-ASCII characters", Fixture("smime_v1_noattr_detached.der"), 0,
       R"({"compressed":false,"check":0,"dn":"C=CN,O=Printable Org,OU=Unit One,OU=Unit Two,CN=Printable Signer",)"
       R"("issuerName":" CA Two","digest":"a9993e364706816aba3e25717850c26c9cd0d89d","digestAlgorithm":"sha1","detached":true,"verified":false})"
       "\n"},
  };
  // SCOPED_TRACE adds the case's name to every failure inside the loop body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InspectRun run = InspectBytes("layout", c.input);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.json);
    // Every fixture but the one that is no signed data is a detached signature.
    EXPECT_EQ(run.err, c.json.find("\"detached\":true") == std::string::npos
                           ? ""
                           : "tallowmark inspect: a detached signature carries no content; give "
                             "the signed content with --content FILE to verify it\n");
    // Beyond the exact text, each line must also parse as JSON.
    EXPECT_TRUE(nlohmann::json::accept(run.out)) << run.out;
  }
}

// A detached signature is verified over the content given with --content,
// and that verification decides the status: the own check reads only the
// signature block, so it passes whatever the content. Without --content
// the own check decides, as for every blob.
TEST(InspectCommandTest, DetachedSignatureIsVerifiedOverTheGivenContent) {
  // The directory name includes the process id, so runs of the test in two processes do not share
  // content files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("inspect-content-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // right.txt holds "abc" and wrong.txt differs from it in one octet. Only right.txt is expected
  // to verify.
  std::ofstream(dir / "right.txt", std::ios::binary) << "abc";
  std::ofstream(dir / "wrong.txt", std::ios::binary) << "abd";
  const std::string fixtures = std::string(TALLOWMARK_SOURCE_DIR) + "/tests/asn1/fixtures/";
  const std::string detached = fixtures + "smime_2048_noattr_detached.der";
  struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    // A nullptr in `verified` means the command must print nothing on standard output.
    const char* verified;  // the JSON's end; null: nothing on out
    // An empty string means standard error must stay empty; otherwise the text must appear
    // somewhere in it.
    const char* err;
  } cases[] = {
      {"right content",
       {detached, "--content", (dir / "right.txt").string()},
       0,
       R"("detached":true,"verified":true})",
       ""},
      {"content first",
       {"--content", (dir / "right.txt").string(), detached},
       0,
       R"("detached":true,"verified":true})",
       ""},
      {"other content",
       {detached, "--content", (dir / "wrong.txt").string()},
       1,
       R"("detached":true,"verified":false})",
       ""},
      {"no content", {detached}, 0, R"("detached":true,"verified":false})", "--content FILE"},
      {"content for an attached signature",
       {fixtures + "smime_2048_attr_attached.der", "--content", (dir / "right.txt").string()},
       2,
       nullptr,
       "--content is for a detached signature"},
      {"missing content file",
       {detached, "--content", (dir / "none.txt").string()},
       2,
       nullptr,
       "cannot open"},
      {"--content without a file", {detached, "--content"}, 2, nullptr, "usage"},
  };
  // Status 1 means verification failed. Status 2 means the arguments were refused before any JSON
  // was printed: --content given with an attached signature, a content file that is missing, or
  // --content with no file after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InspectRun run = Inspect(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.verified == nullptr) {
      EXPECT_EQ(run.out, "");
    } else {
      // Only the end of the line is checked, because the fields before "detached" are covered by
      // the Layouts test.
      EXPECT_TRUE(run.out.ends_with(std::string(c.verified) + "\n")) << run.out;
    }
    if (*c.err == '\0') {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
  }
  std::filesystem::remove_all(dir);
}

// Wrong arguments and input that cannot be read as a blob both give status 2 and nothing on
// standard output.
TEST(InspectCommandTest, BadUse) {
  struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"two files", {"a", "b"}},
      {"missing file", {"/nonexistent/blob.der"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InspectRun run = Inspect(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Only the presence of a message is checked for the argument errors, not its wording.
    EXPECT_NE(run.err, "");
  }
  // The three kinds of junk are an empty file, text that is not Base64, and an armour header with
  // no body or end line.
  for (const char* junk : {"", "!!!! ....", "-----BEGIN PKCS7-----"}) {
    SCOPED_TRACE(junk);
    InspectRun run = InspectBytes("junk", Text(junk));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
  }
}

TEST(InspectCommandTest, JsonQuote) {
  struct {
    const char* name;
    std::string octets;
    const char* quoted;
  } cases[] = {
      {"plain", "C=CN,CN=Alice", R"("C=CN,CN=Alice")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"control characters", std::string("\x01\n\t\x7f", 4), R"("\u0001\n\t\u007f")"},
      {"valid UTF-8 kept", "\xE6\xB5\x8B", "\"\xE6\xB5\x8B\""},
      {"four-octet UTF-8 kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"lone high octet", "a\xFF", R"("a\u00ff")"},
      {"overlong form", "\xC0\xAF", R"("\u00c0\u00af")"},
      {"surrogate", "\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},
      {"cut sequence", "\xE6\xB5", R"("\u00e6\u00b5")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
  };
  // A broken sequence is escaped octet by octet, so "\xE6\xB5" gives two escapes, not one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string quoted = JsonQuote(c.octets);
    EXPECT_EQ(quoted, c.quoted);
    EXPECT_TRUE(nlohmann::json::accept(quoted)) << quoted;
  }
}

// A blob made here, whose issuer has no common name, unit or organization
// and whose subject needs escaping.
TEST(InspectCommandTest, NoIssuerNameAndEscapedDn) {
  // A fresh 1024-bit RSA key both signs the certificate and makes the PKCS #7 signature. Deleters
  // in the unique_ptrs free each OpenSSL object on every ASSERT exit.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
  ASSERT_TRUE(key);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // Version 0 gives a version 1 certificate, valid from now for 86400 seconds, with serial 7.
  X509_set_version(cert.get(), 0);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> issuer(X509_NAME_new(), X509_NAME_free);
  // The issuer has only a country and a locality, so the expected output has no issuerName at all.
  X509_NAME_add_entry_by_txt(issuer.get(), "C", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(issuer.get(), "L", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Town"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer.get());
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> subject(X509_NAME_new(), X509_NAME_free);
  // The subject's common name holds a quote, a backslash and an octet 0xFF. sizeof raw - 1 leaves
  // out the terminating NUL.
  const char raw[] = "Quote\"Back\\slash\xFF";
  X509_NAME_add_entry_by_NID(subject.get(), NID_commonName, V_ASN1_T61STRING,
                             reinterpret_cast<const unsigned char*>(raw),
                             static_cast<int>(sizeof raw - 1), -1, 0);
  X509_set_subject_name(cert.get(), subject.get());
  // X509_sign returns the signature's length, which is positive on success.
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

  std::unique_ptr<BIO, decltype(&BIO_free)> content(BIO_new_mem_buf("abc", 3), BIO_free);
  // PKCS7_PARTIAL makes an empty structure so that the signer can be added with its own flags.
  // PKCS7_final then hashes the content "abc" and, with PKCS7_DETACHED, leaves the content out of
  // the blob.
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(
      PKCS7_sign(nullptr, nullptr, nullptr, nullptr, PKCS7_PARTIAL | PKCS7_BINARY | PKCS7_DETACHED),
      PKCS7_free);
  ASSERT_TRUE(p7);
  ASSERT_TRUE(PKCS7_sign_add_signer(p7.get(), cert.get(), key.get(), EVP_sha1(),
                                    PKCS7_NOATTR | PKCS7_BINARY));
  ASSERT_EQ(PKCS7_final(p7.get(), content.get(), PKCS7_BINARY | PKCS7_DETACHED), 1);
  unsigned char* der = nullptr;
  // i2d_PKCS7 allocates the DER buffer itself; it is copied into `blob` and then freed with
  // OPENSSL_free.
  int length = i2d_PKCS7(p7.get(), &der);
  ASSERT_GT(length, 0);
  std::vector<uint8_t> blob(der, der + length);
  OPENSSL_free(der);

  InspectRun run = InspectBytes("made", blob);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.out,
      R"({"compressed":false,"check":0,"dn":"CN=Quote\"Back\\slash\u00ff",)"
      R"("digest":"a9993e364706816aba3e25717850c26c9cd0d89d","digestAlgorithm":"sha1","detached":true,"verified":false})"
      "\n");
  nlohmann::json parsed = nlohmann::json::parse(run.out);
  // Parsing confirms that the key is left out, not merely given an empty value.
  EXPECT_FALSE(parsed.contains("issuerName"));
}

}  // namespace
}  // namespace tallowmark::host
