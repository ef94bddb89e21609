// Text and buffer types of the control.
//
// Callers hand the control UTF-16 strings (Bstr) and receive new ones back;
// inside, the control works on code page 936 texts (MbText) and on byte
// buffers with a separate length (ByteBuf). Every one of these types keeps
// "null" apart from "empty": a null Bstr is not an empty one, a null MbText
// is not an empty one, and an empty ByteBuf is the one with no bytes.
#pragma once

#include <algorithm>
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
//
// A Bstr may also keep its text as valid UTF-8 (FromValidUtf8): the texts a
// host decodes from JSON and the ASCII messages the control hands out then
// move through without ever being widened. The UTF-16 form is made from it
// the first time View() asks (so a Bstr, like any object here, belongs to one
// thread at a time); code that can work on UTF-8 asks Utf8Form() first.
class MbText;

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string text) : wide_(std::move(text)) {}

  static Bstr Null() { return Bstr(); }
  // FromUtf8 converts UTF-8 (as hosts and tests write texts) to a Bstr.
  // Invalid sequences become U+FFFD.
  static Bstr FromUtf8(std::string_view utf8);
  // FromValidUtf8 keeps `utf8`, which the caller has checked to be valid
  // UTF-8 (no encoded surrogates, no overlong forms), as it is.
  static Bstr FromValidUtf8(std::string&& utf8);

  bool IsNull() const { return !wide_ && !utf8_; }
  // IsAbsent: null or empty, the two forms every text argument treats alike.
  bool IsAbsent() const { return wide_ ? wide_->empty() : !utf8_ || utf8_->empty(); }
  std::u16string_view View() const;
  // Utf8Form: the text while it is kept as UTF-8; nullptr once it is wide
  // (or null).
  const std::string* Utf8Form() const { return wide_ || !utf8_ ? nullptr : &*utf8_; }
  // ToUtf8 of a null Bstr is the empty string; check IsNull first where it matters.
  std::string ToUtf8() const;

  // MarkDisposable: the owner discards this string when the call it is
  // passed to returns (a host's parsed argument). The one conversion a
  // method makes of such a text (ConsumeToMb) may then use its memory up
  // while it converts. Copies are never disposable.
  void MarkDisposable() { disposable_.value = true; }

  friend bool operator==(const Bstr& a, const Bstr& b);

 private:
  friend MbText ConsumeToMb(const Bstr& in);
  // A flag that copies and moves do not carry.
  struct Flag {
    bool value = false;
    Flag() = default;
    Flag(const Flag&) {}
    Flag& operator=(const Flag&) { return *this; }
  };
  // At most one of the two is set; View() turns utf8_ into wide_.
  mutable std::optional<std::u16string> wide_;
  mutable std::optional<std::string> utf8_;
  Flag disposable_;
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
//
// Every buffer has a revision: a number no other buffer had or will have,
// renewed by every change made through the buffer's own functions (and by
// Storage(), which hands the bytes out for changing). Whoever keeps what it
// learned about the bytes between calls keeps the revision with it and
// trusts it only while the revision is the same.
class ByteBuf {
 public:
  ByteBuf() = default;
  explicit ByteBuf(std::string bytes) : bytes_(std::move(bytes)) {}
  ByteBuf(const ByteBuf& other) : bytes_(other.View()) {}
  ByteBuf(ByteBuf&& other) noexcept : bytes_(other.TakeStorage()) {}
  ByteBuf& operator=(const ByteBuf& other) {
    if (this != &other) {
      bytes_.assign(other.View());
      skip_ = 0;
      revision_ = NextRevision();
    }
    return *this;
  }
  ByteBuf& operator=(ByteBuf&& other) noexcept {
    if (this != &other) {
      bytes_ = other.TakeStorage();
      skip_ = 0;
      revision_ = NextRevision();
    }
    return *this;
  }
  bool IsEmpty() const { return bytes_.size() == skip_; }
  int32_t Length() const { return static_cast<int32_t>(bytes_.size() - skip_); }
  std::span<const uint8_t> Bytes() const {
    return {reinterpret_cast<const uint8_t*>(bytes_.data() + skip_), bytes_.size() - skip_};
  }
  std::string_view View() const { return std::string_view(bytes_).substr(skip_); }
  // TextView: the bytes up to the first zero byte.
  std::string_view TextView() const { return std::string_view(bytes_.c_str() + skip_); }
  // Storage: the bytes, for changing in place.
  std::string& Storage() {
    Compact();
    revision_ = NextRevision();
    return bytes_;
  }
  // Take hands the bytes over and leaves this buffer empty.
  std::string Take() { return TakeStorage(); }
  void Clear() {
    std::string().swap(bytes_);
    skip_ = 0;
    revision_ = NextRevision();
  }

  // Writable: the bytes, for overwriting in place (not resizing).
  std::span<char> Writable() {
    revision_ = NextRevision();
    return {bytes_.data() + skip_, bytes_.size() - skip_};
  }
  // DropFront forgets the first `count` bytes (at most Length()) without
  // moving the others.
  void DropFront(std::size_t count) {
    skip_ += std::min(count, bytes_.size() - skip_);
    revision_ = NextRevision();
  }
  uint64_t Revision() const { return revision_; }

  friend bool operator==(const ByteBuf& a, const ByteBuf& b) { return a.View() == b.View(); }

 private:
  static uint64_t NextRevision();
  void Compact() {
    if (skip_ != 0) {
      bytes_.erase(0, skip_);
      skip_ = 0;
    }
  }
  std::string TakeStorage() {
    Compact();
    std::string out = std::move(bytes_);
    bytes_.clear();
    revision_ = NextRevision();
    return out;
  }

  std::string bytes_;
  std::size_t skip_ = 0;  // bytes dropped from the front
  uint64_t revision_ = NextRevision();
};

// TextList: an ordered list of owned, non-empty byte strings. Indexes count
// from the first entry; the list has no separate head entry.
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

// ConsumeToMb is WideToMb(in) for code page 936. A disposable Bstr is
// left null, and its memory is given back while it is converted, so a
// large text is not held twice.
MbText ConsumeToMb(const Bstr& in);

// MbToWide converts the bytes up to the first zero byte from the code page to
// a new Bstr, never null (empty bytes give an empty Bstr). Invalid byte
// sequences are replaced, not rejected.
Bstr MbToWide(std::string_view bytes, CodePage code_page = CodePage::kGbk);
// TakeMbText is MbToWide for code page 936 bytes the caller gives up: ASCII
// (every Base64 text) is kept as it is, in UTF-8 form; anything else is
// converted while its memory is given back.
Bstr TakeMbText(std::string&& bytes);

// CheckedLength: the code page 936 byte length of `in`, or 0 when it is
// absent, converts to nothing, or is longer than kMaxTextBytes.
int32_t CheckedLength(const Bstr& in);

// TakeText: the one-shot read of a result field. Converts the field and
// releases it; a null field gives a null Bstr.
Bstr TakeText(MbText& field);

}  // namespace tallowmark
