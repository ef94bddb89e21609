// The verification core and the signer-certificate checks.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "messages/core_support.h"
#include "messages/message_cores.h"
#include "platform/error_values.h"
#include "platform/message_release.h"

using tallowmark::certificates::CertDescription;

namespace tallowmark::messages {

namespace {

// FindIssuer: the first certificate of "CA", else of "Root", whose encoded
// subject name is the signer's issuer name. Empty when neither store holds
// one or "Root" cannot be opened.
platform::CertContext FindIssuer(const platform::CertContext& signer) {
  for (const char* store_name : {"CA", "Root"}) {
    platform::Outcome<platform::CertStore> store =
        platform::CertStore::OpenSystemA(store_name, nullptr);
    if (!store) continue;
    platform::CertContext issuer = store->FindBySubjectName(signer.issuer_der());
    if (issuer) return issuer;
  }
  return {};
}

// The policy verdicts the base chain check tolerates: the validity check
// before it has the last word on time.
bool ChainPolicyAccepts(uint32_t policy_error) {
  return policy_error == 0 || policy_error == platform::error::kCertExpired ||
         policy_error == platform::error::kValidityPeriodNesting;
}

}  // namespace

int32_t CheckSignerCertificate(const platform::CertContext& signer, uint32_t checks) {
  const platform::CertContext issuer = FindIssuer(signer);
  if (issuer.empty()) return code::kIssuerNotFound;

  if ((checks & kCheckIssuerSignatureBit) != 0 &&
      (platform::VerifySubjectCertificate(signer, issuer, platform::kCheckSignature) &
       platform::kCheckSignature) != 0) {
    return code::kIssuerSignatureMismatch;
  }
  if ((checks & kCheckValidityBit) != 0 &&
      (platform::VerifySubjectCertificate(signer, issuer, platform::kCheckTimeValidity) &
       platform::kCheckTimeValidity) != 0) {
    return code::kOutsideValidity;
  }
  if ((checks & kCheckRevocationBit) != 0) {
    const uint32_t failed =
        platform::VerifySubjectCertificate(signer, issuer, platform::kCheckRevocation);
    // No CRL of the issuer at hand is not a revocation.
    if ((failed & platform::kCheckRevocation) != 0 && (failed & platform::kNoCrl) == 0) {
      return code::kRevoked;
    }
  }
  if ((checks & kCheckChainBit) != 0) {
    const platform::Outcome<platform::CertChain> chain = platform::CertChain::Build(signer);
    if (!chain || !ChainPolicyAccepts(chain->BasePolicyError())) return code::kChainFailed;
  }
  return 0;
}

CoreResult VerifyMessageCore(std::span<const uint8_t> text,
                             std::span<const uint8_t> detached_content, AttachedContent attached,
                             CertDescription* signer_description, std::string* text_owner) {
  if (text.data() == nullptr) return CoreFailure{code::kNoSourceData};
  return GuardCore(code::kVerifyFailed, [&]() -> CoreResult {
    std::vector<uint8_t> message;
    if (int32_t c = DecodeMessageText(text, message); c != 0) return CoreFailure{c};
    if (text_owner != nullptr) std::string().swap(*text_owner);

    std::vector<uint8_t> content;
    platform::CertContext signer;
    // The message is dropped once an attached one is verified; only the
    // detached attempt below reads it again, after a failure.
    const bool is_attached =
        static_cast<bool>(platform::VerifyAttachedMessageReleasing(content, signer, message));
    if (!is_attached) {
      // Whatever made the attached attempt fail, the message may still be
      // a detached signature over the caller's content.
      signer = {};
      if (detached_content.empty()) return CoreFailure{code::kNoSourceData};
      if (const platform::Outcome<> verified =
              platform::VerifyDetachedMessage(signer, message, detached_content);
          !verified) {
        return CoreFailure{
            MappedPlatformError(verified, platform::error::kNoKeyProperty, code::kVerifyFailed)};
      }
    }
    std::vector<uint8_t>().swap(message);
    if (signer.empty()) return CoreFailure{code::kNoSignerCertificate};

    if (int32_t c = CheckSignerCertificate(signer, kAllSignerChecks); c != 0) {
      return CoreFailure{c};
    }

    std::string output;
    if (attached == AttachedContent::kMustMatch) {
      // A signature over other bytes does not vouch for the data given.
      if (is_attached && !std::ranges::equal(content, detached_content)) {
        return CoreFailure{code::kBadSignature};
      }
    } else {
      const std::span<const uint8_t> covered =
          is_attached ? std::span<const uint8_t>(content) : detached_content;
      output.assign(reinterpret_cast<const char*>(covered.data()), covered.size());
    }
    DescribeInto(signer, signer_description);
    return output;
  });
}

}  // namespace tallowmark::messages
