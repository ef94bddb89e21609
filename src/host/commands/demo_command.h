// `tallowmark demo`: the whole story on a throwaway profile with a test PKI.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace tallowmark::host {

// RunDemo prints each step and its outcome; 0 when every step succeeded.
int RunDemo(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
