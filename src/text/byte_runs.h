// Kernels for the long plain runs of byte texts kept as they are: ASCII
// runs and the plain characters of JSON strings, copied (or moved forward
// within one buffer) instead of widened.
//
// Each kernel copies from the front of `in` to `out` while the bytes
// qualify and gives how many it copied; the caller handles the byte that
// stopped it. `out` may lie before `in` in the same buffer (a text decoded
// or converted in place): bytes are always read before anything is written
// over them, and nothing is written at or beyond the stopping byte.
// `out == in` only scans. The vector forms follow wide::CurrentIsa().
#pragma once

#include <cstddef>

namespace tallowmark::bytes {

// The vector kernels; the inline forms below call them only where a run
// starts, so text with few plain bytes (Chinese) costs no call per byte.
std::size_t MoveAsciiRun(const char* in, std::size_t n, char* out);
std::size_t MoveJsonPlainRun(const char* in, std::size_t n, char* out);

// MoveAscii: bytes below 0x80.
inline std::size_t MoveAscii(const char* in, std::size_t n, char* out) {
  return n != 0 && static_cast<unsigned char>(in[0]) < 0x80 ? MoveAsciiRun(in, n, out) : 0;
}
// MoveJsonPlain: bytes 0x20-0x7F except '"' and '\\' (what a JSON string
// holds without escape and without a multi-byte sequence).
inline std::size_t MoveJsonPlain(const char* in, std::size_t n, char* out) {
  if (n == 0) return 0;
  const auto b = static_cast<unsigned char>(in[0]);
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' ? MoveJsonPlainRun(in, n, out) : 0;
}
// AsciiPrefix: how many bytes from the front are below 0x80.
std::size_t AsciiPrefix(const char* in, std::size_t n);

}  // namespace tallowmark::bytes
