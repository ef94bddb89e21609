#include "host/run_command.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "control/control.h"
#include "control/wide_text.h"
#include "host/call_line.h"
#include "platform/settings.h"
#include "platform/ui_factory.h"

namespace tallowmark::host {
namespace {

// Script files with at least this much left get their next line reserved.
constexpr std::uintmax_t kReserveLineFrom = 1 << 20;

}  // namespace

int RunScript(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  std::optional<std::string> ui_mode;
  std::optional<std::filesystem::path> ui_log;
  std::optional<std::string> script;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "--ui" || arg == "--ui-log") && i + 1 < args.size()) {
      if (arg == "--ui") {
        ui_mode = args[++i];
      } else {
        ui_log = args[++i];
      }
    } else if (arg.starts_with("--") || script) {
      std::fprintf(err, "usage: tallowmark run [--ui ANSWERS|tty|none|gui] [--ui-log FILE] [SCRIPT]\n");
      return 1;
    } else {
      script = arg;
    }
  }

  // Without flags the environment chooses, as for every host; "gui" from
  // the environment falls back to the defaults where no desktop front end
  // is built in, since it is also what a desktop session may set for all.
  const bool mode_from_environment = !ui_mode.has_value();
  const platform::UiChoice choice = platform::ChooseUserInterface(std::move(ui_mode), ui_log);
  std::string ui_error;
  std::unique_ptr<platform::UserInterface> ui =
      platform::MakeUserInterface(choice.mode, choice.log, &ui_error);
  if (!ui && mode_from_environment && choice.mode == "gui") {
    ui = platform::MakeUserInterfaceOrDefaults(choice);
  }
  if (!ui) {
    std::fprintf(err, "tallowmark run: %s\n", ui_error.c_str());
    return 1;
  }

  std::ifstream file;
  std::istream* in = &std::cin;
  if (script && *script != "-") {
    file.open(*script, std::ios::binary);
    if (!file) {
      std::fprintf(err, "tallowmark run: cannot read %s\n", script->c_str());
      return 1;
    }
    in = &file;
  }

  Control control(*ui, platform::SettingsFile::DefaultPath());
  JsonWriter writer(out);
  bool rejected = false;
  // A script file's size bounds its next line: a large line (a whole
  // document) is read into memory reserved once, not grown by copying.
  std::error_code size_error;
  const std::uintmax_t file_size =
      in == &file ? std::filesystem::file_size(*script, size_error) : std::uintmax_t{0};
  // Once a reserved line turns out small, the lines are taken to be small.
  bool reserve_lines = in == &file && !size_error;
  std::string line;
  for (;;) {
    std::uintmax_t reserved = 0;
    if (reserve_lines) {
      const std::streamoff at = file.tellg();
      if (at >= 0 && file_size > static_cast<std::uintmax_t>(at) &&
          file_size - static_cast<std::uintmax_t>(at) >= kReserveLineFrom) {
        reserved = file_size - static_cast<std::uintmax_t>(at);
        line.reserve(static_cast<std::size_t>(reserved));
        wide::AdviseHugePages(line.data(), line.capacity());
      }
    }
    if (!std::getline(*in, line)) break;
    if (reserved != 0 && line.size() < reserved / 2) reserve_lines = false;
    if (IsSkippedLine(line)) continue;
    if (!RunLine(control, std::move(line), writer)) rejected = true;
    line = std::string();
    writer.Flush();
  }
  return rejected ? 2 : 0;
}

}  // namespace tallowmark::host
