#include "host/script_line.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "text/byte_runs.h"
#include "text/hex.h"
#include "text/utf8.h"
#include "text/wide_text.h"

namespace tallowmark::host {
namespace {

class LineParser {
 public:
  // `owned`: the line's own memory when its owner gives it up; `text` is
  // then a view of it.
  LineParser(std::string_view text, std::string* owned) : text_(text), owned_(owned) {}

  std::optional<ScriptCall> Parse(std::string& error) {
    SkipSpace();
    if (!Consume('[')) return Fail(error, "a line must be a JSON array");
    ScriptCall call;
    SkipSpace();
    if (Peek() == ']') return Fail(error, "the array must start with the method name");
    bool first = true;
    while (true) {
      SkipSpace();
      std::optional<dispatch::InArg> value = ParseValue(error, !first);
      if (!value) return std::nullopt;
      if (first) {
        if (!std::holds_alternative<Bstr>(*value) || std::get<Bstr>(*value).IsNull()) {
          return Fail(error, "the first element must be the method name");
        }
        call.method = std::get<Bstr>(*value).ToUtf8();
        first = false;
      } else {
        if (took_line_now_) taken_index_ = call.args.size();
        took_line_now_ = false;
        call.args.push_back(std::move(*value));
      }
      SkipSpace();
      if (Consume(',')) continue;
      if (Consume(']')) break;
      return Fail(error, "expected ',' or ']'");
    }
    SkipSpace();
    if (pos_ != text_.size()) return Fail(error, "text after the array");
    if (taken_index_) {
      // The string decoded into the front of the line becomes the line.
      owned_->resize(taken_length_);
      call.args[*taken_index_] = dispatch::InArg(Bstr::FromValidUtf8(std::move(*owned_)));
    }
    return call;
  }

 private:
  std::optional<ScriptCall> Fail(std::string& error, std::string_view why) {
    error = std::string(why);
    return std::nullopt;
  }

  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool Consume(char c) {
    if (Peek() != c || pos_ >= text_.size()) return false;
    ++pos_;
    return true;
  }
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }

  std::optional<dispatch::InArg> ParseValue(std::string& error, bool may_take_line) {
    const char c = Peek();
    if (c == '"') return ParseString(error, may_take_line);
    if (c == '-' || (c >= '0' && c <= '9')) return ParseInteger(error);
    if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return dispatch::InArg(Bstr());
    }
    if (c == '[' || c == '{') {
      error = "arguments must be strings, null or integers";
    } else if (text_.substr(pos_, 4) == "true" || text_.substr(pos_, 5) == "false") {
      error = "arguments must be strings, null or integers";
    } else {
      error = "not JSON";
    }
    return std::nullopt;
  }

  std::optional<dispatch::InArg> ParseInteger(std::string& error) {
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == digits || (text_[digits] == '0' && pos_ - digits > 1)) {
      error = "not JSON";
      return std::nullopt;
    }
    const char next = Peek();
    if (next == '.' || next == 'e' || next == 'E') {
      error = "numbers must be integers";
      return std::nullopt;
    }
    long long value = 0;
    auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    if (ec != std::errc() || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
      error = "integer out of the 32-bit range";
      return std::nullopt;
    }
    return dispatch::InArg(static_cast<int32_t>(value));
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool ReadHex4(uint32_t& unit) {
    if (text_.size() - pos_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = HexValue(text_[pos_ + i]);
      if (v < 0) return false;
      unit = unit * 16 + static_cast<uint32_t>(v);
    }
    pos_ += 4;
    return true;
  }

  // Decodes a JSON string into UTF-8: plain runs and valid multi-byte
  // sequences are copied as they are, escapes decoded. Invalid UTF-8 is
  // refused: hosts must send valid JSON. An escaped surrogate pair is one
  // character; a string with an escaped unpaired surrogate (which only a
  // wide string can hold) is made wide, unit for unit.
  //
  // A large string of a line given up is decoded in place, into the front
  // of the line (the decoded form is never longer than what was read, so
  // nothing unread is overwritten), and later takes the line's memory over.
  // Other strings are decoded into a string of their own, grown by a small
  // step at a time right before it is written.
  std::optional<dispatch::InArg> ParseString(std::string& error, bool may_take_line) {
    ++pos_;  // opening quote
    const std::size_t close_hint = text_.find('"', pos_);
    const bool in_place = may_take_line && owned_ != nullptr && !line_taken_ &&
                          close_hint != std::string_view::npos && close_hint - pos_ >= kInPlaceFrom;
    std::string copy;
    char* out = in_place ? owned_->data() : nullptr;
    if (!in_place && close_hint != std::string_view::npos) {
      copy.reserve(close_hint - pos_);
      wide::AdviseHugePages(copy.data(), copy.capacity());
    }
    std::size_t w = 0;  // bytes written
    const auto room = [&](std::size_t bytes) -> std::size_t {
      if (in_place) return text_.size() - pos_;
      if (copy.size() - w < bytes) {
        copy.resize(w + std::max(bytes, kStep));
        out = copy.data();
      }
      return copy.size() - w;
    };
    bool lone_surrogate = false;
    while (true) {
      if (pos_ >= text_.size()) {
        error = "unterminated string";
        return std::nullopt;
      }
      // Plain characters: as many as the room holds in one call.
      const std::size_t take = std::min(text_.size() - pos_, room(kMinRun));
      const std::size_t run = bytes::MoveJsonPlain(text_.data() + pos_, take, out + w);
      pos_ += run;
      w += run;
      if (run == take) continue;
      room(4);
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"') {
        ++pos_;
        if (lone_surrogate) return dispatch::InArg(Bstr(WideFromEncoded(std::string_view(out, w))));
        if (in_place) {
          line_taken_ = took_line_now_ = true;
          taken_length_ = w;
          return dispatch::InArg(Bstr());  // replaced once the line is parsed
        }
        copy.resize(w);
        return dispatch::InArg(Bstr::FromValidUtf8(std::move(copy)));
      }
      if (b < 0x20) {
        error = "control character in string";
        return std::nullopt;
      }
      if (b == '\\') {
        ++pos_;
        if (pos_ >= text_.size()) continue;
        const char e = text_[pos_++];
        uint32_t code = 0;
        switch (e) {
          case '"': code = '"'; break;
          case '\\': code = '\\'; break;
          case '/': code = '/'; break;
          case 'b': code = '\b'; break;
          case 'f': code = '\f'; break;
          case 'n': code = '\n'; break;
          case 'r': code = '\r'; break;
          case 't': code = '\t'; break;
          case 'u': {
            if (!ReadHex4(code)) {
              error = "bad \\u escape";
              return std::nullopt;
            }
            if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
              const std::size_t at = pos_;
              pos_ += 2;
              uint32_t low = 0;
              if (ReadHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
              } else {
                pos_ = at;
              }
            }
            if (code >= 0xD800 && code <= 0xDFFF) lone_surrogate = true;
            break;
          }
          default: error = "bad escape"; return std::nullopt;
        }
        w += utf8::Encode(code, out + w);
        continue;
      }
      // Multi-byte UTF-8: checked, then copied as it is. Three-byte forms
      // whose second byte has the plain range (all of CJK) in a run first.
      while (pos_ + 2 < text_.size()) {
        const auto lead = static_cast<unsigned char>(text_[pos_]);
        if (lead < 0xE1 || lead > 0xEC || (text_[pos_ + 1] & 0xC0) != 0x80 ||
            (text_[pos_ + 2] & 0xC0) != 0x80) {
          break;
        }
        room(4);
        // Byte by byte from the front: safe when decoding in place.
        out[w] = text_[pos_];
        out[w + 1] = text_[pos_ + 1];
        out[w + 2] = text_[pos_ + 2];
        pos_ += 3;
        w += 3;
      }
      if (pos_ >= text_.size() || static_cast<unsigned char>(text_[pos_]) < 0x80) continue;
      room(4);
      const utf8::Decoded sequence =
          utf8::Decode(reinterpret_cast<const uint8_t*>(text_.data()) + pos_, text_.size() - pos_);
      if (!sequence.valid) {
        error = "invalid UTF-8";
        return std::nullopt;
      }
      // Byte by byte from the front: safe when decoding in place.
      for (std::size_t i = 0; i < sequence.length; ++i) out[w + i] = text_[pos_ + i];
      pos_ += sequence.length;
      w += sequence.length;
    }
  }

  // WideFromEncoded: UTF-16 of what utf8::Encode and the copied sequences wrote
  // (well formed by construction; surrogates become their own units).
  static std::u16string WideFromEncoded(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      const auto b = static_cast<unsigned char>(text[i]);
      const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      uint32_t code = length == 1   ? b
                      : length == 2 ? (b & 0x1F)
                      : length == 3 ? (b & 0x0F)
                                    : (b & 0x07);
      for (std::size_t k = 1; k < length; ++k)
        code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      i += length;
      if (code >= 0x10000) {
        code -= 0x10000;
        wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
      } else {
        wide.push_back(static_cast<char16_t>(code));
      }
    }
    return wide;
  }

  // Growth step of a decoded string and the least room for one plain run.
  static constexpr std::size_t kStep = 4096;
  static constexpr std::size_t kMinRun = 64;
  // Strings of a line given up at least this long are decoded in place.
  static constexpr std::size_t kInPlaceFrom = 64 * 1024;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string* owned_ = nullptr;
  bool line_taken_ = false;     // a string was decoded in place
  bool took_line_now_ = false;  // ... by the value just parsed
  std::optional<std::size_t> taken_index_;
  std::size_t taken_length_ = 0;
};

}  // namespace

std::optional<ScriptCall> ParseScriptLine(std::string_view line, std::string& error) {
  return LineParser(line, nullptr).Parse(error);
}

std::optional<ScriptCall> ParseScriptLineInPlace(std::string&& line, std::string& error) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LineParser(line, &line).Parse(error);
}

void JsonWriter::Raw(std::string_view text) {
  while (!text.empty()) {
    if (used_ == kBufferSize) Flush();
    const std::size_t take = std::min(text.size(), kBufferSize - used_);
    std::memcpy(buffer_ + used_, text.data(), take);
    used_ += take;
    text.remove_prefix(take);
  }
}

void JsonWriter::Flush() {
  // The buffer is emptied before the sink may throw, so the destructor's
  // flush after a failed one has nothing left to write.
  const std::size_t used = std::exchange(used_, 0);
  if (sink_) {
    sink_->append(buffer_, used);
    return;
  }
  if (reply_sink_) {
    reply_sink_->Append(std::string_view(buffer_, used));
    return;
  }
  used_ = used;
  if (used_ != 0) {
    std::fwrite(buffer_, 1, used_, out_);
    used_ = 0;
  }
  std::fflush(out_);
}

void JsonWriter::PutCodePoint(char32_t cp) {
  switch (cp) {
    case '"': Raw("\\\""); return;
    case '\\': Raw("\\\\"); return;
    case '\n': Raw("\\n"); return;
    case '\r': Raw("\\r"); return;
    case '\t': Raw("\\t"); return;
    case '\b': Raw("\\b"); return;
    case '\f': Raw("\\f"); return;
    default: break;
  }
  if (cp < 0x20) {
    Raw("\\u00");
    Put(HexDigit(cp >> 4));
    Put(HexDigit(cp));
  } else if (cp < 0x80) {
    Put(static_cast<char>(cp));
  } else {
    char bytes[4];
    const std::size_t length = utf8::Encode(cp, bytes);
    for (std::size_t k = 0; k < length; ++k) Put(bytes[k]);
  }
}

void JsonWriter::String(std::string_view text) {
  Put('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain characters go straight into the buffer, as many as it holds.
    if (kBufferSize - used_ < 64) Flush();
    const std::size_t take = std::min(text.size() - i, kBufferSize - used_);
    const std::size_t run = bytes::MoveJsonPlain(text.data() + i, take, buffer_ + used_);
    used_ += run;
    i += run;
    if (run == take) continue;
    const auto b = static_cast<unsigned char>(text[i]);
    // Line feeds end every line of a Base64 text: written here directly.
    if (b == '\n' && kBufferSize - used_ >= 2) {
      buffer_[used_++] = '\\';
      buffer_[used_++] = 'n';
      ++i;
      continue;
    }
    if (b < 0x80) {
      PutCodePoint(b);
      ++i;
      continue;
    }
    const utf8::Decoded sequence =
        utf8::Decode(reinterpret_cast<const uint8_t*>(text.data()) + i, text.size() - i);
    // An ill-formed byte becomes U+FFFD on its own; what follows it is read again.
    PutCodePoint(sequence.code_point);
    i += sequence.valid ? sequence.length : 1;
  }
  Put('"');
}

void JsonWriter::String(std::u16string_view utf16) {
  Put('"');
  std::size_t i = 0;
  while (i < utf16.size()) {
    // Plain characters go straight into the buffer, as many as it holds.
    if (kBufferSize - used_ < 64) Flush();
    const std::size_t take = std::min(utf16.size() - i, kBufferSize - used_);
    const std::size_t run = wide::NarrowJsonPlain(utf16.data() + i, take, buffer_ + used_);
    used_ += run;
    i += run;
    if (run == take) continue;
    const char16_t u = utf16[i];
    // Line feeds end every line of a Base64 text: written here directly.
    if (u == u'\n' && kBufferSize - used_ >= 2) {
      buffer_[used_++] = '\\';
      buffer_[used_++] = 'n';
      ++i;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      PutCodePoint(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      i += 2;
      continue;
    }
    PutCodePoint(u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : char32_t{u});
    ++i;
  }
  Put('"');
}

void JsonWriter::Number(long long value) { Raw(std::to_string(value)); }

void WriteReply(JsonWriter& writer, const dispatch::MethodInfo& method,
                const dispatch::CallResult& result) {
  writer.Raw("{\"method\":");
  writer.String(method.name);
  writer.Raw(",\"status\":");
  writer.Number(result.status);
  if (method.OutKind()) {
    writer.Raw(",\"out\":");
    if (const auto* text = std::get_if<Bstr>(&result.out)) {
      if (text->IsNull()) {
        writer.Raw("null");
      } else if (const std::string* utf8 = text->Utf8Form()) {
        writer.String(std::string_view(*utf8));
      } else {
        writer.String(text->View());
      }
    } else if (const auto* number = std::get_if<int32_t>(&result.out)) {
      writer.Number(*number);
    } else {
      writer.Raw("null");
    }
  }
  writer.Raw("}\n");
}

void WriteError(JsonWriter& writer, std::string_view message) {
  writer.Raw("{\"error\":");
  writer.String(message);
  writer.Raw("}\n");
}

}  // namespace tallowmark::host
