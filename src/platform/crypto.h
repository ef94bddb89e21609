// The platform's cryptography on Linux: key sets, certificate stores,
// certificate names and PKCS #7 messages, over OpenSSL 3.
//
// The logic above was designed against a platform that keeps the user's
// certificates in named system stores and the private keys in a per-user key
// set. This layer keeps that platform's error values (error_values.h): an
// operation that can fail returns an Outcome (outcome.h) that carries the
// value. Lookups (Enumerate, Find...) answer with an empty context when
// nothing is found; that is their whole answer. Nothing here throws.
//
// Where things live (the user's profile is $TALLOWMARK_HOME, by default
// ${XDG_DATA_HOME:-$HOME/.local/share}/tallowmark; read at every call, so a
// test may point it elsewhere):
//   stores/<name in lower case>/contents   one store: its certificates and
//                                          CRLs in the order they were added
//   keys/default/                          the user's default key set
// Folders are created 0700 and files 0600; every write goes to a temporary
// file that is then renamed over the old one.
//
// Lifetimes: Provider, CertStore, CertContext (each reference) and CertChain
// are counted while alive, so a test can show that an operation leaves
// nothing open (OpenHandles). A CertContext stays valid after its store is
// closed.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/outcome.h"
#include "platform/profile_checks.h"
#include "platform/token_report.h"

namespace tallowmark::platform {

// ---------------------------------------------------------------------------
// The profile

// ProfileDir and KeySetDir: platform/profile_checks.h.
// TokenModulePath: the PKCS #11 module whose tokens join "MY" as things
// stand now (the "pkcs11Module" setting, else p11-kit's proxy module); empty
// for none.
std::string TokenModulePath();

// TokenModuleState: how far a PKCS #11 module gets when it is loaded and
// started the way the stores do it.
enum class TokenModuleState {
  kNotLoaded,   // empty or relative path, no such file, or not a loadable library
  kNotPkcs11,   // loaded, but it gives no version 2 function list
  kNotStarted,  // C_Initialize failed
  kStarted,
};
struct TokenModuleProbe {
  TokenModuleState state = TokenModuleState::kNotLoaded;
  unsigned long tokens = 0;  // kStarted: how many tokens are present
};
// ProbeTokenModule loads and starts the module at `path` with the stores'
// own loader, counts the tokens present and lets the module go again
// (finalised unless something else in the process still uses it).
[[nodiscard]] TokenModuleProbe ProbeTokenModule(const std::string& path);

// ---------------------------------------------------------------------------
// Handle accounting

struct HandleCounts {
  int64_t providers = 0;
  int64_t stores = 0;
  int64_t certificates = 0;  // CertContext references, including copies
  int64_t chains = 0;
  friend bool operator==(const HandleCounts&, const HandleCounts&) = default;
};

// OpenHandles: the handles alive in the process right now.
HandleCounts OpenHandles();

// ---------------------------------------------------------------------------
// Constants with the platform's values, so that callers can pass what the
// original call passed.

inline constexpr uint32_t kProvRsaFull = 1;                  // PROV_RSA_FULL
inline constexpr uint32_t kCryptNewKeyset = 8;               // CRYPT_NEWKEYSET
inline constexpr uint32_t kCryptVerifyContext = 0xF0000000;  // CRYPT_VERIFYCONTEXT: no key set
inline constexpr char kEnhancedProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr char kBaseProvider[] = "Microsoft Base Cryptographic Provider v1.0";

// Flags of VerifySubjectCertificate.
inline constexpr uint32_t kCheckSignature = 1;     // CERT_STORE_SIGNATURE_FLAG
inline constexpr uint32_t kCheckTimeValidity = 2;  // CERT_STORE_TIME_VALIDITY_FLAG
inline constexpr uint32_t kCheckRevocation = 4;    // CERT_STORE_REVOCATION_FLAG
inline constexpr uint32_t kNoCrl = 0x00010000;     // CERT_STORE_NO_CRL_FLAG

// ---------------------------------------------------------------------------
// Provider: a handle on the user's default key set of a named RSA provider.
// Both known providers share the one key set.

class Provider {
 public:
  // Acquire: opens the provider `provider_name` of `type` over the user's
  // default key set. With kCryptNewKeyset in `flags` the key set is created;
  // if it exists already this fails with kKeysetExists and leaves it as it
  // is. Without that flag a missing key set fails with kBadKeyset. An unknown
  // provider name or type fails with kKeysetNotDefined.
  [[nodiscard]] static Outcome<Provider> Acquire(std::string_view provider_name, uint32_t type,
                                                 uint32_t flags);
  // OpenExisting: the existing default key set, never created, changed or
  // deleted (what a caller does after kKeysetExists).
  [[nodiscard]] static Outcome<Provider> OpenExisting(std::string_view provider_name,
                                                      uint32_t type);

  Provider(Provider&& other) noexcept;
  Provider& operator=(Provider&& other) noexcept;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider();

  const std::string& name() const { return name_; }

 private:
  explicit Provider(std::string name);
  std::string name_;
  bool live_ = false;
};

// ---------------------------------------------------------------------------
// CertContext: one counted reference to a certificate, from a store or from a
// message. Copying makes a new reference. A default-constructed context is
// empty; every accessor of an empty context returns empty values.

struct CertEntry;  // the parsed certificate, shared and immutable

class CertContext {
 public:
  CertContext() = default;
  CertContext(const CertContext& other);
  CertContext& operator=(const CertContext& other);
  CertContext(CertContext&& other) noexcept;
  CertContext& operator=(CertContext&& other) noexcept;
  ~CertContext();

  // FromDer: a context for a certificate that belongs to no store (as the
  // certificates taken from messages). Fails with kAsn1Error when `der` is
  // not one whole certificate.
  [[nodiscard]] static Outcome<CertContext> FromDer(std::span<const uint8_t> der);

  bool empty() const { return entry_ == nullptr; }
  explicit operator bool() const { return entry_ != nullptr; }

  std::span<const uint8_t> der() const;
  // The encoded subject and issuer Name (the whole SEQUENCE), as the
  // certificate holds them.
  std::span<const uint8_t> subject_der() const;
  std::span<const uint8_t> issuer_der() const;
  // The serial number's content octets least significant first (the order
  // the platform's certificate info keeps), and most significant first.
  std::span<const uint8_t> serial_le() const;
  std::vector<uint8_t> serial_be() const;
  // Validity as file times: 100 ns units since 1601-01-01 00:00 UTC.
  uint64_t not_before() const;
  uint64_t not_after() const;
  // SHA-1 of the DER, lowercase hexadecimal (what the store commands name a
  // certificate by).
  std::string thumbprint() const;
  // HasPrivateKey: whether the user's default key set holds the private key
  // of this certificate's public key.
  bool HasPrivateKey() const;
  // OnToken: whether the certificate was read from a PKCS #11 token (its key
  // is there); TokenLabel: that token's label (UTF-8, blanks trimmed).
  bool OnToken() const;
  std::string TokenLabel() const;
  // x509: the parsed certificate, owned by the context; valid while it lives.
  const X509* x509() const;

  // Two contexts are the same certificate when their DER is equal.
  bool SameCertificate(const CertContext& other) const;

 private:
  friend class CertStore;
  friend const CertEntry* EntryOf(const CertContext& cert);
  friend CertContext ContextOf(std::shared_ptr<const CertEntry> entry);
  CertContext(std::shared_ptr<const CertEntry> entry, std::shared_ptr<const void> snapshot,
              size_t position);
  std::shared_ptr<const CertEntry> entry_;
  // The store snapshot the context was found in and its position there, so
  // that finds and enumeration can continue after it.
  std::shared_ptr<const void> snapshot_;
  size_t position_ = 0;
};

// ---------------------------------------------------------------------------
// The largest certificate or CRL a store takes, in DER octets.
inline constexpr size_t kMaxStoreItemBytes = size_t{1} << 24;

// CertStore: one of the current user's system stores.

class CertStore {
 public:
  // OpenSystem: the store `name` ("MY", "CA", "ROOT", "AddressBook", in any
  // case). A store that does not exist yet is created empty. Fails with
  // kInvalidArg for a name that cannot name a store (letters, digits, '_'
  // and '-' only, at most 64), with kAccessDenied, kDiskFull, kFileTooLarge,
  // kNotEnoughMemory or kFileNotFound when the store's folder or file cannot
  // be read or made, or is not a folder (a file), kAccessDenied also when
  // others can change them (CheckProfilePath), and with kAsn1Error when its
  // contents file is damaged. `provider` may be null; it does not change
  // what the store holds. Opening a store whose files did not change since
  // the last open in this process costs a stat: the parsed contents are
  // shared.
  [[nodiscard]] static Outcome<CertStore> OpenSystem(std::u16string_view name,
                                                     const Provider* provider);
  // OpenSystemA: the same with an ANSI name ("CA", "Root").
  [[nodiscard]] static Outcome<CertStore> OpenSystemA(std::string_view name,
                                                      const Provider* provider);

  CertStore(CertStore&& other) noexcept;
  CertStore& operator=(CertStore&& other) noexcept;
  CertStore(const CertStore&) = delete;
  CertStore& operator=(const CertStore&) = delete;
  ~CertStore();

  // Enumerate: the certificate after `previous` (the first one when
  // `previous` is empty or from another store), in the order they were
  // added; empty at the end.
  CertContext Enumerate(const CertContext& previous) const;
  size_t size() const;

  // FindBySubjectName (CERT_FIND_SUBJECT_NAME): the next certificate after
  // `previous` whose encoded subject Name equals `name_der` byte for byte.
  CertContext FindBySubjectName(std::span<const uint8_t> name_der,
                                const CertContext& previous = {}) const;
  // FindBySubjectStr / FindByIssuerStr (CERT_FIND_SUBJECT_STR_W,
  // CERT_FIND_ISSUER_STR_W): the next certificate after `previous` where one
  // attribute value of the subject (issuer) name contains `key` as a
  // substring, compared without regard to case. An empty key matches every
  // certificate. Empty when no more match.
  CertContext FindBySubjectStr(std::u16string_view key, const CertContext& previous = {}) const;
  CertContext FindByIssuerStr(std::u16string_view key, const CertContext& previous = {}) const;

  // A "MY" store also holds, after its own certificates, those of the
  // PKCS #11 tokens present when it was opened (see pkcs11_tokens.h); they
  // are not in its file: RemoveCertificate gives kNotFound for them.

  // SkippedTokenCertificates: for "MY", the token certificates its opening
  // left out (token_report.h); empty for the other stores.
  std::span<const SkippedTokenCertificate> SkippedTokenCertificates() const;

  // FindByThumbprint: the certificate whose SHA-1 thumbprint (hex, any case)
  // is `thumbprint`, or empty.
  CertContext FindByThumbprint(std::string_view thumbprint) const;

  // CRLs of the store (DER), in the order they were added.
  std::vector<std::vector<uint8_t>> Crls() const;

  // The changes below read the store's file afresh under its lock and write
  // it before they return. Besides the failures they name, each fails as
  // OpenSystem does when the file cannot be read again, with kAccessDenied
  // when the lock cannot be taken, with kAccessDenied, kDiskFull,
  // kFileTooLarge, kNotEnoughMemory or kFileNotFound when the write fails,
  // and on a store moved from with kInvalidHandle (RemoveCertificate:
  // kInvalidArg, below).

  // AddCertificate: adds a DER certificate at the end unless the store holds
  // it already (then the existing one is returned). kAsn1Error for data
  // that is not one certificate.
  [[nodiscard]] Outcome<CertContext> AddCertificate(std::span<const uint8_t> der);
  // AddCertificates: adds many at once, in order, skipping those the store
  // holds already, with one write (none when all are there); nothing is
  // added when one of them is not a certificate (kAsn1Error) or the write
  // fails. On success `contexts` (when given) receives, for each DER in
  // order, the store's certificate (the one just added or the one it held).
  [[nodiscard]] Outcome<> AddCertificates(std::span<const std::vector<uint8_t>> ders,
                                          std::vector<CertContext>* contexts = nullptr);
  // AddCrl: adds a DER CRL unless the store holds the same one already;
  // kAsn1Error for data that is not one CRL, or one above
  // kMaxStoreItemBytes.
  [[nodiscard]] Outcome<> AddCrl(std::span<const uint8_t> der);
  // RemoveCertificate: removes the certificate (same DER) from the store.
  // Contexts already handed out stay valid. kNotFound when it is not there,
  // kInvalidArg for an empty context (or a store moved from).
  [[nodiscard]] Outcome<> RemoveCertificate(const CertContext& cert);

  // name: the store's canonical name ("MY", "CA", "ROOT", "AddressBook").
  const std::string& name() const { return name_; }

 private:
  struct State;
  explicit CertStore(std::unique_ptr<State> state, std::string name);
  CertContext FindFrom(const CertContext& previous, const void* key, int kind) const;
  std::unique_ptr<State> state_;
  std::string name_;
};

// ---------------------------------------------------------------------------
// The key set.

// StorePrivateKey: puts `key` into the user's default key set (creating it
// if needed), so that every certificate with the matching public key has its
// private key from now on. The key is kept encrypted under a per-profile
// secret, never in the clear. Fails with kInvalidArg when `cert` is empty or
// its public key is not `key`'s, kDiskFull or kFileTooLarge when the key
// file cannot be written for lack of room, kAccessDenied when the key set
// is not the user's alone (see CheckProfilePath), kBadKeyset otherwise.
[[nodiscard]] Outcome<> StorePrivateKey(const CertContext& cert, const EVP_PKEY& key);

// RemovePrivateKey: takes the private key of `cert`'s public key out of the
// default key set (for an import that could not be completed). True when
// no such key is left.
bool RemovePrivateKey(const CertContext& cert);

// ---------------------------------------------------------------------------
// Names

// NameToStr: the X.500 name text of an encoded Name, as the platform's
// name-to-string call writes it with CERT_X500_NAME_STR and no other flags:
// relative names in encoded order joined by ", ", the values of one
// multi-valued relative name joined by " + ", each as KEY=value with the
// platform's key names (CN, L, O, OU, E, C, S, STREET, T, G, I, SN, DC,
// SERIALNUMBER, ...) or OID.n.n.n, the value quoted in double quotes (inner
// quotes doubled) when it is empty, begins or ends with a space, or contains
// one of , + = " < > # ; or a line break. Values are written in code page
// 936 (characters it lacks become "?"); a value that is no string is written
// as # and the hexadecimal of its encoding. Fails with kAsn1Error when
// `name_der` is not a Name.
[[nodiscard]] Outcome<std::string> NameToStr(std::span<const uint8_t> name_der);
// NameToStrCount: the count the platform's call returns for that text: its
// length plus the terminating zero; 1 (the empty text) on failure, as the
// platform returns for a name it cannot read.
uint32_t NameToStrCount(std::span<const uint8_t> name_der);

// GetSimpleDisplayName (CERT_NAME_SIMPLE_DISPLAY_TYPE): the subject's (or,
// with `issuer`, the issuer's) common name, else the first organizational
// unit, else the organization, else the e-mail address, else the first
// attribute value; code page 936. Empty when the name holds no attribute.
std::string GetSimpleDisplayName(const CertContext& cert, bool issuer);

// CompareIntegerBlob: whether two little-endian integers (serial numbers as
// the platform keeps them) are numerically equal: leading (most significant)
// zero bytes do not count, nor 0xFF bytes that only extend the sign of a
// negative number.
bool CompareIntegerBlob(std::span<const uint8_t> a, std::span<const uint8_t> b);

// ---------------------------------------------------------------------------
// Times

struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;        // 1-12
  uint16_t day_of_week = 0;  // 0 = Sunday
  uint16_t day = 0;          // 1-31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// FileTimeToSystemTime: calendar fields (UTC) of a file time. Fails with
// kInvalidArg for times above 0x7FFFFFFFFFFFFFFF (in the year 30828), which
// the platform refuses.
[[nodiscard]] Outcome<> FileTimeToSystemTime(uint64_t file_time, SystemTime& out);

// ---------------------------------------------------------------------------
// Messages (PKCS #7, DER). Each call does the whole operation at once and
// returns its outcome (platform/outcome.h), whose error value says why it
// failed: kNoKeyProperty when the signer's private key is missing;
// kNoDecryptCert when no certificate in the store can open a message;
// kAsn1Error for data that is not a message of the expected form;
// kBadSignature for a signature that does not verify;
// kUnexpectedMsgType for a message of another type; besides these
// kInvalidArg, kNotEnoughMemory, kNotFound (no signer certificate in a
// signed message), kBadAlgorithm (enveloping) and kBadData (opening).

// SignMessage: signed data over `content` with the digest the settings
// choose (SHA-1 by default, message_algorithms.h) and the signer's key (RSA
// PKCS #1 v1.5, or ECDSA for an elliptic-curve key), the signer's
// certificate as the only certificate, no attributes; with `detached` the
// content is left out.
Outcome<> SignMessage(std::vector<uint8_t>& out_message, const CertContext& signer,
                      std::span<const uint8_t> content, bool detached);

// VerifyAttachedMessage: checks the first signer's signature of an attached
// signed message with the certificate the message carries (no trust or
// chain check). Hands back the content and that certificate. kBadSignature
// also when the message holds no content (a detached signature).
Outcome<> VerifyAttachedMessage(std::vector<uint8_t>& out_content, CertContext& out_signer,
                                std::span<const uint8_t> message);

// VerifyDetachedMessage: the same for a detached signature over `content`.
Outcome<> VerifyDetachedMessage(CertContext& out_signer, std::span<const uint8_t> message,
                                std::span<const uint8_t> content);

// EncryptMessage: enveloped data for `recipient` with a fresh content key
// of the cipher the settings choose (128-bit RC4, 1.2.840.113549.3.4, by
// default) under the recipient's RSA key. A recipient whose key is not RSA
// fails with kBadAlgorithm: enveloped data has no key agreement.
Outcome<> EncryptMessage(std::vector<uint8_t>& out_message, const CertContext& recipient,
                         std::span<const uint8_t> content);

// DecryptMessage: opens enveloped data with the private key of the first
// certificate in `store` that is a recipient of the message and has its key;
// hands back the content and that (key-exchange) certificate.
Outcome<> DecryptMessage(std::vector<uint8_t>& out_content, CertContext& out_exchange_cert,
                         const CertStore& store, std::span<const uint8_t> message);

// SignAndEncryptMessage: signs `content` (attached, as SignMessage) and
// envelopes the signed message for `recipient`.
Outcome<> SignAndEncryptMessage(std::vector<uint8_t>& out_message, const CertContext& signer,
                                const CertContext& recipient, std::span<const uint8_t> content);

// DecryptAndVerifyMessage: the reverse: opens the envelope with a key from
// `store`, then verifies the signed message inside.
Outcome<> DecryptAndVerifyMessage(std::vector<uint8_t>& out_content, CertContext& out_exchange_cert,
                                  CertContext& out_signer, const CertStore& store,
                                  std::span<const uint8_t> message);

// HashMessage: digested data (SHA-1, content included).
Outcome<> HashMessage(std::vector<uint8_t>& out_message, std::span<const uint8_t> content);

// ---------------------------------------------------------------------------
// Certificate checks

// VerifySubjectCertificate: checks `subject` against `issuer` for what
// `flags` asks and returns the flags that failed: kCheckSignature when the
// signature does not verify under the issuer's key, kCheckTimeValidity when
// now is outside the subject's validity, kCheckRevocation when a CRL of the
// issuer (one whose issuer name is the issuer's subject and whose signature
// verifies under the issuer's key, held in any of the user's system stores)
// lists the subject's serial, and kCheckRevocation | kNoCrl when there is no
// such CRL. An empty subject or issuer fails every check asked for.
uint32_t VerifySubjectCertificate(const CertContext& subject, const CertContext& issuer,
                                  uint32_t flags);

// CertChain: a chain from an end certificate to a root, built over the
// user's "ROOT" store (trusted) and "CA" store (intermediates), with the
// end certificate checked against its issuer's CRL where one is present.
class CertChain {
 public:
  // Build: fails only when the stores cannot be read (as
  // CertStore::OpenSystemA fails), with kInvalidArg for an empty `end` and
  // with kNotEnoughMemory; a chain that cannot be completed is still built
  // and reports it.
  [[nodiscard]] static Outcome<CertChain> Build(const CertContext& end);

  CertChain(CertChain&& other) noexcept;
  CertChain& operator=(CertChain&& other) noexcept;
  CertChain(const CertChain&) = delete;
  CertChain& operator=(const CertChain&) = delete;
  ~CertChain();

  // BasePolicyError: the verdict of the base chain policy: 0, or, in this
  // order of precedence, kCertSignature (a signature in the chain does not
  // verify), kUntrustedRoot (the chain ends in a root that is not in
  // "ROOT"), kChaining (no issuer found, or one that may not issue),
  // kRevoked (the end certificate is on its issuer's current CRL),
  // kCertExpired (a certificate outside its validity) or
  // kValidityPeriodNesting (a certificate valid beyond its issuer).
  uint32_t BasePolicyError() const { return policy_error_; }
  // The certificates from the end certificate to the last one found.
  const std::vector<CertContext>& certificates() const { return certificates_; }

 private:
  CertChain() = default;
  std::vector<CertContext> certificates_;
  uint32_t policy_error_ = 0;
  bool live_ = false;
};

}  // namespace tallowmark::platform
