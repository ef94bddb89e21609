// Feeds arbitrary members to the gzip reader, with a capacity taken from
// the input, and checks that whatever GzipPack writes comes back intact.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asn1/blob_compression.h"

using namespace tallowmark::asn1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first octet picks a capacity: none, small, or twice the input.
  const uint8_t pick = data[0];
  std::span<const uint8_t> in(data + 1, size - 1);
  std::vector<uint8_t> out(pick < 16 ? pick : in.size() * 2);
  uint32_t out_size = 0;
  const int rc = GzipUnpack(in, out, out_size);
  if (rc == kGzipOk && out_size > out.size()) abort();
  if (rc == kGzipBufError && out_size <= out.size()) abort();

  std::vector<uint8_t> blob(in.begin(), in.end());
  if (DecompressBlob(blob) == 0 && !std::equal(blob.begin(), blob.end(), in.begin(), in.end())) {
    abort();  // a blob that was not expanded must stay as it was
  }

  // Round trip of the raw input.
  if (!in.empty()) {
    std::vector<uint8_t> packed(in.size() + 20);
    uint32_t packed_size = 0;
    int prc = GzipPack(in, packed, packed_size);
    if (prc == kGzipBufError) {
      packed.resize(packed_size);
      prc = GzipPack(in, packed, packed_size);
    }
    if (prc != kGzipOk) abort();
    packed.resize(packed_size);
    std::vector<uint8_t> back(in.size());
    uint32_t back_size = 0;
    if (GzipUnpack(packed, back, back_size) != kGzipOk || back_size != in.size() ||
        !std::equal(back.begin(), back.end(), in.begin())) {
      abort();
    }
  }
  return 0;
}
