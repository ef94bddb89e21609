/*
 * Splits one tag-length-value element off the front of a span: ReadTlvHeader judges the identifier
 * and length octets, and ReadTlv checks that the content fits, and only then writes out and
 * advances the span.
 */
#include "asn1/der_element.h"

#include <cstddef>

namespace tallowmark::asn1 {

size_t ReadTlvHeader(std::span<const uint8_t> in, TlvRule rule, size_t& length) {
  if (in.size() < 2) return 0;
  if (rule == TlvRule::kDer && (in[0] & 0x1F) == 0x1F) return 0;
  size_t header = 2;
  length = in[1];
  if ((length & 0x80) != 0) {
    const size_t count = length & 0x7F;
    if ((count == 0 && rule == TlvRule::kDer) || count > 4 || in.size() - header < count) return 0;
    length = 0;
    // Big-endian length octets: 0x82 0x01 0x00 gives 256, and at most four of them keep the value
    // within 32 bits.
    for (size_t i = 0; i < count; ++i) length = (length << 8) | in[header + i];
    header += count;
  }
  return header;
}

bool ReadTlv(std::span<const uint8_t>& in, Tlv& out, TlvRule rule) {
  size_t length = 0;
  const size_t header = ReadTlvHeader(in, rule, length);
  if (header == 0 || length > in.size() - header) return false;
  out.tag = in[0];
  out.content = in.subspan(header, length);
  out.whole = in.first(header + length);
  in = in.subspan(header + length);
  return true;
}

}  // namespace tallowmark::asn1
