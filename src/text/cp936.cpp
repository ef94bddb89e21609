// Code page 936 and UTF-8 conversions.
//
// The code page 936 tables are read once from the C library's converter
// ("CP936": GBK with the euro sign at 0x80) and then used for direct lookups,
// so the conversions allocate nothing per character. Each direction works in
// blocks: the output grows by the worst case of one block (which stays in
// cache), the block is converted through a raw pointer, and the output is cut
// back to what was written. ASCII runs go through the vector kernels of
// wide_text.h.
#include "text/cp936.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "text/byte_runs.h"
#include "text/utf8.h"
#include "text/wide_text.h"

namespace tallowmark {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';
constexpr char16_t kEuro = 0x20AC;
constexpr uint8_t kEuroByte = 0x80;

// Units (or bytes) converted per block; small enough that the block's output
// stays in the first cache levels.
constexpr std::size_t kBlock = 16384;
// Input bytes per block of a conversion to UTF-16 (8 KiB of output at most).
constexpr std::size_t kUnitBlock = 4096;
// Input bytes read between two page releases of a releasing conversion.
constexpr std::size_t kReleaseStep = 1 << 20;

struct Tables {
  // (lead << 8 | trail) -> UTF-16 unit; 0 where the pair is unassigned.
  std::array<char16_t, 0x10000> decode{};
  // UTF-16 unit -> code: below 0x100 one byte, otherwise lead << 8 | trail;
  // 0 where the unit has no form (U+0000 itself maps to the byte 0).
  std::array<uint16_t, 0x10000> encode{};
};

bool IsLead(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool IsTrail(uint8_t b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

[[noreturn]] void TablesUnavailable(const char* why) {
  // Signing altered text is worse than stopping: without exact tables the
  // control cannot convert a single non-ASCII character faithfully.
  std::fprintf(stderr, "tallowmark: code page 936 tables unavailable: %s\n", why);
  std::abort();
}

// Converts one code page 936 sequence with the C library; gives the single
// UTF-16 unit it yields, or 0 when it is unassigned or yields anything else.
char16_t ConvertWithLibrary(iconv_t cd, const char* bytes, std::size_t size) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes);
  std::size_t in_left = size;
  unsigned char out[8];
  char* out_ptr = reinterpret_cast<char*>(out);
  std::size_t out_left = sizeof out;
  if (iconv(cd, &in, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) return 0;
  if (in_left != 0 || sizeof out - out_left != 2) return 0;
  return static_cast<char16_t>(out[0] | (out[1] << 8));  // UTF-16LE
}

std::unique_ptr<const Tables> BuildTables() {
  iconv_t cd = iconv_open("UTF-16LE", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1))
    TablesUnavailable("the C library has no CP936 converter");
  auto tables = std::make_unique<Tables>();
  for (unsigned c = 0; c < 0x80; ++c) tables->encode[c] = static_cast<uint16_t>(c);
  const char euro[1] = {static_cast<char>(kEuroByte)};
  const bool euro_ok = ConvertWithLibrary(cd, euro, 1) == kEuro;
  tables->encode[kEuro] = kEuroByte;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      const char16_t unit = ConvertWithLibrary(cd, pair, 2);
      if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) continue;
      const uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
      tables->decode[code] = unit;
      if (tables->encode[unit] == 0) tables->encode[unit] = code;
    }
  }
  iconv_close(cd);
  // A few characters whose codes every GBK table agrees on.
  if (!euro_ok || tables->decode[0xD6D0] != u'中' || tables->decode[0xCEC4] != u'文' ||
      tables->decode[0xB0A1] != u'啊' || tables->decode[0x8140] != u'丂' ||
      tables->decode[0xA1A1] != u'\u3000') {
    TablesUnavailable("the C library's CP936 converter gives unexpected characters");
  }
  return tables;
}

const Tables& GetTables() {
  static const std::unique_ptr<const Tables> tables = BuildTables();
  return *tables;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// PutGbk writes the code page form of `cp` at `d`: two bytes, one byte, or
// the default character where it has none (every code point beyond the BMP,
// and a lone surrogate).
[[gnu::always_inline]] inline void PutGbk(const Tables& t, uint32_t cp, char*& d) {
  const uint16_t code = cp < 0x10000 ? t.encode[cp] : 0;
  if (code >= 0x100) {
    d[0] = static_cast<char>(code >> 8);
    d[1] = static_cast<char>(code & 0xFF);
    d += 2;
  } else if (code != 0 || cp == 0) {
    *d++ = static_cast<char>(code);
  } else {
    *d++ = kDefaultChar;
  }
}

// DecodeUtf8 reads the sequence that starts at src[i] (never past
// src[n - 1]), puts its code point into `cp` and gives how many bytes it
// took: an ill-formed or cut-off sequence gives U+FFFD for its longest
// well-formed beginning (utf8::Decode).
[[gnu::always_inline]] inline std::size_t DecodeUtf8(const uint8_t* src, std::size_t i,
                                                     std::size_t n, uint32_t& cp) {
  const utf8::Decoded sequence = utf8::Decode(src + i, n - i);
  cp = sequence.code_point;
  return sequence.length;
}

// Runs `convert` over the input in blocks. `worst(block)` is the most output
// elements a block may produce (including a sequence that reaches past the
// block's end); `convert(begin, end, out)` converts from `begin` until it
// reaches `end` (it may read and consume past `end`), writes at `out` and
// returns the new input position and output pointer.
//
// The output grows by one block's worst case, the block is written in place
// and the output is cut back to what was written. UTF-16 blocks are smaller:
// their zero fill and the converted units then stay in the first-level cache
// until they are written back once (a buffer on the stack appended to the
// output would cost a second pass, and larger blocks fall out of that cache).
//
// With `release_read`, the whole pages of input read so far are given back
// to the system every few blocks (the caller owns the input and discards
// it), so a large text is not held twice.
template <class In, class Out, class Worst, class Convert>
void ConvertInBlocks(std::basic_string_view<In> in, std::basic_string<Out>& out, Worst worst,
                     Convert convert, bool release_read = false) {
  std::size_t i = 0;
  const std::size_t n = in.size();
  std::size_t released = 0;
  const auto release = [&] {
    if (release_read && (i - released) * sizeof(In) >= kReleaseStep) {
      wide::ReleasePages(in.data() + released, in.data() + i);
      released = i;
    }
  };
  if constexpr (sizeof(Out) == 1) {
    while (i < n) {
      const std::size_t end = i + std::min(n - i, kBlock);
      const std::size_t base = out.size();
      out.resize(base + worst(end - i));
      Out* const start = out.data() + base;
      Out* written = start;
      i = convert(i, end, written);
      out.resize(base + static_cast<std::size_t>(written - start));
      release();
    }
  } else {
    // UTF-16 outputs come from byte inputs: worst(bytes) <= bytes + 4. A
    // block whose worst case does not fit in the capacity left goes through
    // a buffer and is appended, so an output reserved for what the text
    // really gives (one unit a byte, for ASCII) is never reallocated for the
    // worst case of its last block.
    Out buffer[kUnitBlock + 8];
    while (i < n) {
      const std::size_t end = i + std::min(n - i, kUnitBlock);
      const std::size_t base = out.size();
      const std::size_t room = worst(end - i);
      if (room > out.capacity() - base) {
        Out* written = buffer;
        i = convert(i, end, written);
        out.append(buffer, static_cast<std::size_t>(written - buffer));
      } else {
        out.resize(base + room);
        Out* const start = out.data() + base;
        Out* written = start;
        i = convert(i, end, written);
        out.resize(base + static_cast<std::size_t>(written - start));
      }
      release();
    }
  }
}

}  // namespace

namespace {

void GbkFromUtf16Into(std::u16string_view in, std::string& out, bool release_read) {
  const Tables& t = GetTables();
  const char16_t* const src = in.data();
  const std::size_t n = in.size();
  // Two bytes per unit at most; a surrogate pair gives one byte for two.
  ConvertInBlocks(
      in, out, [](std::size_t units) { return 2 * units + 2; },
      [&](std::size_t i, std::size_t end, char*& d) {
        while (i < end) {
          // The kernel only where a run starts: Chinese text skips the call.
          const std::size_t run = src[i] < 0x80 ? wide::NarrowAscii(src + i, end - i, d) : 0;
          i += run;
          d += run;
          // Convert the window that holds a non-ASCII unit one unit at a time.
          const std::size_t window_end = std::min(end, i + 16);
          while (i < window_end) {
            const char16_t c = src[i++];
            PutGbk(t, c, d);
            // One default character for a whole character beyond the BMP.
            if (IsHighSurrogate(c) && i < n && IsLowSurrogate(src[i])) ++i;
          }
        }
        return i;
      },
      release_read);
}

void Utf16FromGbkInto(std::string_view in, std::u16string& out, bool release_read) {
  const Tables& t = GetTables();
  const auto* const src = reinterpret_cast<const uint8_t*>(in.data());
  const std::size_t n = in.size();
  // Every byte gives at most one unit.
  ConvertInBlocks(
      in, out, [](std::size_t bytes) { return bytes + 1; },
      [&](std::size_t i, std::size_t end, char16_t*& out_end) {
        // A local pointer, so that the units are not counted through memory.
        char16_t* d = out_end;
        while (i < end) {
          const std::size_t run =
              src[i] < 0x80 ? wide::WidenAscii(reinterpret_cast<const char*>(src + i), end - i, d)
                            : 0;
          i += run;
          d += run;
          // Mixed text: one lookup per character (the table is 0 for every pair
          // that is not an assigned character, 0x80 and 0xFF leads included),
          // back to the 16-byte copy after a few ASCII bytes in a row.
          int ascii_run = 0;
          while (ascii_run < 4) {
            // Two double-byte characters at a time while they come in a row.
            while (i + 4 <= end) {
              const uint8_t b0 = src[i];
              const uint8_t b2 = src[i + 2];
              if ((b0 & b2) < 0x80) break;
              const char16_t u0 = t.decode[static_cast<std::size_t>(b0) << 8 | src[i + 1]];
              const char16_t u1 = t.decode[static_cast<std::size_t>(b2) << 8 | src[i + 3]];
              if ((u0 == 0) | (u1 == 0)) break;
              d[0] = u0;
              d[1] = u1;
              d += 2;
              i += 4;
              ascii_run = 0;
            }
            if (i + 2 > end) break;
            const uint8_t b = src[i];
            if (b < 0x80) {
              *d++ = b;
              ++i;
              ++ascii_run;
              continue;
            }
            const char16_t unit = t.decode[static_cast<std::size_t>(b) << 8 | src[i + 1]];
            if (unit == 0) break;
            *d++ = unit;
            i += 2;
            ascii_run = 0;
          }
          if (i >= end || ascii_run >= 4) continue;
          // One character the loop above leaves: the last byte of the block, the
          // euro sign, 0xFF, or a pair that is invalid or unassigned.
          const uint8_t b = src[i];
          if (b < 0x80) {
            *d++ = b;
            ++i;
          } else if (b == kEuroByte) {
            *d++ = kEuro;
            ++i;
          } else if (!IsLead(b) || i + 1 >= n) {
            // 0xFF, or a lead byte cut off at the end of the text.
            *d++ = kReplacement;
            ++i;
          } else {
            const char16_t unit = t.decode[static_cast<std::size_t>(b) << 8 | src[i + 1]];
            // An unassigned pair takes both bytes; a byte that cannot be a
            // trail starts the next character, so an ASCII byte after a stray
            // lead byte survives.
            *d++ = unit != 0 ? unit : kReplacement;
            i += (unit != 0 || IsTrail(src[i + 1])) ? 2 : 1;
          }
        }
        out_end = d;
        return i;
      },
      release_read);
}

}  // namespace

void AppendGbkFromUtf16(std::u16string_view in, std::string& out) {
  GbkFromUtf16Into(in, out, false);
}

void AppendUtf16FromGbk(std::string_view in, std::u16string& out) {
  Utf16FromGbkInto(in, out, false);
}

std::string GbkFromUtf16Releasing(std::u16string&& in) {
  std::string out;
  out.reserve(in.size());
  wide::AdviseHugePages(out.data(), out.capacity() * sizeof(char));
  GbkFromUtf16Into(in, out, true);
  std::u16string().swap(in);
  return out;
}

std::u16string Utf16FromGbkReleasing(std::string&& in) {
  std::u16string out;
  out.reserve(in.size());
  wide::AdviseHugePages(out.data(), out.capacity() * sizeof(char16_t));
  Utf16FromGbkInto(in, out, true);
  std::string().swap(in);
  return out;
}

std::string GbkFromUtf16(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  wide::AdviseHugePages(out.data(), out.capacity() * sizeof(char));
  AppendGbkFromUtf16(in, out);
  return out;
}

std::u16string Utf16FromGbk(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  wide::AdviseHugePages(out.data(), out.capacity() * sizeof(char16_t));
  AppendUtf16FromGbk(in, out);
  return out;
}

std::u16string Utf16FromUtf8(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  const auto* const src = reinterpret_cast<const uint8_t*>(in.data());
  const std::size_t n = in.size();
  // One unit per byte at most (a four-byte sequence gives two units).
  ConvertInBlocks(
      in, out, [](std::size_t bytes) { return bytes + 4; },
      [&](std::size_t i, std::size_t end, char16_t*& d) {
        while (i < end) {
          const std::size_t run =
              src[i] < 0x80 ? wide::WidenAscii(reinterpret_cast<const char*>(src + i), end - i, d)
                            : 0;
          i += run;
          d += run;
          const std::size_t window_end = std::min(end, i + 16);
          while (i < window_end) {
            const uint8_t b = src[i];
            if (b < 0x80) {
              *d++ = b;
              ++i;
              continue;
            }
            uint32_t cp = 0;
            i += DecodeUtf8(src, i, n, cp);
            if (cp >= 0x10000) {
              cp -= 0x10000;
              d[0] = static_cast<char16_t>(0xD800 | (cp >> 10));
              d[1] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
              d += 2;
            } else {
              *d++ = static_cast<char16_t>(cp);
            }
          }
        }
        return i;
      });
  return out;
}

std::string Utf8FromUtf16(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  const char16_t* const src = in.data();
  const std::size_t n = in.size();
  ConvertInBlocks(
      in, out, [](std::size_t units) { return 3 * units + 4; },
      [&](std::size_t i, std::size_t end, char*& d) {
        while (i < end) {
          // The kernel only where a run starts: Chinese text skips the call.
          const std::size_t run = src[i] < 0x80 ? wide::NarrowAscii(src + i, end - i, d) : 0;
          i += run;
          d += run;
          const std::size_t window_end = std::min(end, i + 16);
          while (i < window_end) {
            uint32_t cp = src[i++];
            if (IsHighSurrogate(static_cast<char16_t>(cp)) && i < n && IsLowSurrogate(src[i])) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i++] - 0xDC00);
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
              cp = kReplacement;
            }
            d += utf8::Encode(cp, d);
          }
        }
        return i;
      });
  return out;
}

namespace {

// Utf8ToGbk converts UTF-8 from `i` until it reaches `end` (a sequence that
// starts before `end` is read whole, up to `n`), writes at `d` and returns
// the new input position. The result is that of Utf16FromUtf8 followed by
// GbkFromUtf16: an invalid or cut-off sequence is one U+FFFD for its
// longest valid beginning, a character beyond the BMP is one default
// character. `d` may point into the input behind `i`: each sequence is read
// whole before its code is written, and no code is longer than its valid
// UTF-8 form.
std::size_t Utf8ToGbk(const Tables& t, const uint8_t* src, std::size_t i, std::size_t end,
                      std::size_t n, char*& d) {
  while (i < end) {
    const std::size_t run = bytes::MoveAscii(reinterpret_cast<const char*>(src + i), end - i, d);
    i += run;
    d += run;
    // Characters one at a time until the next ASCII byte.
    while (i < end && src[i] >= 0x80) {
      uint32_t cp = 0;
      const uint8_t b = src[i];
      // Three-byte forms whose second byte has the plain range (all of
      // CJK): checked and decoded here; everything else by DecodeUtf8.
      if (b >= 0xE1 && b <= 0xEC && i + 2 < n && (src[i + 1] & 0xC0) == 0x80 &&
          (src[i + 2] & 0xC0) == 0x80) {
        cp = (b & 0x0Fu) << 12 | (src[i + 1] & 0x3Fu) << 6 | (src[i + 2] & 0x3Fu);
        i += 3;
      } else {
        i += DecodeUtf8(src, i, n, cp);
      }
      PutGbk(t, cp, d);
    }
  }
  return i;
}

}  // namespace

std::string GbkFromUtf8(std::string_view in) {
  const Tables& t = GetTables();
  const auto* const src = reinterpret_cast<const uint8_t*>(in.data());
  const std::size_t n = in.size();
  std::string out;
  out.reserve(n);
  wide::AdviseHugePages(out.data(), out.capacity());
  // At most two bytes for each byte read (a lone byte may become U+FFFD).
  ConvertInBlocks(
      in, out, [](std::size_t bytes) { return 2 * bytes + 8; },
      [&](std::size_t i, std::size_t end, char*& d) { return Utf8ToGbk(t, src, i, end, n, d); });
  return out;
}

void GbkFromValidUtf8InPlace(std::string& text) {
  const Tables& t = GetTables();
  char* d = text.data();
  Utf8ToGbk(t, reinterpret_cast<const uint8_t*>(text.data()), 0, text.size(), text.size(), d);
  text.resize(static_cast<std::size_t>(d - text.data()));
}

std::string Utf8FromGbk(std::string_view in) { return Utf8FromUtf16(Utf16FromGbk(in)); }

}  // namespace tallowmark
