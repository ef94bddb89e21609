#include "messages/message_pattern.h"

#include "control/user_messages.h"

namespace tallowmark::messages {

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

std::string RequireText(const Bstr& argument) {
  std::optional<std::string> text = OptionalText(argument);
  if (!text) Raise(code::kNoSourceData, kTextNoSource);
  return std::move(*text);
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

Bstr HandOut(std::string_view text) { return MbToWide(text); }

}  // namespace tallowmark::messages
