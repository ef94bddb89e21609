// What a look at the tokens left out: certificates on a token with no key
// object visible before login (a token that keeps even its public keys
// private), which therefore cannot join "MY". The "MY" store keeps those
// of its opening (CertStore::SkippedTokenCertificates); `store list` and
// `doctor` tell the user about them.
#pragma once

#include <string>
#include <vector>

namespace tallowmark::platform {

struct SkippedTokenCertificate {
  std::string token;  // the token's label (UTF-8, blanks trimmed)
  std::string label;  // the certificate object's label; may be empty
};

}  // namespace tallowmark::platform
