// Fuzzes the signed-data check and the reading of a blob's signer.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asn1/signed_data.h"

using namespace tallowmark::asn1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The span views the fuzzer's bytes directly.
  std::span<const uint8_t> blob(data, size);
  std::vector<uint8_t> cert_list;
  std::vector<uint8_t> digest;
  int32_t rc = CheckSignedData(blob, cert_list, digest);
  // A failing check must leave both outputs empty.
  if (rc != kSignedDataOk && (!cert_list.empty() || !digest.empty())) std::abort();
  if (rc < kSignedDataPlainBad || rc > kSignedDataOk) std::abort();
  std::array<char, kDnTextOctets> dn;
  std::array<char, kIssuerNameOctets> issuer;
  // Filling with '#' exposes any write that leaves no NUL terminator.
  dn.fill('#');
  issuer.fill('#');
  if (ReadBlobSigner(blob, dn, issuer) == 1) {
    // A result of 1 requires a NUL somewhere inside the DN buffer.
    if (std::memchr(dn.data(), 0, dn.size()) == nullptr) std::abort();
  }
  return 0;
}
