// The case folding of the store's string finds, kept apart from the names
// and the stores that both use it.
#include <string>
#include <string_view>

#include "platform/crypto_internal.h"

namespace tallowmark::platform {

// Folds ASCII, Latin-1, Greek and Cyrillic capitals, which covers the names
// certificates carry; Chinese has no case.
std::u16string FoldCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
      c = static_cast<char16_t>(c + 0x20);
    } else if (c >= 0x400 && c <= 0x40F) {
      c = static_cast<char16_t>(c + 0x50);
    }
  }
  return out;
}

}  // namespace tallowmark::platform
