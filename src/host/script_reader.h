// Reading a script one line at a time with a bound on the line's length, so
// that no line, however long, is ever held whole beyond what a call can be.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "text/text_buffers.h"

namespace tallowmark::host {

// kMaxScriptLine: the longest line `run` takes. A call carries at most one
// large text (a document to sign, or a message the control made); the
// control takes texts of up to kMaxTextBytes code page 936 bytes, which are
// at most as many UTF-16 units, and JSON may write each unit as "\uXXXX",
// six bytes. The messages the control makes are Base64 (ASCII, one byte a
// character as JSON is normally written) and stay far below this too.
// 64 KiB more hold the method name, the short arguments and the brackets.
inline constexpr std::size_t kMaxScriptLine =
    6 * static_cast<std::size_t>(kMaxTextBytes) + 64 * 1024;

// ScriptReader reads lines (without their line feed) from a file descriptor
// it does not own.
class ScriptReader {
 public:
  enum class Result {
    kLine,         // `line` holds the next line
    kTooLong,      // the line was longer than the limit; it was skipped up to its line feed
    kOutOfMemory,  // the line could not be held; it was skipped up to its line feed
    kEnd,          // the input ended (a last line without line feed was handed out before)
    kReadError,    // reading failed; errno tells why
  };

  explicit ScriptReader(int fd, std::size_t max_line = kMaxScriptLine);
  ScriptReader(const ScriptReader&) = delete;
  ScriptReader& operator=(const ScriptReader&) = delete;

  // Next reads the next line into `line` (replacing what it held).
  Result Next(std::string& line);

 private:
  bool Fill();  // false at the end of the input or on a read error
  // BytesLeftInFile: for a regular file, what is still to be read plus
  // `buffered` bytes already read; 0 for anything else.
  std::size_t BytesLeftInFile(std::size_t buffered) const;

  int fd_;
  std::size_t max_line_;
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;  // first unread byte of buffer_
  std::size_t end_ = 0;    // end of what buffer_ holds
  bool ended_ = false;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace tallowmark::host
