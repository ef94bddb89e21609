// A certificate checked against its issuer, and certificate chains under the
// base chain policy.
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <set>

#include "platform/crypto.h"
#include "platform/crypto_internal.h"
#include "platform/error_values.h"

namespace tallowmark::platform {

namespace {

constexpr const char* kSystemStores[] = {"MY", "CA", "ROOT", "AddressBook"};

// Parses one DER CRL; a parse failure or any bytes left over after the CRL give an empty result.
UniqueCrl ParseCrl(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  UniqueCrl crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
  if (crl && p != der.data() + der.size()) crl.reset();
  return crl;
}

// True only when the lookup by the certificate's serial returns 1, a plain revoked entry; OpenSSL
// returns 2 for an entry marked removeFromCRL, which this treats as not listed.
bool Lists(X509_CRL* crl, const X509* cert) {
  X509_REVOKED* revoked = nullptr;
  return X509_CRL_get0_by_serial(crl, &revoked,
                                 const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(cert))) == 1;
}

}  // namespace

// Gathers each CRL from the four system stores whose issuer name equals the issuer's subject and
// whose signature verifies under the issuer's public key. An unreadable issuer or a missing key
// yields none, and a store that fails to load is skipped.
std::vector<UniqueCrl> CrlsOfIssuer(const CertContext& issuer) {
  std::vector<UniqueCrl> out;
  X509* issuer_cert = const_cast<X509*>(issuer.x509());
  if (issuer_cert == nullptr) return out;
  EVP_PKEY* issuer_key = X509_get0_pubkey(issuer_cert);
  for (const char* name : kSystemStores) {
    const Outcome<std::shared_ptr<const StoreSnapshot>> snapshot = LoadStoreSnapshot(name);
    if (!snapshot) continue;
    for (const std::vector<uint8_t>& der : (*snapshot)->crls) {
      UniqueCrl crl = ParseCrl(der);
      if (crl &&
          X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer_cert)) == 0 &&
          issuer_key != nullptr && X509_CRL_verify(crl.get(), issuer_key) == 1) {
        out.push_back(std::move(crl));
      }
    }
  }
  return out;
}

uint32_t VerifySubjectCertificate(const CertContext& subject, const CertContext& issuer,
                                  uint32_t flags) {
  X509* subject_cert = const_cast<X509*>(subject.x509());
  X509* issuer_cert = const_cast<X509*>(issuer.x509());
  // With either certificate unreadable, every requested check is reported as failed.
  if (subject_cert == nullptr || issuer_cert == nullptr) return flags;
  uint32_t failed = 0;
  if ((flags & kCheckSignature) != 0) {
    EVP_PKEY* key = X509_get0_pubkey(issuer_cert);
    if (key == nullptr || X509_verify(subject_cert, key) != 1) failed |= kCheckSignature;
  }
  if ((flags & kCheckTimeValidity) != 0) {
    // The bounds are inclusive: a `now` equal to not_before or not_after passes.
    const uint64_t now = FileTimeNow();
    if (now < subject.not_before() || now > subject.not_after()) failed |= kCheckTimeValidity;
  }
  if ((flags & kCheckRevocation) != 0) {
    const std::vector<UniqueCrl> crls = CrlsOfIssuer(issuer);
    // Having no CRL at all sets kNoCrl beside kCheckRevocation, so a caller can tell an unknown
    // status from a listed one; when CRLs exist, any one that lists the serial fails the check.
    if (crls.empty()) {
      failed |= kCheckRevocation | kNoCrl;
    } else if (std::any_of(crls.begin(), crls.end(),
                           [&](const UniqueCrl& crl) { return Lists(crl.get(), subject_cert); })) {
      failed |= kCheckRevocation;
    }
  }
  return failed;
}

// ---------------------------------------------------------------------------
// CertChain

namespace {

// The verdict order of the base policy: the first kind of fault found wins.
enum Fault {
  kFaultSignature,
  kFaultUntrusted,
  kFaultChaining,
  kFaultRevoked,
  kFaultTime,
  kFaultNesting,
  kFaultCount
};

// Indexed by Fault, so the values must stay in the enum's order.
constexpr uint32_t kFaultValues[kFaultCount] = {
    error::kCertSignature, error::kUntrustedRoot, error::kChaining,
    error::kRevoked,       error::kCertExpired,   error::kValidityPeriodNesting};

Fault FaultOf(int verify_error) {
  switch (verify_error) {
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: return kFaultSignature;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return kFaultUntrusted;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return kFaultTime;
    default:
      // Missing issuers, and certificates that may not issue others.
      return kFaultChaining;
  }
}

struct VerifyFaults {
  bool seen[kFaultCount] = {};
};

// Records the kind of each reported fault in the VerifyFaults attached as app data; faults are
// only noted and never stop the run.
int CollectFaults(int ok, X509_STORE_CTX* ctx) {
  if (ok == 0) {
    auto* faults = static_cast<VerifyFaults*>(X509_STORE_CTX_get_app_data(ctx));
    faults->seen[FaultOf(X509_STORE_CTX_get_error(ctx))] = true;
  }
  return 1;  // go on, so that every fault of the chain is seen
}

}  // namespace

// Builds the chain from the ROOT and CA snapshots and sets policy_error_ to the first fault, in
// Fault order, found by OpenSSL or by the CRL and nesting checks below. Failing to load either
// snapshot, or to set up OpenSSL, fails the build outright.
Outcome<CertChain> CertChain::Build(const CertContext& end) {
  X509* end_cert = const_cast<X509*>(end.x509());
  if (end_cert == nullptr) return Failure{error::kInvalidArg};
  Outcome<std::shared_ptr<const StoreSnapshot>> root_store = LoadStoreSnapshot("ROOT");
  if (!root_store) return Failure{root_store.error()};
  Outcome<std::shared_ptr<const StoreSnapshot>> ca_store = LoadStoreSnapshot("CA");
  if (!ca_store) return Failure{ca_store.error()};
  const std::shared_ptr<const StoreSnapshot> roots = std::move(root_store).value();
  const std::shared_ptr<const StoreSnapshot> intermediates = std::move(ca_store).value();

  // Hand OpenSSL only the certificates that can be on this chain: those
  // named as issuers, transitively, so that a store of thousands costs
  // nothing here.
  std::vector<std::shared_ptr<const CertEntry>> trusted, untrusted;
  std::set<std::string> seen_names;
  std::vector<std::string> pending;
  const std::span<const uint8_t> first_issuer = end.issuer_der();
  pending.emplace_back(first_issuer.begin(), first_issuer.end());
  // The walk stops after 64 distinct names, which bounds the work on loops or deep hierarchies; a
  // name met twice is skipped through the set.
  while (!pending.empty() && seen_names.size() < 64) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (!seen_names.insert(name).second) continue;
    for (const auto* snapshot : {roots.get(), intermediates.get()}) {
      auto it = snapshot->by_subject.find(name);
      if (it == snapshot->by_subject.end()) continue;
      for (size_t position : it->second) {
        const std::shared_ptr<const CertEntry>& entry = snapshot->certs[position];
        if (entry->x509() == nullptr) continue;
        (snapshot == roots.get() ? trusted : untrusted).push_back(entry);
        const std::span<const uint8_t> issuer = entry->issuer();
        pending.emplace_back(issuer.begin(), issuer.end());
      }
    }
  }

  UniqueX509Store store(X509_STORE_new());
  UniqueX509Stack chain_candidates(sk_X509_new_null());
  UniqueX509StoreCtx ctx(X509_STORE_CTX_new());
  if (!store || !chain_candidates || !ctx) return Failure{error::kNotEnoughMemory};
  for (const auto& entry : trusted) X509_STORE_add_cert(store.get(), entry->x509());
  for (const auto& entry : untrusted) {
    X509* cert = entry->x509();
    // The stack gets its own reference, which is given back if the push fails; the store takes its
    // own reference when certificates are added to it.
    if (X509_up_ref(cert) == 1 && sk_X509_push(chain_candidates.get(), cert) <= 0) X509_free(cert);
  }
  VerifyFaults faults;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), end_cert, chain_candidates.get()) != 1) {
    return Failure{error::kNotEnoughMemory};
  }
  X509_STORE_CTX_set_app_data(ctx.get(), &faults);
  X509_STORE_CTX_set_verify_cb(ctx.get(), CollectFaults);
  // The return value is not used: the verdict comes only from the faults the callback collected.
  X509_verify_cert(ctx.get());

  CertChain chain;
  // The chain counts itself live here; the count falls by one when a live chain is destroyed or
  // overwritten.
  chain.live_ = true;
  Counters().chains.fetch_add(1);
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
  auto entry_of = [&](const X509* cert) -> std::shared_ptr<const CertEntry> {
    for (const auto* list : {&trusted, &untrusted}) {
      for (const auto& entry : *list) {
        if (entry->x509() == cert) return entry;
      }
    }
    return nullptr;
  };
  for (int i = 0; i < sk_X509_num(built); ++i) {
    // Position 0 is the caller's own context, not a lookup. Later links are mapped back to the
    // entries handed in, and a link with no matching entry is left out.
    if (i == 0) {
      chain.certificates_.push_back(end);
    } else if (std::shared_ptr<const CertEntry> entry = entry_of(sk_X509_value(built, i))) {
      chain.certificates_.push_back(ContextOf(std::move(entry)));
    }
  }

  // The end certificate's revocation, where its issuer has a current CRL.
  const std::vector<CertContext>& certs = chain.certificates_;
  if (certs.size() >= 2) {
    // Only the end certificate's revocation is checked, against the CRLs of certs[1], its direct
    // issuer. A CRL whose nextUpdate has passed is ignored, while one without a nextUpdate is
    // used.
    for (const UniqueCrl& crl : CrlsOfIssuer(certs[1])) {
      const ASN1_TIME* next_update = X509_CRL_get0_nextUpdate(crl.get());
      if (next_update != nullptr && FileTimeOf(next_update) < FileTimeNow()) continue;
      if (Lists(crl.get(), end_cert)) faults.seen[kFaultRevoked] = true;
    }
  }
  // Each certificate's validity within its issuer's.
  for (size_t i = 0; i + 1 < certs.size(); ++i) {
    // Each link's validity must lie within its issuer's; for example, a child with not_after 900
    // under an issuer with not_after 800 sets the nesting fault.
    if (certs[i].not_before() < certs[i + 1].not_before() ||
        certs[i].not_after() > certs[i + 1].not_after()) {
      faults.seen[kFaultNesting] = true;
    }
  }
  // The lowest-numbered fault wins: with both a time fault (4) and a chaining fault (2) seen, the
  // verdict is kChaining. With no fault seen, policy_error_ keeps its initial value.
  for (int fault = 0; fault < kFaultCount; ++fault) {
    if (faults.seen[fault]) {
      chain.policy_error_ = kFaultValues[fault];
      break;
    }
  }
  return chain;
}

CertChain::CertChain(CertChain&& other) noexcept
    : certificates_(std::move(other.certificates_)),
      policy_error_(other.policy_error_),
      live_(other.live_) {
  // The source stops counting, so a moved chain lowers the count only once.
  other.live_ = false;
}

CertChain& CertChain::operator=(CertChain&& other) noexcept {
  if (this != &other) {
    // The target gives up its own count before it takes over the other's.
    if (live_) Counters().chains.fetch_sub(1);
    certificates_ = std::move(other.certificates_);
    policy_error_ = other.policy_error_;
    live_ = other.live_;
    other.live_ = false;
  }
  return *this;
}

CertChain::~CertChain() {
  if (live_) Counters().chains.fetch_sub(1);
}

}  // namespace tallowmark::platform
