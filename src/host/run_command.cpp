#include "host/run_command.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "control/control.h"
#include "control/dispatch.h"
#include "host/script_line.h"
#include "platform/settings.h"
#include "platform/ui_factory.h"

namespace tallowmark::host {

int RunScript(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  std::string ui_mode = "none";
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
      std::fprintf(err, "usage: tallowmark run [--ui ANSWERS|tty|none] [--ui-log FILE] [SCRIPT]\n");
      return 1;
    } else {
      script = arg;
    }
  }

  std::string ui_error;
  std::unique_ptr<platform::UserInterface> ui = platform::MakeUserInterface(ui_mode, ui_log, &ui_error);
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
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;

    std::string error;
    std::optional<ScriptCall> call = ParseScriptLine(line, error);
    // The line may be large (a whole document); its parsed form is all we keep.
    std::string().swap(line);
    const MethodInfo* method = nullptr;
    if (call) {
      method = FindMethod(call->method);
      if (!method) error = "unknown method: " + call->method;
    }
    std::optional<CallResult> result;
    if (method) {
      result = Invoke(control, *method, call->args);
      if (!result) {
        error = "wrong arguments for " + call->method + ": expected " +
                std::to_string(method->InCount()) + " (strings, null or integers in order)";
      }
    }
    if (!result) {
      rejected = true;
      WriteError(writer, error);
    } else {
      call.reset();
      WriteReply(writer, *method, *result);
    }
    writer.Flush();
  }
  return rejected ? 2 : 0;
}

}  // namespace tallowmark::host
