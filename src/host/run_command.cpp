#include "host/run_command.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "control/control.h"
#include "host/call_line.h"
#include "platform/settings.h"
#include "platform/ui_factory.h"

namespace tallowmark::host {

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
  std::string line;
  while (std::getline(*in, line)) {
    if (IsSkippedLine(line)) continue;
    if (!RunLine(control, std::move(line), writer)) rejected = true;
    line = std::string();
    writer.Flush();
  }
  return rejected ? 2 : 0;
}

}  // namespace tallowmark::host
