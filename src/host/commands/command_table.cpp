/*
 * Holds the program's commands in one constant array of name, usage text and handler, and derives
 * everything else from it. FindCommand searches it linearly, UsageText joins the usage of every
 * entry once into a static string, and CommandHelp picks the matching usage lines out of it. Two
 * small adapters fit handlers whose signatures differ into CommandHandler.
 */
#include "host/commands/command_table.h"

#include <array>
#include <vector>

#include "host/bridge/native_host.h"
#include "host/bridge/page_history.h"
#include "host/commands/browser_setup.h"
#include "host/commands/demo_command.h"
#include "host/commands/demo_pki_command.h"
#include "host/commands/doctor_command.h"
#include "host/commands/inspect_command.h"
#include "host/commands/methods_command.h"
#include "host/commands/origins_command.h"
#include "host/commands/store_commands.h"
#include "host/commands/ui_preview_command.h"
#include "host/run_command.h"

namespace tallowmark::host {
namespace {

// Adapter to the common handler signature; the native host writes only to `err`, so `out` is
// dropped.
int RunNativeHostCommand(std::span<const std::string> args, std::FILE* /*out*/, std::FILE* err) {
  return RunNativeHost(args, err);
}

// Passes RunMethods a vector copy of the argument span.
int RunMethodsCommand(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  const std::vector<std::string> copy(args.begin(), args.end());
  return RunMethods(copy, out, err);
}

// The array order is the order of the usage text and of Commands(). "help" has no handler, so the
// caller must check `run` for null before calling.
constexpr std::array kCommands = {
    Command{"run",
            "  run [--ui ANSWERS|tty|none|gui] [--ui-log FILE] [SCRIPT]\n"
            "      create one control and feed it one call per line (JSON arrays)\n",
            RunScript},
    Command{"store",
            "  store import STORE FILE [--password-file F]\n"
            "  store list [STORE] [--json]\n"
            "  store remove STORE THUMBPRINT\n"
            "  store export STORE THUMBPRINT [--out FILE [--force]]\n",
            RunStoreCommand},
    Command{"demo-pki", "  demo-pki      create a test PKI in $TALLOWMARK_HOME\n", RunDemoPki},
    Command{"inspect",
            "  inspect [FILE|-] [--content FILE]   check a signed blob with the control's own "
            "library\n",
            RunInspect},
    Command{"demo", "  demo          sign, verify and take apart a form on a throwaway test PKI\n",
            RunDemo},
    Command{"native-host",
            "  native-host   the browser bridge's native messaging host (browsers start it)\n",
            RunNativeHostCommand},
    Command{"browser-setup",
            "  browser-setup [--browser chromium|chrome|firefox|all] [--profile DIR] [--remove]\n"
            "      register the native host with the user's browsers\n",
            RunBrowserSetup},
    Command{"origins",
            "  origins       list the web origins the browser bridge remembers\n"
            "  origins forget ORIGIN|--all   forget one origin's grants, or all of them\n",
            RunOrigins},
    Command{"doctor",
            "  doctor [--json]    check the installation and the profile, and say how to mend it\n",
            RunDoctor},
    Command{"help",
            "  help [COMMAND]     this text, or the lines of one command; --version: the version\n",
            nullptr},
    Command{"ui-preview",
            "  ui-preview --out DIR   draw every box and dialog to PNG files in DIR\n",
            RunUiPreview},
    Command{"history", "  history [--json]   what web pages did with your keys and certificates\n",
            RunHistory},
    Command{
        "methods",
        "  methods [--json|--man]   the control's 60 methods: arguments, what they show, codes\n",
        RunMethodsCommand},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Built on the first call as a function-local static and reused afterwards.
const std::string& UsageText() {
  static const std::string text = [] {
    std::string all = "usage: tallowmark COMMAND ...\n";
    for (const Command& command : kCommands) all += command.usage;
    return all;
  }();
  return text;
}

std::string CommandHelp(std::string_view words) {
  std::string found;
  for (const Command& command : kCommands) {
    bool inside = false;
    for (std::string_view rest = command.usage; !rest.empty();) {
      // Every usage line must end with a line feed, and the slice keeps it. `rest` then drops
      // exactly that line.
      const std::string_view line = rest.substr(0, rest.find('\n') + 1);  // every line ends so
      rest.remove_prefix(line.size());
      // A six-space line is an explanation and keeps the `inside` verdict of the line above it.
      // Any other line drops its two-space indent and is tested again.
      if (!line.starts_with("      ")) {
        const std::string_view head = line.substr(2);
        // The next character must end the word, so "demo" matches "demo          sign..." (a space
        // follows) but not "demo-pki" (a dash follows). The size check keeps head[words.size()] in
        // range.
        inside = head.size() > words.size() && head.starts_with(words) &&
                 (head[words.size()] == ' ' || head[words.size()] == '\n');
      }
      if (inside) found += line;
    }
  }
  if (found.empty()) return found;
  // The header is added only when some line matched, so an empty result means an unknown command.
  return "usage: tallowmark ...\n" + found;
}

}  // namespace tallowmark::host
