#include "asn1/der_element.h"

#include <cstddef>

namespace tallowmark::asn1 {

bool ReadTlv(std::span<const uint8_t>& in, Tlv& out, TlvRule rule) {
  if (in.size() < 2) return false;
  const uint8_t tag = in[0];
  if (rule == TlvRule::kDer && (tag & 0x1F) == 0x1F) return false;
  size_t header = 2;
  size_t length = in[1];
  if ((length & 0x80) != 0) {
    const size_t count = length & 0x7F;
    if ((count == 0 && rule == TlvRule::kDer) || count > 4 || in.size() - header < count) {
      return false;
    }
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | in[header + i];
    header += count;
  }
  if (length > in.size() - header) return false;
  out.tag = tag;
  out.content = in.subspan(header, length);
  out.whole = in.first(header + length);
  in = in.subspan(header + length);
  return true;
}

}  // namespace tallowmark::asn1
