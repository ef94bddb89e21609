/*
 * Builds a small test PKI with OpenSSL: RSA keys from a cache, X.509 certificates, and a CRL. It
 * can write these to private files or install them into the control's certificate stores.
 * AddMember turns each MemberPlan into a certificate signed by an earlier member. BuildStandardPki
 * runs the plans in order and adds the CA's CRL, and SharedStandardPki keeps one build for the
 * whole process. ScopedProfile points TALLOWMARK_HOME at a fresh temporary folder and puts back
 * the earlier value when it ends. CreateWithStandardPki sets up that profile and then installs the
 * shared PKI into it.
 */
#include "testing/test_pki.h"

#include "platform/crypto.h"
#include "platform/error_values.h"
#include "text/byte_view.h"
#include "text/hex.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace tallowmark::testing {
namespace {

using BioPtr = platform::UniqueBio;

// Takes an extra reference, so the returned KeyPtr and the original holder each release their own.
// Null input or a failed up-ref gives nullptr.
KeyPtr NewReference(EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_up_ref(key) != 1) return nullptr;
  return KeyPtr(key);
}

// Copies the memory BIO's contents; an empty BIO gives an empty string.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  if (length <= 0 || data == nullptr) return {};
  return std::string(data, static_cast<size_t>(length));
}

// Reads the bytes as an unsigned big-endian number, for example {0x10, 0x01} gives 0x1001, which
// is 4097.
platform::UniqueAsn1Integer SerialInteger(std::span<const uint8_t> serial) {
  platform::UniqueBignum number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  if (!number) return nullptr;
  return platform::UniqueAsn1Integer(BN_to_ASN1_INTEGER(number.get(), nullptr));
}

// Builds the name in spec order. An attribute type OpenSSL does not know, or a failed add, gives
// nullptr.
platform::UniqueName BuildName(const NameSpec& spec) {
  platform::UniqueName name(X509_NAME_new());
  if (!name) return nullptr;
  bool first = true;
  for (const NameAttribute& attribute : spec) {
    ASN1_OBJECT* object = OBJ_txt2obj(attribute.type.c_str(), 0);
    if (object == nullptr) return nullptr;
    int type =
        attribute.string_type == StringType::kUtf8 ? V_ASN1_UTF8STRING : V_ASN1_PRINTABLESTRING;
    // A type without the MBSTRING flag stores the bytes as given, so the
    // string type in the certificate is exactly the one asked for.
    int ok = X509_NAME_add_entry_by_OBJ(
        name.get(), object, type, reinterpret_cast<const unsigned char*>(attribute.value.data()),
        static_cast<int>(attribute.value.size()), -1, attribute.same_rdn && !first ? -1 : 0);
    // X509_NAME_add_entry_by_OBJ does not take the object, so it is freed after every add, whether
    // or not the add succeeded.
    ASN1_OBJECT_free(object);
    if (ok != 1) return nullptr;
    first = false;
  }
  return name;
}

bool SetTime(ASN1_TIME* field, std::time_t when) { return ASN1_TIME_set(field, when) != nullptr; }

// The value uses OpenSSL's extension config syntax, such as "critical,CA:TRUE". The ctx supplies
// the issuer and subject that key identifier values are computed from.
bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  platform::UniqueExtension extension(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// This is the PrintableString character set. A value with any other character, such as "张三" or
// "a@b", is stored as UTF8String.
bool IsPrintable(std::string_view value) {
  for (char c : value) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

KeyPtr GenerateRsaKey(int bits) {
  platform::UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1) {
    return nullptr;
  }
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &key) != 1) return nullptr;
  return KeyPtr(key);
}

// The curve name is copied to get the terminating NUL the call needs; an unknown curve gives
// nullptr.
KeyPtr GenerateEcKey(std::string_view curve) {
  const std::string name(curve);
  return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", name.c_str()));
}

// Caches one key per (bits, slot) pair, so the same pair always gives the same key and a different
// slot gives a distinct key of the same size. The map is never deleted, so cached keys stay valid
// until exit. Generation runs under the mutex, so concurrent callers for one pair share a single
// key.
KeyPtr CachedRsaKey(int bits, int slot) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, KeyPtr>* cache = new std::map<std::pair<int, int>, KeyPtr>();
  std::lock_guard lock(mutex);
  KeyPtr& entry = (*cache)[{bits, slot}];
  // A failed generation leaves the entry null, so the next call for that pair tries again.
  if (!entry) entry = GenerateRsaKey(bits);
  return NewReference(entry.get());
}

// ", " starts a new RDN and " + " joins the previous one. For example "CN=A + OU=B, O=C" gives CN
// (new), OU (same RDN), O (new). A part without "=" or starting with it, or a trailing separator,
// gives an empty spec, as does empty text.
NameSpec ParseNameSpec(std::string_view text) {
  NameSpec spec;
  bool same_rdn = false;
  while (!text.empty()) {
    size_t comma = text.find(", ");
    size_t plus = text.find(" + ");
    size_t end = std::min(comma, plus);
    std::string_view part = text.substr(0, end);
    size_t equals = part.find('=');
    if (equals == std::string_view::npos || equals == 0) return {};
    NameAttribute attribute;
    attribute.type = std::string(part.substr(0, equals));
    attribute.value = std::string(part.substr(equals + 1));
    attribute.string_type =
        IsPrintable(attribute.value) ? StringType::kPrintable : StringType::kUtf8;
    attribute.same_rdn = same_rdn;
    spec.push_back(std::move(attribute));
    if (end == std::string_view::npos) break;
    same_rdn = end == plus;
    // Skips the separator just found: three bytes for " + ", two for ", ".
    text.remove_prefix(end + (same_rdn ? 3 : 2));
    if (text.empty()) return {};
  }
  return spec;
}

// Writes the separators ParseNameSpec reads, so a parsed spec prints back in the same form.
std::string NameText(const NameSpec& name) {
  std::string text;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i > 0) text += name[i].same_rdn ? " + " : ", ";
    text += name[i].type;
    text += '=';
    text += name[i].value;
  }
  return text;
}

// Only versions 1 and 3 are built. With no issuer, the certificate is self-signed: its issuer name
// is its subject and it is signed with subject_key. A zero not_before or not_after defaults to one
// hour ago or ten 365-day years ahead.
std::optional<Issued> MakeCertificate(const CertSpec& spec, EVP_PKEY* subject_key,
                                      const Issued* issuer) {
  if (subject_key == nullptr || (spec.version != 1 && spec.version != 3)) return std::nullopt;
  if (issuer != nullptr && (!issuer->cert || !issuer->key)) return std::nullopt;
  const EVP_MD* digest = EVP_get_digestbyname(spec.digest.c_str());
  if (digest == nullptr) return std::nullopt;

  CertPtr cert(X509_new());
  auto subject = BuildName(spec.subject);
  auto serial = SerialInteger(spec.serial);
  if (!cert || !subject || !serial) return std::nullopt;
  std::time_t now = std::time(nullptr);
  std::time_t not_before = spec.not_before != 0 ? spec.not_before : now - 3600;
  std::time_t not_after = spec.not_after != 0 ? spec.not_after : now + 10L * 365 * 86400;

  X509* issuer_cert = issuer != nullptr ? issuer->cert.get() : cert.get();
  EVP_PKEY* signing_key = issuer != nullptr ? issuer->key.get() : subject_key;
  // The version field is zero-based, so version 3 is written as 2.
  if (X509_set_version(cert.get(), spec.version - 1) != 1 ||
      X509_set_serialNumber(cert.get(), serial.get()) != 1 ||
      X509_set_subject_name(cert.get(), subject.get()) != 1 ||
      X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer_cert)
                                                         : subject.get()) != 1 ||
      !SetTime(X509_getm_notBefore(cert.get()), not_before) ||
      !SetTime(X509_getm_notAfter(cert.get()), not_after) ||
      X509_set_pubkey(cert.get(), subject_key) != 1) {
    return std::nullopt;
  }

  // Extensions exist only in version 3. A CA gets basic constraints and certificate and CRL
  // signing usages; an end entity gets signing and encipherment usages. Both get a subject key
  // identifier, and only issued certificates get an authority key identifier.
  if (spec.version == 3) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer_cert, cert.get(), nullptr, nullptr, 0);
    bool ok =
        spec.is_ca
            ? AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE") &&
                  AddExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign")
            : AddExtension(
                  cert.get(), &ctx, NID_key_usage,
                  "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment");
    ok = ok && AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (issuer != nullptr)
      ok = ok && AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    if (!ok) return std::nullopt;
  }

  // X509_sign returns the signature size, so any value of zero or less means failure.
  if (X509_sign(cert.get(), signing_key, digest) <= 0) return std::nullopt;
  Issued issued;
  issued.cert = std::move(cert);
  // Issued holds its own reference to the subject key, independent of the caller's.
  issued.key = NewReference(subject_key);
  if (!issued.key) return std::nullopt;
  return issued;
}

// Builds a version 2 CRL (field value 1) naming the issuer's subject. Zero update times default to
// one hour ago and 30 days ahead. Every listed serial is revoked as of this_update.
CrlPtr MakeCrl(const CrlSpec& spec, const Issued& issuer) {
  const EVP_MD* digest = EVP_get_digestbyname(spec.digest.c_str());
  if (digest == nullptr || !issuer.cert || !issuer.key) return nullptr;
  CrlPtr crl(X509_CRL_new());
  platform::UniqueAsn1Time this_update(ASN1_TIME_new());
  platform::UniqueAsn1Time next_update(ASN1_TIME_new());
  if (!crl || !this_update || !next_update) return nullptr;
  std::time_t now = std::time(nullptr);
  if (!SetTime(this_update.get(), spec.this_update != 0 ? spec.this_update : now - 3600) ||
      !SetTime(next_update.get(), spec.next_update != 0 ? spec.next_update : now + 30L * 86400) ||
      X509_CRL_set_version(crl.get(), 1) != 1 ||
      X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.cert.get())) != 1 ||
      X509_CRL_set1_lastUpdate(crl.get(), this_update.get()) != 1 ||
      X509_CRL_set1_nextUpdate(crl.get(), next_update.get()) != 1) {
    return nullptr;
  }
  for (const Bytes& serial_bytes : spec.revoked_serials) {
    platform::UniqueRevoked revoked(X509_REVOKED_new());
    auto serial = SerialInteger(serial_bytes);
    if (!revoked || !serial || X509_REVOKED_set_serialNumber(revoked.get(), serial.get()) != 1 ||
        X509_REVOKED_set_revocationDate(revoked.get(), this_update.get()) != 1 ||
        X509_CRL_add0_revoked(crl.get(), revoked.get()) != 1) {
      return nullptr;
    }
    // X509_CRL_add0_revoked has taken the entry. Before that point, any failure frees it through
    // the unique pointer.
    static_cast<void>(revoked.release());  // now owned by the CRL
  }
  // Sorting changes the encoded entry list, so it must happen before signing or the signature
  // would not match.
  if (X509_CRL_sort(crl.get()) != 1 || X509_CRL_sign(crl.get(), issuer.key.get(), digest) <= 0)
    return nullptr;
  return crl;
}

// The first call only measures. The second writes and advances cursor, leaving out.data() at the
// start. A length mismatch gives empty bytes.
Bytes CertDer(const X509* cert) {
  if (cert == nullptr) return {};
  int length = i2d_X509(cert, nullptr);
  if (length <= 0) return {};
  Bytes out(static_cast<size_t>(length));
  unsigned char* cursor = out.data();
  if (i2d_X509(cert, &cursor) != length) return {};
  return out;
}

std::string CertPem(const X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || cert == nullptr || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  return BioText(bio.get());
}

Bytes CrlDer(const X509_CRL* crl) {
  if (crl == nullptr) return {};
  int length = i2d_X509_CRL(crl, nullptr);
  if (length <= 0) return {};
  Bytes out(static_cast<size_t>(length));
  unsigned char* cursor = out.data();
  if (i2d_X509_CRL(crl, &cursor) != length) return {};
  return out;
}

// Tries a secure-heap memory BIO first and falls back to a plain one. The key is written as
// unencrypted PEM.
std::string KeyPem(const EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio) bio.reset(BIO_new(BIO_s_mem()));
  if (!bio || key == nullptr ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  return BioText(bio.get());
}

// The zero arguments pick OpenSSL's default algorithms, iteration counts and key type. The
// password is copied for its terminating NUL, and the copy is wiped as soon as PKCS12_create
// returns.
Bytes Pkcs12(const Issued& issued, std::string_view password, std::span<X509* const> chain) {
  if (!issued.cert || !issued.key) return {};
  platform::BorrowingX509Stack extra(sk_X509_new_null());
  if (!extra) return {};
  for (X509* cert : chain) {
    if (sk_X509_push(extra.get(), cert) <= 0) return {};
  }
  std::string pass(password);
  platform::UniquePkcs12 p12(PKCS12_create(pass.c_str(), nullptr, issued.key.get(),
                                           issued.cert.get(), extra.get(), 0, 0, 0, 0, 0));
  OPENSSL_cleanse(pass.data(), pass.size());
  if (!p12) return {};
  int length = i2d_PKCS12(p12.get(), nullptr);
  if (length <= 0) return {};
  Bytes out(static_cast<size_t>(length));
  unsigned char* cursor = out.data();
  if (i2d_PKCS12(p12.get(), &cursor) != length) return {};
  return out;
}

// For example {0x10, 0x01} gives "1001".
std::string SerialHex(std::span<const uint8_t> serial) {
  return HexText(serial, HexLetters::kUpper);
}

// This is the SHA-1 of the DER encoding, so 20 bytes become 40 hex characters. A certificate that
// cannot be encoded gives an empty string.
std::string Thumbprint(const X509* cert) {
  Bytes der = CertDer(cert);
  if (der.empty()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
  return HexText(std::span<const uint8_t>(digest, length));
}

// O_NOFOLLOW makes the open fail when the final path component is a symlink. Short writes continue
// from where they stopped, and a zero or failed write ends with false. A failed close also counts
// as failure.
bool WriteFileSecret(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // An existing file keeps its mode through O_CREAT; make it private too.
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool WriteFileSecret(const std::filesystem::path& path, std::string_view text) {
  return WriteFileSecret(path, AsBytes(text));
}

// ---------------------------------------------------------------------------
// The standard test PKI

const PkiMember* StandardPki::Find(std::string_view name) const {
  for (const PkiMember& member : members) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

namespace {

// One member of the standard PKI. Bits and slot pick its cached key; stores are the store names it
// is installed into; has_key also installs its private key and writes a .p12 for it.
struct MemberPlan {
  const char* name;
  std::vector<std::string> stores;
  const char* subject;
  const char* issuer;  // member name, or null for self-signed
  Bytes serial;
  int bits;
  int slot;  // key cache slot
  bool is_ca;
  bool has_key;
  int expired_days;  // > 0: expired that many days ago
};

// The issuer must already be in pki.members, so plans must list every issuer before the members it
// signs.
bool AddMember(StandardPki& pki, const MemberPlan& plan, std::time_t now) {
  KeyPtr key = CachedRsaKey(plan.bits, plan.slot);
  if (!key) return false;
  const PkiMember* issuer = plan.issuer != nullptr ? pki.Find(plan.issuer) : nullptr;
  if (plan.issuer != nullptr && issuer == nullptr) return false;

  CertSpec spec;
  spec.subject = ParseNameSpec(plan.subject);
  spec.serial = plan.serial;
  spec.is_ca = plan.is_ca;
  // Every validity nests inside its issuer's (the chain policy checks
  // that): the authorities from five years back to twenty years ahead, the
  // end-entities from a day back to five years ahead. `now` is one instant
  // for the whole PKI: a clock read per member would put a member made a
  // second after its issuer a second beyond the issuer's validity.
  constexpr std::time_t kYear = 365L * 86400;
  // For example, expired_days 365 gives a validity that ended a year ago and began two years ago.
  if (plan.expired_days > 0) {
    spec.not_after = now - static_cast<std::time_t>(plan.expired_days) * 86400;
    spec.not_before = spec.not_after - kYear;
  } else if (plan.is_ca) {
    spec.not_before = now - 5 * kYear;
    spec.not_after = now + 20 * kYear;
  } else {
    spec.not_before = now - 86400;
    spec.not_after = now + 5 * kYear;
  }
  auto issued = MakeCertificate(spec, key.get(), issuer != nullptr ? &issuer->issued : nullptr);
  if (!issued) return false;

  PkiMember member;
  member.name = plan.name;
  member.stores = plan.stores;
  // Both subject and issuer text come from the reformatted specs, so they match what NameText
  // produces elsewhere.
  member.subject = NameText(spec.subject);
  member.issuer = issuer != nullptr ? issuer->subject : member.subject;
  member.serial = plan.serial;
  member.serial_hex = SerialHex(plan.serial);
  member.thumbprint = Thumbprint(issued->cert.get());
  member.has_key = plan.has_key;
  member.issued = std::move(*issued);
  pki.members.push_back(std::move(member));
  return true;
}

}  // namespace

// Plans run in order: root, ca and config_issuer come before their end entities. alice and
// recipient use 2048-bit keys in slots 0 and 1, which differ from the 1024-bit keys in those
// slots. recipient is installed in two stores. The CA's CRL lists the serial of "revoked".
std::optional<StandardPki> BuildStandardPki() {
  // Keys: the signers a test tells apart by key size get their own; the
  // rest share 1024-bit keys from the cache, which keeps the build fast.
  const MemberPlan plans[] = {
      {"root",
       {"ROOT"},
       "C=CN, O=Tallowmark Test, CN=Test Root",
       nullptr,
       {0x01},
       1024,
       0,
       true,
       false,
       0},
      {"ca",
       {"CA"},
       "C=CN, O=Tallowmark Test, CN=Test CA",
       "root",
       {0x02},
       1024,
       1,
       true,
       false,
       0},
      {"config_issuer",
       {"ROOT"},
       "O=Vellumhold, OU=config, CN=KVRM",
       nullptr,
       {0x03},
       1024,
       2,
       true,
       false,
       0},
      {"alice", {"MY"}, "C=CN, O=Org, CN=Alice", "ca", {0x10, 0x01}, 2048, 0, false, true, 0},
      {"bob1024", {"MY"}, "C=CN, O=Org, CN=Bob 1024", "ca", {0x10, 0x02}, 1024, 3, false, true, 0},
      {"zhang", {"MY"}, "C=CN, O=Org, CN=张三", "ca", {0x10, 0x03}, 1024, 4, false, true, 0},
      {"revoked", {"MY"}, "C=CN, O=Org, CN=Revoked", "ca", {0x10, 0x04}, 1024, 5, false, true, 0},
      {"expired", {"MY"}, "C=CN, O=Org, CN=Expired", "ca", {0x10, 0x05}, 1024, 6, false, true, 365},
      {"config_signer",
       {"MY"},
       "C=CN, O=Org, CN=Config Signer",
       "config_issuer",
       {0x01, 0xA2, 0xB3, 0xC4, 0xD5},
       1024,
       7,
       false,
       true,
       0},
      {"recipient",
       {"AddressBook", "MY"},
       "C=CN, O=Partner, CN=Recipient",
       "ca",
       {0x20, 0x01},
       2048,
       1,
       false,
       true,
       0},
  };
  StandardPki pki;
  pki.pkcs12_password = "tallowmark-test";
  // One clock reading serves every member, as the comment in AddMember requires.
  const std::time_t now = std::time(nullptr);
  for (const MemberPlan& plan : plans) {
    if (!AddMember(pki, plan, now)) return std::nullopt;
  }
  const PkiMember* ca = pki.Find("ca");
  const PkiMember* revoked = pki.Find("revoked");
  CrlSpec crl_spec;
  crl_spec.revoked_serials.push_back(revoked->serial);
  pki.ca_crl = MakeCrl(crl_spec, ca->issued);
  if (!pki.ca_crl) return std::nullopt;
  return pki;
}

// Built at most once, with thread-safe static initialisation. A failed build stays nullptr and is
// not retried.
const StandardPki* SharedStandardPki() {
  static const StandardPki* shared = [] {
    auto built = BuildStandardPki();
    // Kept until exit on purpose: suites use it from static fixtures.
    return built ? new StandardPki(std::move(*built)) : nullptr;
  }();
  return shared;
}

// Records each written path in the members and in pki, so the PKI is updated in place. The folder
// is set to 0700 even if it already existed, and every file, certificates included, goes through
// WriteFileSecret. Only members with has_key get a .p12, encrypted with pkcs12_password.
bool WriteStandardPki(StandardPki& pki, const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || ::chmod(dir.c_str(), 0700) != 0) return false;
  for (PkiMember& member : pki.members) {
    member.cert_pem = dir / (member.name + ".pem");
    member.cert_der = dir / (member.name + ".der");
    std::string pem = CertPem(member.issued.cert.get());
    Bytes der = CertDer(member.issued.cert.get());
    if (pem.empty() || der.empty() || !WriteFileSecret(member.cert_pem, pem) ||
        !WriteFileSecret(member.cert_der, der)) {
      return false;
    }
    if (member.has_key) {
      member.pkcs12 = dir / (member.name + ".p12");
      Bytes p12 = Pkcs12(member.issued, pki.pkcs12_password);
      if (p12.empty() || !WriteFileSecret(member.pkcs12, p12)) return false;
    }
  }
  pki.crl_der = dir / "ca.crl";
  pki.pkcs12_password_file = dir / "pkcs12-password";
  Bytes crl = CrlDer(pki.ca_crl.get());
  return !crl.empty() && WriteFileSecret(pki.crl_der, crl) &&
         WriteFileSecret(pki.pkcs12_password_file, pki.pkcs12_password);
}

// Adds the DER certificate to the named store. When with_key is set, it stores the private key
// against the context the store returned. A missing certificate or key, or one that cannot be
// encoded, gives kInvalidArg.
platform::Outcome<> InstallCertificate(std::string_view store_name, const Issued& issued,
                                       bool with_key) {
  if (!issued.cert || (with_key && !issued.key))
    return platform::Failure{platform::error::kInvalidArg};
  Bytes der = CertDer(issued.cert.get());
  if (der.empty()) return platform::Failure{platform::error::kInvalidArg};
  platform::Outcome<platform::CertStore> store =
      platform::CertStore::OpenSystemA(store_name, nullptr);
  if (!store) return platform::Failure{store.error()};
  platform::Outcome<platform::CertContext> added = store->AddCertificate(der);
  if (!added) return platform::Failure{added.error()};
  if (!with_key) return {};
  return platform::StorePrivateKey(*added, *issued.key);
}

platform::Outcome<> InstallCrl(std::string_view store_name, const X509_CRL* crl) {
  Bytes der = CrlDer(crl);
  if (der.empty()) return platform::Failure{platform::error::kInvalidArg};
  platform::Outcome<platform::CertStore> store =
      platform::CertStore::OpenSystemA(store_name, nullptr);
  if (!store) return platform::Failure{store.error()};
  return store->AddCrl(der);
}

// Installs each member into each of its stores in plan order and stops at the first failure. The
// CRL goes only into "CA".
platform::Outcome<> InstallStandardPki(const StandardPki& pki) {
  for (const PkiMember& member : pki.members) {
    for (const std::string& store : member.stores) {
      if (platform::Outcome<> installed = InstallCertificate(store, member.issued, member.has_key);
          !installed) {
        return installed;
      }
    }
  }
  return InstallCrl("CA", pki.ca_crl.get());
}

// mkdtemp replaces the XXXXXX in place, so pattern becomes the folder's path. Any earlier
// TALLOWMARK_HOME is saved for End. If setenv fails, the new folder is removed and nullopt
// returned.
std::optional<ScopedProfile> ScopedProfile::Create() {
  std::error_code error;
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / "tallowmark-profile-XXXXXX").string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // mkdtemp makes it 0700
  ScopedProfile profile;
  profile.path_ = pattern;
  if (const char* previous = std::getenv("TALLOWMARK_HOME")) profile.previous_ = previous;
  if (::setenv("TALLOWMARK_HOME", pattern.c_str(), 1) != 0) {
    std::filesystem::remove_all(profile.path_, error);
    return std::nullopt;
  }
  profile.active_ = true;
  return profile;
}

// The profile is created first so TALLOWMARK_HOME already names the new folder when the stores are
// opened. On an install failure the profile is destroyed on return, which restores the variable
// and removes the folder.
std::optional<ScopedProfile> ScopedProfile::CreateWithStandardPki() {
  const StandardPki* pki = SharedStandardPki();
  if (pki == nullptr) return std::nullopt;
  auto profile = Create();
  if (!profile || !InstallStandardPki(*pki)) return std::nullopt;
  return profile;
}

// The moved-from profile is marked inactive, so only one End restores the environment and removes
// the folder.
ScopedProfile::ScopedProfile(ScopedProfile&& other) noexcept
    : path_(std::move(other.path_)), previous_(std::move(other.previous_)), active_(other.active_) {
  other.active_ = false;
}

// Ends this profile first, restoring the variable and removing its folder, before taking over the
// other's.
ScopedProfile& ScopedProfile::operator=(ScopedProfile&& other) noexcept {
  if (this != &other) {
    End();
    path_ = std::move(other.path_);
    previous_ = std::move(other.previous_);
    active_ = other.active_;
    other.active_ = false;
  }
  return *this;
}

ScopedProfile::~ScopedProfile() { End(); }

// Runs at most once per active profile. It puts back the saved TALLOWMARK_HOME or unsets it, then
// removes the folder and ignores errors.
void ScopedProfile::End() {
  if (!active_) return;
  active_ = false;
  if (previous_) {
    ::setenv("TALLOWMARK_HOME", previous_->c_str(), 1);
  } else {
    ::unsetenv("TALLOWMARK_HOME");
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tallowmark::testing
