/*
 * Counts the columns UTF-8 text takes on a terminal and pads it with blanks to a given width;
 * PadRight measures through DisplayWidth, so both treat wide and malformed text the same way.
 */
#include "host/terminal_text.h"

#include <cstdint>

namespace tallowmark::host {
namespace {

bool IsWide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
         (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    // The lead byte fixes the sequence length: below 0x80 one, 110xxxxx two, 1110xxxx three,
    // 11110xxx four; a continuation or other byte gives 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // A stray byte, ASCII, or a sequence cut off by the end counts one column and moves one byte
    // on.
    if (length <= 1 || i + length > utf8.size()) {
      ++width;
      ++i;
      continue;
    }
    // Keeps the lead's payload bits: for length 3, 0xFF >> 4 = 0x0F.
    char32_t cp = lead & (0xFF >> (length + 1));
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + k]);
      valid = valid && (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Only the lead byte is counted and skipped; the following bytes are examined afresh.
    if (!valid) {
      ++width;
      ++i;
      continue;
    }
    width += IsWide(cp) ? 2 : 1;
    i += length;
  }
  return width;
}

std::string PadRight(std::string_view utf8, std::size_t width) {
  std::string out(utf8);
  const std::size_t have = DisplayWidth(utf8);
  if (have < width) out.append(width - have, ' ');
  return out;
}

}  // namespace tallowmark::host
