// How long a message text can be: the control must read back every message
// it makes, so message arguments are bounded by the largest one it can
// produce, not by the text limit of the content inside.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crypto.h"
#include "text/text_buffers.h"

namespace tallowmark::messages {

// LinesTextLength: the length of the line codec's Base64 text (lines of 64
// characters, each with its line feed) for `octets` octets, as
// EncodedLinesLength computes it.
constexpr uint64_t LinesTextLength(uint64_t octets) {
  const uint64_t characters = 4 * ((octets + 2) / 3);
  return octets == 0 ? 1 : characters + (characters + 63) / 64;
}

// kMessageStructureOctets: what a message adds around its content and
// certificates: the content types and algorithm identifiers, the signer's
// and the recipient's identifiers, an RSA signature and an encrypted key
// (at most 2,048 octets each for a 16,384-bit key) and the DER headers of
// every level. RC4 adds nothing to the content it enciphers.
inline constexpr uint64_t kMessageStructureOctets = 64 * 1024;

// kMaxMessageOctets: the largest DER message the control makes. The
// biggest is a signed and then enveloped message of a source at the text
// limit: the content, the signer's certificate (a store keeps none above
// kMaxStoreItemBytes), the recipient's issuer name and serial number
// (parts of the recipient's certificate, so no larger) and the structure.
inline constexpr uint64_t kMaxMessageOctets =
    static_cast<uint64_t>(kMaxTextBytes) + 2 * static_cast<uint64_t>(platform::kMaxStoreItemBytes) +
    kMessageStructureOctets;

// kMaxMessageTextBytes: the Base64 text of that message, the longest
// message argument the control takes.
inline constexpr uint64_t kMaxMessageTextBytes = LinesTextLength(kMaxMessageOctets);

static_assert(kMaxMessageTextBytes <= static_cast<uint64_t>(INT32_MAX),
              "message lengths are kept in 32-bit lengths");

}  // namespace tallowmark::messages
