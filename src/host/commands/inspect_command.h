// `tallowmark inspect [FILE|-] [--content FILE]`: a signed blob through the control's own
// ASN.1 library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark::host {

// RunInspect reads a signed blob from FILE, or standard input when FILE is
// absent or "-": DER, or Base64 in either layout (PEM armour lines are
// skipped), a gzip member or not. It expands a gzip member, runs the
// signed-data check and prints one JSON object on out:
//   {"compressed":false,"check":0,"dn":"...","issuerName":"...","digest":"..."}
// dn, issuerName and digest only when the check passed; issuerName absent
// when the issuer has no name the check looks for. "verified" tells whether
// OpenSSL verifies the signature over the content; a detached signature
// adds "detached":true, is verified over the file given with
// `--content FILE`, and without one says on err that it needs it (and is
// not verified). --content with a blob that carries its content is a usage
// error. Status 0 when the check passed (for a detached signature: when it
// is verified over the given content), 1 when it did not, 2 for a usage
// error or an unreadable input (a message on err, nothing on out).
int RunInspect(std::span<const std::string> args, std::FILE* out, std::FILE* err);

// JsonQuote writes octets as a JSON string. Valid UTF-8 stays as it is;
// an octet that is not part of a valid UTF-8 sequence is written as the
// character of the same number (\u0080 to \u00ff), so no octet is lost.
std::string JsonQuote(std::string_view octets);

// DecodeInspectInput turns the input octets into the blob: DER (first octet
// 0x30) and gzip members (0x1F 0x8B) as they are, anything else as Base64
// text. An empty result means the input held no blob.
std::vector<uint8_t> DecodeInspectInput(std::span<const uint8_t> input);

}  // namespace tallowmark::host
