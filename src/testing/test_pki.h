// A small certificate authority for tests, demos and `tallowmark demo-pki`.
//
// It makes RSA keys, certificates with exactly the names, serials, validity
// and version a test asks for, and revocation lists, writes them as PEM, DER
// or PKCS #12, and builds the standard test PKI that every suite shares.
// Everything here is OpenSSL 3 underneath; nothing is meant for real use:
// the keys are test keys and the builder trusts its caller.
//
// Failures are reported as std::nullopt / false / empty results, never as
// exceptions. Objects are owned by the returned values (unique_ptr with
// per-type deleters); "borrowed" parameters are only read during the call.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/openssl_ptr.h"
#include "platform/outcome.h"

namespace tallowmark::testing {

using KeyPtr = platform::UniquePkey;
using CertPtr = platform::UniqueX509;
using CrlPtr = platform::UniqueCrl;

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Keys

// GenerateRsaKey makes a fresh RSA key (public exponent 65537). nullptr on
// failure.
[[nodiscard]] KeyPtr GenerateRsaKey(int bits);

// GenerateEcKey makes a fresh elliptic-curve key on the named curve
// ("P-256", "P-384"). nullptr on failure.
[[nodiscard]] KeyPtr GenerateEcKey(std::string_view curve);

// CachedRsaKey gives key number `slot` of the given size, generated on first
// use and then shared for the rest of the process, so that suites building
// many certificates pay for key generation once. The result is a new
// reference to the shared key; nullptr on failure. Thread-safe.
[[nodiscard]] KeyPtr CachedRsaKey(int bits, int slot);

// ---------------------------------------------------------------------------
// Names

enum class StringType { kPrintable, kUtf8 };

// NameAttribute is one attribute of a distinguished name. `type` is a short
// name OpenSSL knows ("C", "O", "OU", "CN", "ST", "L", "emailAddress", ...)
// or a dotted OID. `value` is UTF-8; it is stored as given, in the chosen
// string type. `same_rdn` joins the attribute to the previous one, making a
// multi-valued RDN.
struct NameAttribute {
  std::string type;
  std::string value;
  StringType string_type = StringType::kPrintable;
  bool same_rdn = false;
};
using NameSpec = std::vector<NameAttribute>;

// ParseNameSpec reads "C=CN, O=Org, CN=Alice" (RDNs separated by ", ",
// attributes of a multi-valued RDN by " + ") into a NameSpec. Values that
// are not plain PrintableString characters become UTF8String. No escaping:
// values must not contain ", " or " + ". Empty spec on a malformed text.
[[nodiscard]] NameSpec ParseNameSpec(std::string_view text);

// NameText renders a NameSpec the way the platform writes an X.500 name
// text: "key=value" joined by ", ", attributes of one RDN by " + ".
[[nodiscard]] std::string NameText(const NameSpec& name);

// ---------------------------------------------------------------------------
// Certificates and revocation lists

// Issued is a certificate together with its private key (the key may be
// null for certificates made without one, e.g. parsed from a file).
struct Issued {
  CertPtr cert;
  KeyPtr key;
};

struct CertSpec {
  NameSpec subject;
  Bytes serial = {0x01};       // big-endian, as written in hex text
  std::time_t not_before = 0;  // 0: one hour before now
  std::time_t not_after = 0;   // 0: ten years after now
  int version = 3;             // 1 or 3; version 1 carries no extensions
  bool is_ca = false;          // basicConstraints CA:TRUE and certificate signing
  std::string digest = "SHA256";
};

// MakeCertificate signs a certificate for `subject_key` (borrowed; its
// public half goes into the certificate) with the issuer's key, or with
// `subject_key` itself when `issuer` is null (self-signed). The returned
// Issued holds a new reference to `subject_key`. nullopt on failure.
[[nodiscard]] std::optional<Issued> MakeCertificate(const CertSpec& spec, EVP_PKEY* subject_key,
                                                    const Issued* issuer);

struct CrlSpec {
  std::vector<Bytes> revoked_serials;  // big-endian
  std::time_t this_update = 0;         // 0: one hour before now
  std::time_t next_update = 0;         // 0: thirty days after now
  std::string digest = "SHA256";
};

// MakeCrl makes a version 2 CRL signed by `issuer` (which needs its key).
[[nodiscard]] CrlPtr MakeCrl(const CrlSpec& spec, const Issued& issuer);

// ---------------------------------------------------------------------------
// Encodings. Empty results mean failure.

[[nodiscard]] Bytes CertDer(const X509* cert);
[[nodiscard]] std::string CertPem(const X509* cert);
[[nodiscard]] Bytes CrlDer(const X509_CRL* crl);
// KeyPem is the unencrypted PKCS #8 PEM of a private key: handle with care,
// write it only with WriteFileSecret.
[[nodiscard]] std::string KeyPem(const EVP_PKEY* key);
// Pkcs12 protects `issued` (certificate and key) with `password`, adding the
// borrowed `chain` certificates as extra certificates.
[[nodiscard]] Bytes Pkcs12(const Issued& issued, std::string_view password,
                           std::span<X509* const> chain = {});

// SerialHex: the serial as uppercase hex, two digits per byte, no spaces.
[[nodiscard]] std::string SerialHex(std::span<const uint8_t> serial);
// Thumbprint: the SHA-1 of the certificate's DER in lowercase hex.
[[nodiscard]] std::string Thumbprint(const X509* cert);

// WriteFileSecret writes bytes to `path` with mode 0600 (created or
// truncated); false on failure.
[[nodiscard]] bool WriteFileSecret(const std::filesystem::path& path,
                                   std::span<const uint8_t> bytes);
[[nodiscard]] bool WriteFileSecret(const std::filesystem::path& path, std::string_view text);

// ---------------------------------------------------------------------------
// The standard test PKI
//
//   ROOT  "C=CN, O=Tallowmark Test, CN=Test Root"   self-signed, serial 01
//   CA    "C=CN, O=Tallowmark Test, CN=Test CA"     by Test Root, serial 02,
//         with its CRL revoking the "Revoked" signer
//   ROOT  "O=Vellumhold, OU=config, CN=KVRM"        the configuration issuer,
//                                                   self-signed, serial 03
//   MY    "C=CN, O=Org, CN=Alice"        2048-bit,  by Test CA, serial 1001
//   MY    "C=CN, O=Org, CN=Bob 1024"     1024-bit,  by Test CA, serial 1002
//   MY    "C=CN, O=Org, CN=张三"         UTF8String CN, by Test CA, serial 1003
//   MY    "C=CN, O=Org, CN=Revoked"      by Test CA, serial 1004, on the CRL
//   MY    "C=CN, O=Org, CN=Expired"      by Test CA, serial 1005, expired a year ago
//   MY    "C=CN, O=Org, CN=Config Signer" by KVRM, serial 01A2B3C4D5
//   AddressBook, MY "C=CN, O=Partner, CN=Recipient" 2048-bit, by Test CA,
//         serial 2001. The recipient's certificate is in "AddressBook" for
//         enveloping and also in "MY" with its key, so that a test can open
//         what it enveloped within one profile.
//
// Every end-entity certificate has its private key; all are version 3.

// The organisation of the standard test PKI's root and CA: a certificate
// they issued is a test certificate (`doctor` tells a demo profile by it).
inline constexpr std::string_view kTestPkiOrganization = "Tallowmark Test";

struct PkiMember {
  std::string name;                 // short label: "root", "ca", "alice", ...
  std::vector<std::string> stores;  // stores it is installed in ("ROOT", "CA", "MY", "AddressBook")
  std::string subject;              // X.500 name text of the subject
  std::string issuer;               // X.500 name text of the issuer
  Bytes serial;                     // big-endian
  std::string serial_hex;
  std::string thumbprint;  // SHA-1 of the DER, lowercase hex
  bool has_key = false;    // installed with its private key
  Issued issued;
  // Files written by WriteStandardPki (empty until then).
  std::filesystem::path cert_pem;
  std::filesystem::path cert_der;
  std::filesystem::path pkcs12;  // end-entities with a key only
};

struct StandardPki {
  std::vector<PkiMember> members;              // in installation order
  CrlPtr ca_crl;                               // the CRL of Test CA
  std::filesystem::path crl_der;               // written by WriteStandardPki
  std::string pkcs12_password;                 // of the written .p12 files (a test value)
  std::filesystem::path pkcs12_password_file;  // written by WriteStandardPki

  // Find returns the member with the given name, or null.
  const PkiMember* Find(std::string_view name) const;
};

// BuildStandardPki makes the whole PKI in memory. nullopt on failure.
[[nodiscard]] std::optional<StandardPki> BuildStandardPki();

// SharedStandardPki: one standard PKI per process, built on first use and
// kept until exit, for suites that install it into many profiles. Null when
// it cannot be built. Thread-safe.
[[nodiscard]] const StandardPki* SharedStandardPki();

// WriteStandardPki writes every member as NAME.pem and NAME.der, the
// end-entities with keys also as NAME.p12 (password pki.pkcs12_password),
// the CRL as ca.crl (DER) and the password as pkcs12-password (no line
// end), into `dir` (created 0700 if missing; files 0600). Fills the path
// fields. false on failure.
[[nodiscard]] bool WriteStandardPki(StandardPki& pki, const std::filesystem::path& dir);

// ---------------------------------------------------------------------------
// Installing into a profile. These go through the platform's store and key
// set functions, so they work on the profile named by TALLOWMARK_HOME at the
// time of the call. A failure carries the platform's error value (kInvalidArg
// for a certificate or CRL that is missing or does not encode, a key asked
// for that is missing, else what CertStore::OpenSystemA, AddCertificate,
// AddCrl or StorePrivateKey failed with); what was added before a failure
// stays.

// InstallCertificate adds `issued`'s certificate to `store` and, with
// `with_key`, its private key to the user's default key set.
[[nodiscard]] platform::Outcome<> InstallCertificate(std::string_view store, const Issued& issued,
                                                     bool with_key);
// InstallCrl adds a CRL to `store`.
[[nodiscard]] platform::Outcome<> InstallCrl(std::string_view store, const X509_CRL* crl);
// InstallStandardPki installs every member in its stores, in member order,
// keys where has_key is set, and the CRL of Test CA into "CA".
[[nodiscard]] platform::Outcome<> InstallStandardPki(const StandardPki& pki);

// ScopedProfile is a fresh, private (0700) profile folder under the temp
// folder that TALLOWMARK_HOME names while the object lives. The previous
// value of TALLOWMARK_HOME comes back, and the folder with all it holds is
// removed, when it goes. Not for concurrent use: the variable is
// process-wide.
class ScopedProfile {
 public:
  // Create: nullopt when the folder cannot be made.
  [[nodiscard]] static std::optional<ScopedProfile> Create();
  // CreateWithStandardPki: a profile with SharedStandardPki() installed;
  // nullopt on failure.
  [[nodiscard]] static std::optional<ScopedProfile> CreateWithStandardPki();

  ScopedProfile(ScopedProfile&& other) noexcept;
  // Move assignment first ends this profile (as the destructor does).
  ScopedProfile& operator=(ScopedProfile&& other) noexcept;
  ScopedProfile(const ScopedProfile&) = delete;
  ScopedProfile& operator=(const ScopedProfile&) = delete;
  ~ScopedProfile();

  const std::filesystem::path& path() const { return path_; }

 private:
  ScopedProfile() = default;
  void End();
  std::filesystem::path path_;
  std::optional<std::string> previous_;
  bool active_ = false;
};

}  // namespace tallowmark::testing
