// The user's own folders, as the desktop names them.
#pragma once

#include <filesystem>

namespace tallowmark::platform {

// DownloadFolder: the user's download folder as `xdg-user-dir DOWNLOAD`
// prints it (run directly, without a shell, with nothing from any caller
// in its arguments); the home folder when that program is missing, fails
// or names no existing folder; empty when there is no home folder either.
std::filesystem::path DownloadFolder();

}  // namespace tallowmark::platform
