// The one call path of every host: a script line in (a UTF-8 JSON array,
// the method name and its in-arguments), one reply line out. `tallowmark
// run`, the embedding library and the browser bridge all go through it, so
// they cannot drift apart.
#pragma once

#include <string>
#include <string_view>

#include "control/control.h"
#include "host/script_line.h"

namespace tallowmark::host {

// IsSkippedLine: empty lines, lines of blanks and lines whose first
// non-blank character is '#' carry no call.
bool IsSkippedLine(std::string_view line);

// RunLine parses `line`, calls the method on `control` and writes the reply
// line, line feed included, to `writer`: {"method":...,"status":...} or
// {"error":...} when the line is rejected (then nothing is called). A
// trailing carriage return is ignored. Returns false for a rejected line.
bool RunLine(Control& control, std::string_view line, JsonWriter& writer) noexcept;
// The same for a line the caller gives up: it is released as soon as it is
// parsed, so a large text argument is not held twice during the call.
bool RunLine(Control& control, std::string&& line, JsonWriter& writer) noexcept;

// LineReply: a reply line without its line feed.
struct LineReply {
  std::string text;
  bool rejected = false;
};

// CallLine is RunLine into a string.
LineReply CallLine(Control& control, std::string_view line) noexcept;

}  // namespace tallowmark::host
