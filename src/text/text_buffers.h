// Text and buffer types of the control.
//
// Callers hand the control UTF-16 strings (Bstr) and receive new ones back;
// inside, the control works on code page 936 texts (MbText) and on byte
// buffers with a separate length (ByteBuf). Every one of these types keeps
// "null" apart from "empty": a null Bstr is not an empty one, a null MbText
// is not an empty one, and an empty ByteBuf is the one with no bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark {

// Code pages the control converts with. kGbk is the conversion code page of
// every method; kUtf8 is used where a method names UTF-8 explicitly.
enum class CodePage : uint32_t { kGbk = 936, kUtf8 = 65001 };

// Texts longer than this many code page 936 bytes count as absent.
inline constexpr int32_t kMaxTextBytes = 104'857'600;

// Bstr: the caller's wide string, UTF-16, possibly null. A default-constructed
// Bstr is null. Values are owned; copies are deep.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string text) : text_(std::move(text)) {}

  static Bstr Null() { return Bstr(); }
  // FromUtf8 converts UTF-8 (as hosts and tests write texts) to a Bstr.
  // Invalid sequences become U+FFFD.
  static Bstr FromUtf8(std::string_view utf8);

  bool IsNull() const { return !text_.has_value(); }
  // IsAbsent: null or empty, the two forms every text argument treats alike.
  bool IsAbsent() const { return !text_ || text_->empty(); }
  std::u16string_view View() const { return text_ ? std::u16string_view(*text_) : std::u16string_view(); }
  // ToUtf8 of a null Bstr is the empty string; check IsNull first where it matters.
  std::string ToUtf8() const;

  friend bool operator==(const Bstr&, const Bstr&) = default;

 private:
  std::optional<std::u16string> text_;
};

// MbText: a zero-terminated code page 936 text with one owner, or null.
// It never holds a zero byte: its length is what strlen would measure.
class MbText {
 public:
  MbText() = default;
  // FromBytes keeps the bytes up to the first zero byte.
  static MbText FromBytes(std::string_view bytes);
  // FromString does the same with a string it takes over (no copy).
  static MbText FromString(std::string&& bytes);

  bool IsNull() const { return !text_.has_value(); }
  // IsEmpty: null or of length 0.
  bool IsEmpty() const { return !text_ || text_->empty(); }
  std::size_t size() const { return text_ ? text_->size() : 0; }
  // c_str of a null text is nullptr.
  const char* c_str() const { return text_ ? text_->c_str() : nullptr; }
  std::string_view View() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  std::span<const uint8_t> Bytes() const {
    return {reinterpret_cast<const uint8_t*>(View().data()), View().size()};
  }

  // Append makes a null text empty first; bytes after a zero byte are dropped.
  void Append(std::string_view bytes);
  void Reset() { text_.reset(); }
  // Take hands the text over (empty for null) and leaves this one null.
  std::string Take() {
    std::string out = text_ ? std::move(*text_) : std::string();
    text_.reset();
    return out;
  }

  friend bool operator==(const MbText&, const MbText&) = default;

 private:
  std::optional<std::string> text_;
};

// ByteBuf: bytes with a signed 32-bit length. The storage always carries one
// zero byte after the last byte, so a ByteBuf without zero bytes reads as text.
// Length 0 means empty; there is no separate null state.
class ByteBuf {
 public:
  ByteBuf() = default;
  explicit ByteBuf(std::string bytes) : bytes_(std::move(bytes)) {}
  static ByteBuf Copy(std::span<const uint8_t> bytes) {
    return ByteBuf(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  bool IsEmpty() const { return bytes_.empty(); }
  int32_t Length() const { return static_cast<int32_t>(bytes_.size()); }
  std::span<const uint8_t> Bytes() const {
    return {reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()};
  }
  std::string_view View() const { return bytes_; }
  // TextView: the bytes up to the first zero byte.
  std::string_view TextView() const { return std::string_view(bytes_.c_str()); }
  std::string& Storage() { return bytes_; }
  // Take hands the bytes over and leaves this buffer empty.
  std::string Take() { std::string out = std::move(bytes_); bytes_.clear(); return out; }
  void Clear() { std::string().swap(bytes_); }

  friend bool operator==(const ByteBuf&, const ByteBuf&) = default;

 private:
  std::string bytes_;
};

// TextList: an ordered list of owned, non-empty byte strings. (The head entry
// of the original list is implicit: indexes count entries after it.)
class TextList {
 public:
  // Append copies the bytes; an empty string is rejected (false).
  [[nodiscard]] bool Append(std::string_view bytes);
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  // Get gives entry i (0-based); nullopt for a negative i or one beyond the end.
  std::optional<std::string_view> Get(int32_t i) const;
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::string> entries_;
};

// WideToMb converts a Bstr to a code page text. Characters without a form in
// the code page become its default character ("?"). Null for a null Bstr.
// An empty Bstr gives an empty (non-null) text. The text ends at the first
// U+0000 of the input. Null too when the text cannot be allocated.
MbText WideToMb(const Bstr& in, CodePage code_page = CodePage::kGbk);

// MbToWide converts the bytes up to the first zero byte from the code page to
// a new Bstr, never null (empty bytes give an empty Bstr). Invalid byte
// sequences are replaced, not rejected.
Bstr MbToWide(std::string_view bytes, CodePage code_page = CodePage::kGbk);

// CheckedLength: the code page 936 byte length of `in`, or 0 when it is
// absent, converts to nothing, or is longer than kMaxTextBytes.
int32_t CheckedLength(const Bstr& in);

// TakeText: the one-shot read of a result field. Converts the field and
// releases it; a null field gives a null Bstr.
Bstr TakeText(MbText& field);

}  // namespace tallowmark
