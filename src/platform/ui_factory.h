// MakeUserInterface: the user interface a host asks for by name.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui.h"

namespace tallowmark::platform {

// `mode` is "none" (every box and dialog takes its default answer), "tty"
// (asks on the terminal) or the path of an answers file (JSON Lines, see
// scripted_ui.h). `log`, when given, is appended one JSON line per box or
// dialog. nullptr when the answers file cannot be read or parsed or the log
// cannot be appended to; `error`, when given, then says why.
[[nodiscard]] std::unique_ptr<UserInterface> MakeUserInterface(
    std::string_view mode, const std::optional<std::filesystem::path>& log,
    std::string* error = nullptr);

}  // namespace tallowmark::platform
