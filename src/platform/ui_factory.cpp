/*
 * Builds the user interface a host names. A mode that is none of "none", "tty" or "gui" is the
 * path of an answers file; it is read and parsed first, then the optional transcript log is
 * opened, and only then is the interface made. "gui" wraps the loaded desktop interface in a
 * RecordingUi so the transcript is still written. "none" and answers files both give a ScriptedUi,
 * with an empty answer list for "none". ChooseUserInterface picks the mode and log from flags or
 * the environment. MakeUserInterfaceOrDefaults steps back through weaker choices until one
 * succeeds.
 */
#include "platform/ui_factory.h"

#include <cstdlib>
#include <string>

#include "platform/files_io.h"

#include "ui/gui_module.h"
#include "ui/recording_ui.h"
#include "ui/scripted_ui.h"
#include "ui/terminal_ui.h"

namespace tallowmark::platform {
namespace {

// An answers file is a few lines per call of a script; this is far beyond.
constexpr std::uintmax_t kMaxAnswersFileBytes = 16 << 20;

// Stores the reason only when the caller asked for it, and always returns nullptr so callers can
// return it directly.
std::unique_ptr<ui::UserInterface> Fail(std::string* error, std::string why) {
  if (error != nullptr) *error = std::move(why);
  return nullptr;
}

}  // namespace

std::unique_ptr<ui::UserInterface> MakeUserInterface(
    std::string_view mode, const std::optional<std::filesystem::path>& log, std::string* error) {
  std::string why;
  std::optional<std::vector<ui::ScriptedAnswer>> answers;
  if (mode != "none" && mode != "tty" && mode != "gui") {
    // The answers are read before the log is touched, so a bad answers file
    // leaves no trace.
    const std::filesystem::path path(mode);
    ReadOptions options;
    options.max_bytes = kMaxAnswersFileBytes;
    options.non_blocking = true;  // a named pipe is refused, not waited on
    // The whole file is read under the 16 MiB limit. Any status other than kOk, such as a refused
    // pipe or an oversized file, fails before parsing.
    const ReadResult read = ReadFileWhole(path, options);
    if (read.status != ReadStatus::kOk) {
      return Fail(error, "cannot read the answers file " + path.string());
    }
    const std::string content(read.bytes.begin(), read.bytes.end());
    answers = ui::ParseScriptedAnswers(content, why);
    if (!answers) return Fail(error, path.string() + ": " + why);
  }

  // A missing log gives a transcript that records nothing. Failing to open a given log fails the
  // whole call, for every mode.
  std::optional<ui::UiTranscript> transcript = ui::UiTranscript::Open(log, why);
  if (!transcript) return Fail(error, why);
  if (mode == "gui") {
    std::unique_ptr<ui::UserInterface> desktop = ui::LoadGuiUserInterface(why);
    if (!desktop) return Fail(error, why);
    return std::make_unique<ui::RecordingUi>(std::move(desktop), std::move(*transcript));
  }
  if (mode == "tty") return std::make_unique<ui::TerminalUi>(std::move(*transcript));
  if (!answers) answers.emplace();  // "none": the defaults throughout
  return std::make_unique<ui::ScriptedUi>(std::move(*answers), std::move(*transcript));
}

// Each setting is chosen on its own. For example, a --ui flag with TALLOWMARK_UI_LOG set takes the
// mode from the flag and the log from the environment.
UiChoice ChooseUserInterface(std::optional<std::string> mode_flag,
                             std::optional<std::filesystem::path> log_flag) {
  UiChoice choice;
  if (mode_flag) {
    choice.mode = std::move(*mode_flag);
  } else if (const char* mode = std::getenv("TALLOWMARK_UI"); mode != nullptr && *mode != '\0') {
    choice.mode = mode;
  }
  if (log_flag) {
    choice.log = std::move(*log_flag);
  } else if (const char* log = std::getenv("TALLOWMARK_UI_LOG"); log != nullptr && *log != '\0') {
    choice.log = std::filesystem::path(log);
  }
  return choice;
}

// First tries the requested mode. Next it tries "none" with the same log, which fails only when
// the log cannot be opened. Last comes a ScriptedUi without answers and with a default-constructed
// transcript.
std::unique_ptr<ui::UserInterface> MakeUserInterfaceOrDefaults(const UiChoice& choice) {
  if (std::unique_ptr<ui::UserInterface> ui = MakeUserInterface(choice.mode, choice.log)) return ui;
  if (std::unique_ptr<ui::UserInterface> ui = MakeUserInterface("none", choice.log)) return ui;
  return std::make_unique<ui::ScriptedUi>(std::vector<ui::ScriptedAnswer>(), ui::UiTranscript());
}

}  // namespace tallowmark::platform
