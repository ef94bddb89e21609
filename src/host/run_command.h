// `tallowmark run`: one control fed one call per script line.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace tallowmark::host {

// RunScript: `run [--ui ANSWERS|tty|none|gui] [--ui-log FILE] [SCRIPT]`.
// Exit status 0 when every line was a well-formed call, 2 when some line
// was rejected (the others still run; a line longer than kMaxScriptLine or
// one memory cannot hold is rejected without stopping the script), 1 when
// the command itself cannot start or the script cannot be read.
int RunScript(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
