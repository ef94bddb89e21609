/*
 * Runs `tallowmark run`. The flags choose a user interface, and the script is opened from its
 * path, or standard input is used when there is no path or it is "-". ScriptReader reads the
 * script one line at a time. Each line that IsSkippedLine does not drop goes to RunLine, and one
 * Control serves the whole script. Replies and line errors go through one JsonWriter on `out`, and
 * failures to start or read go to `err`.
 */
#include "host/run_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "control/control.h"
#include "host/call_line.h"
#include "host/script_reader.h"
#include "platform/settings.h"
#include "platform/ui_factory.h"
#include "text/wide_text.h"

namespace tallowmark::host {
int RunScript(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  std::optional<std::string> ui_mode;
  std::optional<std::filesystem::path> ui_log;
  std::optional<std::string> script;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A flag given last with no value fails this test; because it starts with "--", it is then
    // rejected below as a usage error.
    if ((arg == "--ui" || arg == "--ui-log") && i + 1 < args.size()) {
      if (arg == "--ui") {
        ui_mode = args[++i];
      } else {
        ui_log = args[++i];
      }
    } else if (arg.starts_with("--") || script) {
      std::fprintf(err,
                   "usage: tallowmark run [--ui ANSWERS|tty|none|gui] [--ui-log FILE] [SCRIPT]\n");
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
  std::unique_ptr<ui::UserInterface> ui =
      platform::MakeUserInterface(choice.mode, choice.log, &ui_error);
  // Only a "gui" chosen by the environment falls back to the defaults; an explicit `--ui gui` that
  // cannot be built is reported as an error.
  if (!ui && mode_from_environment && choice.mode == "gui") {
    ui = platform::MakeUserInterfaceOrDefaults(choice);
  }
  if (!ui) {
    std::fprintf(err, "tallowmark run: %s\n", ui_error.c_str());
    return 1;
  }

  int fd = STDIN_FILENO;
  if (script && *script != "-") {
    fd = ::open(script->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(err, "tallowmark run: cannot read %s\n", script->c_str());
      return 1;
    }
  }
  struct FdCloser {
    int fd;
    // Standard input is never closed; an opened script is closed on every return, including the
    // one after a read error.
    ~FdCloser() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closer{fd};

  Control control(*ui, platform::SettingsFile::DefaultPath());
  JsonWriter writer(out);
  bool rejected = false;
  ScriptReader reader(fd);
  std::string line;
  for (;;) {
    const ScriptReader::Result read = reader.Next(line);
    if (read == ScriptReader::Result::kEnd) break;
    if (read == ScriptReader::Result::kReadError) {
      // errno is saved first, since Flush and fprintf may change it.
      const int error = errno;
      writer.Flush();
      std::fprintf(err, "tallowmark run: cannot read the script: %s\n", std::strerror(error));
      return 1;
    }
    if (read == ScriptReader::Result::kTooLong) {
      WriteError(writer, "line too long: a call line holds at most " +
                             std::to_string(kMaxScriptLine) + " bytes");
      rejected = true;
    } else if (read == ScriptReader::Result::kOutOfMemory) {
      WriteError(writer, "out of memory");
      rejected = true;
    } else if (!IsSkippedLine(line)) {
      if (!RunLine(control, std::move(line), writer)) rejected = true;
      // The moved-from line is reset to a valid empty string before the reader fills it again.
      line = std::string();
    }
    // Each line's reply is flushed before the next line is read, so a caller feeding the script
    // through a pipe can wait for it.
    writer.Flush();
  }
  return rejected ? 2 : 0;
}

}  // namespace tallowmark::host
