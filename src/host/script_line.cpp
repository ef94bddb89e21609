#include "host/script_line.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "text/byte_runs.h"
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
      std::optional<InArg> value = ParseValue(error, !first);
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
      call.args[*taken_index_] = InArg(Bstr::FromValidUtf8(std::move(*owned_)));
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

  std::optional<InArg> ParseValue(std::string& error, bool may_take_line) {
    const char c = Peek();
    if (c == '"') return ParseString(error, may_take_line);
    if (c == '-' || (c >= '0' && c <= '9')) return ParseInteger(error);
    if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return InArg(Bstr());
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

  std::optional<InArg> ParseInteger(std::string& error) {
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
    return InArg(static_cast<int32_t>(value));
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
  std::optional<InArg> ParseString(std::string& error, bool may_take_line) {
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
        if (lone_surrogate) return InArg(Bstr(WideFromEncoded(std::string_view(out, w))));
        if (in_place) {
          line_taken_ = took_line_now_ = true;
          taken_length_ = w;
          return InArg(Bstr());  // replaced once the line is parsed
        }
        copy.resize(w);
        return InArg(Bstr::FromValidUtf8(std::move(copy)));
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
        w += Encode(code, out + w);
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
      const auto b2 = static_cast<unsigned char>(text_[pos_]);
      char32_t cp = 0;
      int extra = 0;
      if ((b2 & 0xE0) == 0xC0) {
        cp = b2 & 0x1F;
        extra = 1;
      } else if ((b2 & 0xF0) == 0xE0) {
        cp = b2 & 0x0F;
        extra = 2;
      } else if ((b2 & 0xF8) == 0xF0) {
        cp = b2 & 0x07;
        extra = 3;
      } else {
        error = "invalid UTF-8";
        return std::nullopt;
      }
      if (text_.size() - pos_ <= static_cast<std::size_t>(extra)) {
        error = "invalid UTF-8";
        return std::nullopt;
      }
      for (int i = 1; i <= extra; ++i) {
        const auto cb = static_cast<unsigned char>(text_[pos_ + i]);
        if ((cb & 0xC0) != 0x80) {
          error = "invalid UTF-8";
          return std::nullopt;
        }
        cp = (cp << 6) | (cb & 0x3F);
      }
      static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
      if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        error = "invalid UTF-8";
        return std::nullopt;
      }
      // Byte by byte from the front: safe when decoding in place.
      for (int i = 0; i <= extra; ++i) out[w + i] = text_[pos_ + i];
      pos_ += static_cast<std::size_t>(extra) + 1;
      w += static_cast<std::size_t>(extra) + 1;
    }
  }

  // Encode writes `code` in UTF-8 form (a surrogate as its own three
  // bytes) and gives the length.
  static std::size_t Encode(uint32_t code, char* out) {
    if (code < 0x80) {
      out[0] = static_cast<char>(code);
      return 1;
    }
    if (code < 0x800) {
      out[0] = static_cast<char>(0xC0 | (code >> 6));
      out[1] = static_cast<char>(0x80 | (code & 0x3F));
      return 2;
    }
    if (code < 0x10000) {
      out[0] = static_cast<char>(0xE0 | (code >> 12));
      out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (code & 0x3F));
      return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
  }

  // WideFromEncoded: UTF-16 of what Encode and the copied sequences wrote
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
  if (sink_) {
    sink_->append(buffer_, used_);
    used_ = 0;
    return;
  }
  if (reply_sink_) {
    reply_sink_->Append(std::string_view(buffer_, used_));
    used_ = 0;
    return;
  }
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
    static constexpr char kHex[] = "0123456789abcdef";
    Raw("\\u00");
    Put(kHex[cp >> 4]);
    Put(kHex[cp & 15]);
  } else if (cp < 0x80) {
    Put(static_cast<char>(cp));
  } else if (cp < 0x800) {
    Put(static_cast<char>(0xC0 | (cp >> 6)));
    Put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    Put(static_cast<char>(0xE0 | (cp >> 12)));
    Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    Put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    Put(static_cast<char>(0xF0 | (cp >> 18)));
    Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    Put(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void JsonWriter::String(std::string_view utf8) {
  Put('"');
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Plain characters go straight into the buffer, as many as it holds.
    if (kBufferSize - used_ < 64) Flush();
    const std::size_t take = std::min(utf8.size() - i, kBufferSize - used_);
    const std::size_t run = bytes::MoveJsonPlain(utf8.data() + i, take, buffer_ + used_);
    used_ += run;
    i += run;
    if (run == take) continue;
    const auto b = static_cast<unsigned char>(utf8[i]);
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
    int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    char32_t cp = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool valid = extra > 0 && utf8.size() - i > static_cast<std::size_t>(extra);
    for (int k = 1; valid && k <= extra; ++k) {
      const auto cb = static_cast<unsigned char>(utf8[i + k]);
      if ((cb & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cb & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (valid && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      valid = false;
    if (!valid) {
      PutCodePoint(0xFFFD);
      ++i;
      continue;
    }
    PutCodePoint(cp);
    i += static_cast<std::size_t>(extra) + 1;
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

void WriteReply(JsonWriter& writer, const MethodInfo& method, const CallResult& result) {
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
