// The two Base64 codecs of the control.
//
// Both use the standard alphabet (A-Z, a-z, 0-9, "+", "/", pad "=") and
// differ in layout and strictness:
//   - the line codec (EncodeBase64Lines, DecodeBase64Lines) writes lines of
//     64 characters, each ended by one line feed, and stops decoding at the
//     first group that holds a pad;
//   - the plain codec (EncodeBase64Plain, DecodeBase64Plain) writes one line
//     and decodes every group, padded or not.
// Both decoders skip every byte that is neither in the alphabet nor "="
// (line feeds, carriage returns, spaces, bytes of 0x80 and above, other
// punctuation) and collect the rest four at a time.
//
// No function writes past the end of its output span, whatever the input;
// an output that is too small is reported with the codes given below.
#pragma once

#include <cstdint>
#include <span>

namespace tallowmark {

// The statuses of the line codec; they are the control's result codes of
// the same meaning (control/base64_methods.cpp checks that they agree).
namespace base64_status {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kDecodeFailed = -10002;
inline constexpr int32_t kEncodeFailed = -10003;
}  // namespace base64_status

// EncodedLinesLength: the size of EncodeBase64Lines' text for `length`
// input bytes: n + ceil(n / 64) with n = 4 * ceil(length / 3), and 1 (one
// line feed) for no input. Gives -1 when the size does not fit in int32.
int64_t EncodedLinesLength(std::size_t length);

// EncodeBase64Lines encodes `in` as lines of 64 characters, every line (the
// last, shorter one too) followed by one line feed.
//   - `out.data() == nullptr`: a size query; `out_length` becomes the text's
//     size and nothing is written.
//   - otherwise the text is written to `out` and `out_length` becomes its
//     size; callers that want a zero-terminated text allocate one more byte.
// Gives 0, or -10003 when `out` holds fewer than the text's bytes or the
// size does not fit in int32 (nothing written, `out_length` untouched). It
// needs no working memory, so it never fails with -10000.
[[nodiscard]] int32_t EncodeBase64Lines(std::span<const uint8_t> in, std::span<uint8_t> out,
                                        int32_t& out_length);

// DecodeBase64Lines decodes a text of the line codec.
//   - `out.data() == nullptr`: a size query; `out_length` becomes the input
//     length (an upper bound of the decoded size) and nothing is decoded.
//   - otherwise groups are decoded in order into `out` (which should hold
//     the input length). The first group holding "=" ends decoding: with
//     "=" in its fourth place only it gives 2 bytes, with "==" at its end 1
//     byte; with "=" in its first or second place, or in its third but not
//     its fourth, the whole result is empty (`out_length` 0, status 0).
// Gives 0; -10002 when the text ends with one to three characters that do
// not complete a group, or when the decoded bytes do not fit in `out` (then
// `out_length` becomes 0). Bytes written for a result that turns out empty
// or failed are cleared again.
[[nodiscard]] int32_t DecodeBase64Lines(std::span<const uint8_t> in, std::span<uint8_t> out,
                                        int32_t& out_length);

// EncodedPlainCapacity: the output size callers of EncodeBase64Plain
// allocate, length * 4 / 3 + 8 (always enough for the text and its zero).
int64_t EncodedPlainCapacity(std::size_t length);

// EncodeBase64Plain writes the Base64 characters of `in` on one line and a
// zero byte after them; it gives the number of characters. It gives -1 and
// writes nothing when `out` cannot hold the characters and the zero byte.
[[nodiscard]] int32_t EncodeBase64Plain(std::span<const uint8_t> in, std::span<uint8_t> out);

// DecodedPlainCapacity: the output size callers of DecodeBase64Plain
// allocate, length * 3 / 4 + 8.
int64_t DecodedPlainCapacity(std::size_t length);

// DecodeBase64Plain decodes every group of `in` into `out` and gives the
// number of bytes written; a group with one "=" at its end gives 2 bytes,
// with "==" at its end 1 byte, and a group with "=" anywhere else gives no
// bytes; decoding always goes on with the next group. It gives 0 (failure)
// when the text ends with one to three characters that do not complete a
// group, when nothing at all was decoded, or when the bytes do not fit in
// `out`. The output is not zero-terminated.
[[nodiscard]] int32_t DecodeBase64Plain(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace tallowmark
