// `tallowmark store ...`: the user's certificate stores from the command line.
//
//   store import STORE FILE [--password-file F]
//   store list [STORE] [--json]
//   store remove STORE THUMBPRINT
//   store export STORE THUMBPRINT [--out FILE]
//
// They work on the profile named by TALLOWMARK_HOME, through the platform's
// store and key set functions. Private keys and passwords are never printed.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace tallowmark::host {

// RunStoreCommand: `args` are the words after "store". Exit status 0 on
// success, 1 when the operation failed (the reason on `err`), 2 for a usage
// error. Nothing is changed when the input cannot be read as a whole.
int RunStoreCommand(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
