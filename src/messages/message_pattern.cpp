#include "messages/message_pattern.h"

#include <new>

#include "control/user_messages.h"
#include "messages/message_limits.h"
#include "text/cp936.h"

using tallowmark::certificates::CertDescription;

namespace tallowmark::messages {

namespace {

// UnitsAbove: whether the text has more than `bound` UTF-16 units, counted
// without widening a UTF-8 text (which has at least as many bytes as units).
bool UnitsAbove(const Bstr& text, uint64_t bound) {
  const std::string* utf8 = text.Utf8Form();
  if (utf8 == nullptr) return text.View().size() > bound;
  if (utf8->size() <= bound) return false;
  // Every byte but a continuation byte starts a unit; a four-byte form
  // (lead byte 0xF0 and up) gives a second one.
  uint64_t units = 0;
  for (const char c : *utf8) {
    const auto b = static_cast<unsigned char>(c);
    units += static_cast<uint64_t>((b & 0xC0) != 0x80) + static_cast<uint64_t>(b >= 0xF0);
  }
  return units > bound;
}

std::optional<std::string> BoundedText(const Bstr& argument, uint64_t limit) {
  if (argument.IsAbsent()) return std::nullopt;
  // Each code page 936 byte comes from at most two UTF-16 units: a longer
  // text is refused before it is converted.
  if (UnitsAbove(argument, 2 * limit)) return std::nullopt;
  // The method's one reading of the argument: a host's large message is
  // given back while it is converted.
  MbText text = ConsumeToMb(argument);
  if (text.IsEmpty() || text.size() > limit) return std::nullopt;
  return text.Take();
}

}  // namespace

std::optional<std::string> OptionalMessageText(const Bstr& argument) {
  return BoundedText(argument, kMaxMessageTextBytes);
}

std::string RequireMessageText(const Bstr& argument) {
  std::optional<std::string> text = OptionalMessageText(argument);
  if (!text) Raise(code::kNoSourceData, kTextNoSource);
  return std::move(*text);
}

bool HoldsZeroBeforeEnd(const Bstr& argument) {
  if (const std::string* utf8 = argument.Utf8Form()) {
    // A character follows the zero exactly when a byte does.
    const std::size_t zero = utf8->find('\0');
    return zero != std::string::npos && zero + 1 < utf8->size();
  }
  const std::u16string_view text = argument.View();
  const std::size_t zero = text.find(u'\0');
  return zero != std::u16string_view::npos && zero + 1 < text.size();
}

std::optional<std::string> OptionalText(const Bstr& argument) {
  if (argument.IsAbsent()) return std::nullopt;
  // One conversion stands for WideToMb and CheckedLength together: a
  // converted text never holds a zero byte, so its size is what
  // CheckedLength measures.
  MbText text = WideToMb(argument);
  if (text.IsEmpty() || text.size() > static_cast<std::size_t>(kMaxTextBytes)) {
    return std::nullopt;
  }
  return text.Take();
}

std::string TakeSource(ControlState& state) {
  if (state.source.IsEmpty()) Raise(code::kNoSourceData, kTextNoSource);
  return state.source.Take();
}

std::optional<std::string> UsableDn(ControlState& state, const Bstr& dn,
                                    std::string_view too_many_text) {
  MbText text = CheckDnParts(state, dn, too_many_text);
  if (text.IsEmpty()) return std::nullopt;
  return text.Take();
}

void StoreItems(CertItems& items, const CertDescription& description) {
  for (std::size_t k = 0; k < items.items.size(); ++k) {
    const MbText& text = description.texts[k];
    if (!text.IsNull()) items.items[k] = MbToWide(text.View());
  }
}

std::string ReserveOutput(uint64_t bound, std::string_view failure_text) {
  if (const int32_t c = CheckOutputBound(bound); c != 0) Raise(c, failure_text);
  std::string reserved;
  try {
    reserved.reserve(static_cast<std::size_t>(bound) + 1);
    wide::AdviseHugePages(reserved.data(), reserved.capacity());
  } catch (const std::bad_alloc&) {
    Raise(code::kOutOfMemory, kTextOutOfMemory);
  }
  return reserved;
}

std::string OutputOf(CoreResult&& result, std::string_view failure_text) {
  if (!result) Raise(result.code(), failure_text);
  return std::move(result).output();
}

Bstr HandOut(std::string&& text) { return TakeMbText(std::move(text)); }

}  // namespace tallowmark::messages
