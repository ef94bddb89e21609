// Fuzzes what the platform layer reads from outside: encoded names (the
// X.500 name text), certificates and PKCS #7 messages. No input may make it
// read outside its bytes, leak, or leave a handle counted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tallowmark::platform;
  const std::span<const uint8_t> input(data, size);
  {
    const Outcome<std::string> text = NameToStr(input);
    if (text && NameToStrCount(input) != text->size() + 1) abort();

    CertContext cert = CertContext::FromDer(input).value_or({});
    if (cert) {
      if (!NameToStr(cert.subject_der()) || !NameToStr(cert.issuer_der())) {
        // A certificate OpenSSL accepts may still carry a name we refuse;
        // that is a failure to report, not a fault.
      }
      GetSimpleDisplayName(cert, false);
      GetSimpleDisplayName(cert, true);
      if (cert.serial_be().size() != cert.serial_le().size()) abort();
    }

    std::vector<uint8_t> content;
    CertContext signer;
    if (VerifyAttachedMessage(content, signer, input) && signer.empty()) abort();
    static const uint8_t kContent[] = {'a', 'b', 'c'};
    CertContext detached_signer;
    (void)VerifyDetachedMessage(detached_signer, input, kContent);
  }
  if (OpenHandles() != HandleCounts{}) abort();
  return 0;
}
