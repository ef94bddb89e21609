// MakeUserInterface: the user interface a host asks for by name.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/ui.h"

namespace tallowmark::platform {

// `mode` is "none" (every box and dialog takes its default answer), "tty"
// (asks on the terminal), "gui" (real windows on the desktop, see
// gui_module.h) or the path of an answers file (JSON Lines, see
// scripted_ui.h). `log`, when given, is appended one JSON line per box or
// dialog. nullptr when the answers file cannot be read or parsed or the log
// cannot be appended to, or the desktop cannot be reached; `error`, when given, then says why.
[[nodiscard]] std::unique_ptr<ui::UserInterface> MakeUserInterface(
    std::string_view mode, const std::optional<std::filesystem::path>& log,
    std::string* error = nullptr);

// UiChoice: the interface and transcript a host asks for.
struct UiChoice {
  std::string mode = "none";
  std::optional<std::filesystem::path> log;
};

// ChooseUserInterface: the host's own flags where given, else the
// environment's TALLOWMARK_UI and TALLOWMARK_UI_LOG (an empty value counts
// as unset), else "none" without a log.
UiChoice ChooseUserInterface(std::optional<std::string> mode_flag,
                             std::optional<std::filesystem::path> log_flag);

// MakeUserInterfaceOrDefaults: MakeUserInterface for hosts that have no way
// to report an error (the embedding library). A mode that cannot be honoured
// ("gui" where no desktop front end is built in, an answers file that cannot
// be read or parsed) gives the defaults throughout, still writing the log
// when it can be appended to, else without a log. Never nullptr; throws
// only std::bad_alloc.
[[nodiscard]] std::unique_ptr<ui::UserInterface> MakeUserInterfaceOrDefaults(
    const UiChoice& choice);

}  // namespace tallowmark::platform
