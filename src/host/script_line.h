// Script lines of `tallowmark run`: one JSON array per line, the method name
// followed by its in-arguments; one JSON object per call in reply.
//
// The parser is our own and deliberately small: a line may hold only
// strings, null and integers inside one array. Strings are kept in UTF-8
// (Bstr::FromValidUtf8), so a large text argument is held once, not three times.
#pragma once

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dispatch/dispatch.h"

namespace tallowmark::host {

struct ScriptCall {
  std::string method;
  std::vector<dispatch::InArg> args;
};

// ParseScriptLine parses one line. On failure it returns nullopt and puts
// the reason into `error`.
std::optional<ScriptCall> ParseScriptLine(std::string_view line, std::string& error);
// ParseScriptLineInPlace parses a line its owner gives up (a final carriage
// return is dropped): its first large string argument is decoded within
// the line's own memory and takes that memory over, so a whole document is
// held once. The line is left unspecified.
std::optional<ScriptCall> ParseScriptLineInPlace(std::string&& line, std::string& error);

// ReplySink: where a JsonWriter that writes no stream puts its text.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Append may throw std::bad_alloc.
  virtual void Append(std::string_view text) = 0;
};

// Buffered JSON writer for the reply lines.
class JsonWriter {
 public:
  explicit JsonWriter(std::FILE* out) : out_(out) {}
  // A writer into a string: Flush appends what is buffered to `*sink`.
  explicit JsonWriter(std::string* sink) : out_(nullptr), sink_(sink) {}
  explicit JsonWriter(ReplySink* sink) : out_(nullptr), reply_sink_(sink) {}
  ~JsonWriter() { Flush(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void Raw(std::string_view text);
  // String writes a quoted JSON string from UTF-8 or UTF-16 text.
  // Unpaired surrogates and invalid UTF-8 become U+FFFD.
  void String(std::string_view utf8);
  void String(std::u16string_view utf16);
  void Number(long long value);
  void Flush();

 private:
  void Put(char c) {
    if (used_ == kBufferSize) Flush();
    buffer_[used_++] = c;
  }
  void PutCodePoint(char32_t cp);

  // Replies are written in pieces of this size; a large reply (a whole
  // signed document in Base64) never exists in full as UTF-8.
  static constexpr std::size_t kBufferSize = 1 << 16;
  std::FILE* out_;
  std::string* sink_ = nullptr;
  ReplySink* reply_sink_ = nullptr;
  std::size_t used_ = 0;
  char buffer_[kBufferSize];
};

// WriteReply writes {"method":...,"status":...[,"out":...]} and a line feed.
void WriteReply(JsonWriter& writer, const dispatch::MethodInfo& method,
                const dispatch::CallResult& result);
// WriteError writes {"error":"..."} and a line feed.
void WriteError(JsonWriter& writer, std::string_view message);

}  // namespace tallowmark::host
