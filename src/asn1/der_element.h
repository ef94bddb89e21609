// The element reader over borrowed bytes and the tag octets of the DER the
// project reads and writes.
//
// Contract: ReadTlv takes one element from the front of a span and advances
// the span past it only on success; on failure the span and `out` are left
// as they were. Only single-octet identifiers and definite lengths of up to
// four length octets are read, which is all that certificates, names and
// digest records use. Nothing here allocates or throws.
#pragma once

#include <cstdint>
#include <span>

namespace tallowmark::asn1 {

// Identifier octets (class, constructed bit and tag number in one octet).
inline constexpr uint8_t kTagBoolean = 0x01;
inline constexpr uint8_t kTagInteger = 0x02;
inline constexpr uint8_t kTagBitString = 0x03;
inline constexpr uint8_t kTagOctetString = 0x04;
inline constexpr uint8_t kTagNull = 0x05;
inline constexpr uint8_t kTagOid = 0x06;
inline constexpr uint8_t kTagUtf8String = 0x0C;
inline constexpr uint8_t kTagNumericString = 0x12;
inline constexpr uint8_t kTagPrintableString = 0x13;
inline constexpr uint8_t kTagT61String = 0x14;
inline constexpr uint8_t kTagVideotexString = 0x15;
inline constexpr uint8_t kTagIa5String = 0x16;
inline constexpr uint8_t kTagUtcTime = 0x17;
inline constexpr uint8_t kTagGeneralizedTime = 0x18;
inline constexpr uint8_t kTagGraphicString = 0x19;
inline constexpr uint8_t kTagVisibleString = 0x1A;
inline constexpr uint8_t kTagGeneralString = 0x1B;
inline constexpr uint8_t kTagUniversalString = 0x1C;
inline constexpr uint8_t kTagBmpString = 0x1E;
inline constexpr uint8_t kTagSequence = 0x30;
inline constexpr uint8_t kTagSet = 0x31;
// Context-specific constructed [0] .. [3] (EXPLICIT, or IMPLICIT over a
// constructed type) and primitive [1] .. [2] (IMPLICIT over a primitive).
inline constexpr uint8_t kTagContext0 = 0xA0;
inline constexpr uint8_t kTagContext1 = 0xA1;
inline constexpr uint8_t kTagContext2 = 0xA2;
inline constexpr uint8_t kTagContext3 = 0xA3;

// Tlv: one element: its whole first identifier octet, its content octets
// and the element itself (identifier, length and content), all pointing
// into the bytes read.
struct Tlv {
  uint8_t tag = 0;
  std::span<const uint8_t> content;
  std::span<const uint8_t> whole;
};

// TlvRule: what ReadTlv accepts besides DER's single-octet identifiers and
// definite lengths.
enum class TlvRule {
  // Refuses the high-tag-number form (an identifier octet ending in 0x1F)
  // and the indefinite length 0x80.
  kDer,
  // Takes every identifier octet as a whole tag and reads the length 0x80
  // as an empty content: the certificate reader's element splitter.
  kLenient,
};

// ReadTlv: the element at the front of `in`. False when fewer than two
// octets are left, a length takes more than four octets (or none, in kDer),
// the length octets or the content run past the end, or kDer refuses the
// header. Lengths are compared with what remains by subtraction, so no
// length wraps around.
// ReadTlvHeader: the number of octets the tag and length at the front of
// `in` take under `rule` (0 when they do not read, as ReadTlv judges them),
// with the content length in `length`. Whether the content fits in what
// remains is not judged here.
[[nodiscard]] size_t ReadTlvHeader(std::span<const uint8_t> in, TlvRule rule, size_t& length);

[[nodiscard]] bool ReadTlv(std::span<const uint8_t>& in, Tlv& out, TlvRule rule = TlvRule::kDer);

}  // namespace tallowmark::asn1
