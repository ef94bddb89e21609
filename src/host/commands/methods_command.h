// `tallowmark methods [--json | --man]`: the control's methods, what each
// takes and gives, what it can show the user, what a web page's call does,
// and the code it fails with.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tallowmark::host {

// RunMethods prints the reference on out: an aligned text, the JSON array
// (--json, one line) or the manual page tallowmark-methods(7) in roff
// (--man). Status 0, or 2 with a usage line on err for other arguments.
int RunMethods(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
