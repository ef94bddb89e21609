// Where the control's optional modules (the desktop front end, the Secret
// Service) are looked for.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tallowmark::ui {

// ModuleCandidates: the paths a module file named `file` is looked for at,
// in order: the folder of the program or shared library that holds this
// code (the `tallowmark` command, or libtallowmark.so.1 in whatever program
// loaded it), the "tallowmark" folder inside it, then the installed module
// folder (<libdir>/tallowmark). The paths need not exist. The program's
// folder comes from /proc/self/exe, never from the name it was started
// under, which its caller chooses.
std::vector<std::filesystem::path> ModuleCandidates(std::string_view file);

}  // namespace tallowmark::ui
