// Forms of three message calls for a caller that discards the message when
// the call returns (a message decoded from a large text): the message's
// memory is given back as soon as the call no longer reads it, so a large
// message is not held beside the content taken out of it. Results are
// those of VerifyAttachedMessage and DecryptMessage; EncryptMessageReleasing
// gives the content back once it is encrypted, with EncryptMessage's result.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/crypto.h"

namespace tallowmark::platform {

Outcome<> VerifyAttachedMessageReleasing(std::vector<uint8_t>& out_content, CertContext& out_signer,
                                         std::span<const uint8_t> message);

Outcome<> EncryptMessageReleasing(std::vector<uint8_t>& out_message, const CertContext& recipient,
                                  std::span<const uint8_t> content);

Outcome<> DecryptMessageReleasing(std::vector<uint8_t>& out_content, CertContext& out_exchange_cert,
                                  const CertStore& store, std::span<const uint8_t> message);

}  // namespace tallowmark::platform
