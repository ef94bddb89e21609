#include "text/text_buffers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "text/byte_runs.h"
#include "text/cp936.h"
#include "text/wide_text.h"

namespace tallowmark {

Bstr Bstr::FromUtf8(std::string_view utf8) { return Bstr(Utf16FromUtf8(utf8)); }

Bstr Bstr::FromValidUtf8(std::string&& utf8) {
  Bstr text;
  text.utf8_.emplace(std::move(utf8));
  return text;
}

std::u16string_view Bstr::View() const {
  if (utf8_) {
    wide_.emplace(Utf16FromUtf8(*utf8_));
    utf8_.reset();
  }
  return wide_ ? std::u16string_view(*wide_) : std::u16string_view();
}

std::string Bstr::ToUtf8() const {
  if (const std::string* utf8 = Utf8Form()) return *utf8;
  return Utf8FromUtf16(View());
}

bool operator==(const Bstr& a, const Bstr& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull();
  const std::string* a8 = a.Utf8Form();
  const std::string* b8 = b.Utf8Form();
  if (a8 && b8) return *a8 == *b8;
  return a.View() == b.View();
}

uint64_t ByteBuf::NextRevision() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

MbText MbText::FromBytes(std::string_view bytes) {
  MbText text;
  text.text_ = std::string(bytes.substr(0, std::min(bytes.find('\0'), bytes.size())));
  return text;
}

MbText MbText::FromString(std::string&& bytes) {
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  MbText text;
  text.text_ = std::move(bytes);
  return text;
}

void MbText::Append(std::string_view bytes) {
  if (!text_) text_.emplace();
  text_->append(bytes.substr(0, std::min(bytes.find('\0'), bytes.size())));
}

bool TextList::Append(std::string_view bytes) {
  if (bytes.empty()) return false;
  entries_.emplace_back(bytes);
  return true;
}

std::optional<std::string_view> TextList::Get(int32_t i) const {
  if (i < 0 || i >= Count()) return std::nullopt;
  return std::string_view(entries_[static_cast<std::size_t>(i)]);
}

MbText WideToMb(const Bstr& in, CodePage code_page) {
  if (in.IsNull()) return MbText();
  // A text that cannot be held is absent, like a null one: the methods then
  // report absent source data rather than running out of memory.
  try {
    if (const std::string* utf8 = in.Utf8Form()) {
      // U+0000 is the zero byte in UTF-8 too.
      const std::string_view text(utf8->data(), std::min(utf8->find('\0'), utf8->size()));
      return MbText::FromString(code_page == CodePage::kUtf8 ? std::string(text)
                                                             : GbkFromUtf8(text));
    }
    std::u16string_view wide = in.View();
    wide = wide.substr(0, std::min(wide.find(u'\0'), wide.size()));
    return MbText::FromString(code_page == CodePage::kUtf8 ? Utf8FromUtf16(wide)
                                                           : GbkFromUtf16(wide));
  } catch (const std::bad_alloc&) {
    return MbText();
  }
}

MbText ConsumeToMb(const Bstr& in) {
  if (!in.disposable_.value || in.IsNull()) return WideToMb(in);
  // Only a string its owner marked (never a const one) is disposable.
  Bstr& owned = const_cast<Bstr&>(in);
  if (owned.utf8_) {
    // Converted where it lies: no code page 936 form is longer than the
    // UTF-8 it comes from.
    std::string text;
    text.swap(*owned.utf8_);
    owned.utf8_.reset();
    if (const std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    const std::size_t utf8_size = text.size();
    GbkFromValidUtf8InPlace(text);
    // Chinese shrinks by a third: the pages behind the converted text go
    // back to the system (they read as zeros if the string grows again).
    wide::ReleasePages(text.data() + text.size() + 1, text.data() + utf8_size);
    return MbText::FromString(std::move(text));
  }
  std::u16string wide = std::move(*owned.wide_);
  owned.wide_.reset();
  if (const std::size_t zero = wide.find(u'\0'); zero != std::u16string::npos) wide.resize(zero);
  try {
    return MbText::FromString(GbkFromUtf16Releasing(std::move(wide)));
  } catch (const std::bad_alloc&) {
    return MbText();
  }
}

Bstr MbToWide(std::string_view bytes, CodePage code_page) {
  bytes = bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
  if (code_page == CodePage::kUtf8) return Bstr(Utf16FromUtf8(bytes));
  return Bstr(Utf16FromGbk(bytes));
}

Bstr TakeMbText(std::string&& bytes) {
  if (const std::size_t zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
  // ASCII reads the same in code page 936 and in UTF-8.
  if (bytes::AsciiPrefix(bytes.data(), bytes.size()) == bytes.size())
    return Bstr::FromValidUtf8(std::move(bytes));
  return Bstr(Utf16FromGbkReleasing(std::move(bytes)));
}

int32_t CheckedLength(const Bstr& in) {
  if (in.IsAbsent()) return 0;
  const MbText text = WideToMb(in);
  if (text.IsNull() || text.size() > static_cast<std::size_t>(kMaxTextBytes)) return 0;
  return static_cast<int32_t>(text.size());
}

Bstr TakeText(MbText& field) {
  if (field.IsNull()) return Bstr();
  Bstr out = MbToWide(field.View());
  field.Reset();
  return out;
}

}  // namespace tallowmark
