// `tallowmark origins`: the web origins the browser bridge remembers, and
// forgetting them.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace tallowmark::host {

// RunOrigins: `origins` lists every remembered grant of the user's profile
// (one line each: origin, grant, when it was given and until when
// it counts, or that it no longer counts); `origins forget ORIGIN` removes
// the grants of one origin, `origins forget --all` every grant. Status 0 on
// success, 1 when there was nothing to forget or the file could not be
// written, 2 for a usage error.
int RunOrigins(std::span<const std::string> args, std::FILE* out, std::FILE* err);

// RunOriginsIn: the same for the profile in `profile`, with `now` judging
// which grants still count.
int RunOriginsIn(std::span<const std::string> args, const std::filesystem::path& profile,
                 std::chrono::system_clock::time_point now, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
