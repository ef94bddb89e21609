// What the last look at the tokens left out: certificates on a token with
// no key object visible before login (a token that keeps even its public
// keys private), which therefore cannot join "MY". `store list` and
// `doctor` tell the user about them.
#pragma once

#include <string>
#include <vector>

namespace tallowmark::platform {

struct SkippedTokenCertificate {
  std::string token;  // the token's label (UTF-8, blanks trimmed)
  std::string label;  // the certificate object's label; may be empty
};

// SkippedTokenCertificates: those of this thread's last reading of the
// tokens (opening "MY"); empty when it left none out or read none.
std::vector<SkippedTokenCertificate> SkippedTokenCertificates();

}  // namespace tallowmark::platform
