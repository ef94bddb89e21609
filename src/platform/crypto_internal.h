// What the units of the platform's cryptography share and nothing above them
// sees: the parsed certificate, store snapshots,
// the profile's paths, the key set and the handle counters.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "asn1/der_element.h"
#include "platform/crypto.h"
#include "platform/openssl_ptr.h"
#include "text/hex.h"

namespace tallowmark::platform {

// Live handle counters behind OpenHandles.
struct HandleCounters {
  std::atomic<int64_t> providers{0};
  std::atomic<int64_t> stores{0};
  std::atomic<int64_t> certificates{0};
  std::atomic<int64_t> chains{0};
};
HandleCounters& Counters();

// EnsureOpenSslProviders: loads the default and the legacy provider (RC4)
// once per process.
void EnsureOpenSslProviders();

// Where the key of a certificate on a token lives (pkcs11_tokens.h).
struct TokenKey;

// The parsed certificate behind every CertContext. Immutable once made; the
// OpenSSL form and the folded names are made at first use, because a store
// of thousands of certificates is mostly only walked and compared.
struct CertEntry {
  std::vector<uint8_t> der;
  size_t subject_offset = 0, subject_length = 0;  // the Name within der
  size_t issuer_offset = 0, issuer_length = 0;
  std::vector<uint8_t> serial_le;
  uint64_t not_before = 0, not_after = 0;
  std::string thumbprint;  // SHA-1 of der, lowercase hex
  std::string key_id;      // SHA-1 of the public key bits, lowercase hex
  // For a certificate read from a token: its token and key there; null for
  // the profile's certificates.
  std::shared_ptr<const TokenKey> token;

  std::span<const uint8_t> subject() const { return {der.data() + subject_offset, subject_length}; }
  std::span<const uint8_t> issuer() const { return {der.data() + issuer_offset, issuer_length}; }
  // x509: the OpenSSL form; null when OpenSSL rejects the DER.
  X509* x509() const;
  // The case-folded string values of the names, for the string finds.
  const std::vector<std::u16string>& subject_folded() const;
  const std::vector<std::u16string>& issuer_folded() const;

 private:
  mutable std::once_flag x509_once_;
  mutable UniqueX509 x509_;
  mutable std::once_flag folded_once_;
  mutable std::vector<std::u16string> subject_folded_, issuer_folded_;
};

// EntryOf: the entry behind a context (null for an empty one).
// ContextOf: a new context for an entry that belongs to no store.
const CertEntry* EntryOf(const CertContext& cert);
CertContext ContextOf(std::shared_ptr<const CertEntry> entry);

// ParseCertEntry: nullptr when `der` is not exactly one certificate. With
// `full`, OpenSSL parses it at once as well, so that nothing it would reject
// gets in. `token` marks a certificate read from a token.
std::shared_ptr<const CertEntry> ParseCertEntry(std::span<const uint8_t> der, bool full,
                                                std::shared_ptr<const TokenKey> token = nullptr);

// One state of a store's contents file, shared by every open handle that
// saw the same file.
struct StoreSnapshot {
  std::vector<std::shared_ptr<const CertEntry>> certs;
  std::vector<std::vector<uint8_t>> crls;
  // Positions of the certificates by encoded subject, ascending.
  std::unordered_map<std::string, std::vector<size_t>> by_subject;
};

// LoadStoreSnapshot: the current contents of the system store `name`
// (creating the store when missing); fails as CertStore::OpenSystemA does.
Outcome<std::shared_ptr<const StoreSnapshot>> LoadStoreSnapshot(std::string_view name);

// LoadPrivateKey: the key set's key for `entry`, or null (no key there, or
// it cannot be read, or the key is on a token and never leaves it).
// KeySetHasKey is also true for a certificate read from a token with its key.
UniquePkey LoadPrivateKey(const CertEntry& entry);
bool KeySetHasKey(const CertEntry& entry);

// ---------------------------------------------------------------------------
// DER

// The element reader and the tag octets are the asn1 library's.
using asn1::ReadTlv;
using asn1::Tlv;

// One attribute of a Name, as WalkName hands it over.
struct NameAttribute {
  size_t rdn = 0;                // number of its relative name, from 0
  std::span<const uint8_t> oid;  // content octets of the type
  Tlv value;                     // the value element
};
// WalkName: the attributes of an encoded Name in encoded order.
//   Name ::= SEQUENCE OF RelativeDistinguishedName          (RFC 5280, 4.1.2.4)
//   RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
//   AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }
// False (and `out` unspecified) when `name_der` is not exactly one Name.
[[nodiscard]] bool WalkName(std::span<const uint8_t> name_der, std::vector<NameAttribute>& out);

// Utf16Value: a string value as UTF-16; false when the value is no string
// type (or a BMP/Universal string of impossible length).
[[nodiscard]] bool Utf16Value(const Tlv& value, std::u16string& out);
// FoldCase: the simple lower-case form used by the string finds.
std::u16string FoldCase(std::u16string_view text);
// FoldedValues: the case-folded string values of a Name.
std::vector<std::u16string> FoldedValues(std::span<const uint8_t> name_der);

// The file time of an ASN1_TIME; 0 when it cannot be read.
uint64_t FileTimeOf(const ASN1_TIME* time);
uint64_t FileTimeNow();

// CrlsOfIssuer: the CRLs in the user's system stores whose issuer is
// `issuer`'s subject and whose signature verifies under its key.
std::vector<UniqueCrl> CrlsOfIssuer(const CertContext& issuer);

}  // namespace tallowmark::platform
