// tallowmark: the command-line host of the signing control.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/browser_setup.h"
#include "host/demo_command.h"
#include "host/demo_pki_command.h"
#include "host/doctor_command.h"
#include "host/inspect_command.h"
#include "host/methods_command.h"
#include "host/native_host.h"
#include "host/origins_command.h"
#include "host/page_history.h"
#include "host/process_setup.h"
#include "host/run_command.h"
#include "host/store_commands.h"
#include "host/ui_preview_command.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tallowmark COMMAND ...\n"
    "  run [--ui ANSWERS|tty|none|gui] [--ui-log FILE] [SCRIPT]\n"
    "      create one control and feed it one call per line (JSON arrays)\n"
    "  store import STORE FILE [--password-file F]\n"
    "  store list [STORE] [--json]\n"
    "  store remove STORE THUMBPRINT\n"
    "  store export STORE THUMBPRINT [--out FILE [--force]]\n"
    "  demo-pki      create a test PKI in $TALLOWMARK_HOME\n"
    "  inspect [FILE|-] [--content FILE]   check a signed blob with the control's own library\n"
    "  demo          sign, verify and take apart a form on a throwaway test PKI\n"
    "  native-host   the browser bridge's native messaging host (browsers start it)\n"
    "  browser-setup [--browser chromium|chrome|firefox|all] [--profile DIR] [--remove]\n"
    "      register the native host with the user's browsers\n"
    "  origins       list the web origins the browser bridge remembers\n"
    "  origins forget ORIGIN|--all   forget one origin's grants, or all of them\n"
    "  doctor [--json]    check the installation and the profile, and say how to mend it\n"
    "  help [COMMAND]     this text, or the lines of one command; --version: the version\n"

    "  ui-preview --out DIR   draw every box and dialog to PNG files in DIR\n"
    "  history [--json]   what web pages did with your keys and certificates\n"
    "  methods [--json|--man]   the control's 60 methods: arguments, what they show, codes\n";

// PrintHelp: the usage lines of `command` (each line of kUsage that starts
// with it, and the more indented lines under those); false when none does.
bool PrintHelp(std::string_view command, std::FILE* out) {
  std::string found;
  bool inside = false;
  for (std::string_view rest = kUsage; !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n') + 1);  // every line ends so
    rest.remove_prefix(line.size());
    if (!line.starts_with("      ")) {
      const std::string_view words = line.substr(line.starts_with("  ") ? 2 : line.size());
      inside = words.size() > command.size() && words.starts_with(command) &&
               (words[command.size()] == ' ' || words[command.size()] == '\n');
    }
    if (inside) found += line;
  }
  if (found.empty()) return false;
  std::fprintf(out, "usage: tallowmark ...\n%s", found.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  tallowmark::host::PrepareHostProcess();
  // A browser starts its native host with the extension's origin (or a
  // manifest path and an id) as the only arguments, and a host manifest
  // cannot add a command word: such a start runs the native host.
  const std::vector<std::string> all_args(argv + 1, argv + argc);
  if (tallowmark::host::StartedByBrowser(all_args)) {
    return tallowmark::host::RunNativeHost(all_args, stderr);
  }
  const std::string_view command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "run") return tallowmark::host::RunScript(args, stdout, stderr);
  if (command == "store") return tallowmark::host::RunStoreCommand(args, stdout, stderr);
  if (command == "demo") return tallowmark::host::RunDemo(args, stdout, stderr);
  if (command == "inspect") return tallowmark::host::RunInspect(args, stdout, stderr);
  if (command == "doctor") return tallowmark::host::RunDoctor(args, stdout, stderr);
  if (command == "ui-preview") return tallowmark::host::RunUiPreview(args, stdout, stderr);
  if (command == "demo-pki") return tallowmark::host::RunDemoPki(args, stdout, stderr);
  if (command == "native-host") return tallowmark::host::RunNativeHost(args, stderr);
  if (command == "browser-setup") return tallowmark::host::RunBrowserSetup(args, stdout, stderr);
  if (command == "history") return tallowmark::host::RunHistory(args, stdout, stderr);
  if (command == "origins") return tallowmark::host::RunOrigins(args, stdout, stderr);
  if (command == "methods") return tallowmark::host::RunMethods(args, stdout, stderr);
  if (command == "--version" || command == "version") {
    std::printf("tallowmark %s\n", TALLOWMARK_VERSION);
    return 0;
  }
  if ((command == "help" || command == "--help" || command == "-h") && args.size() == 1) {
    if (PrintHelp(args[0], stdout)) return 0;
    std::fprintf(stderr, "tallowmark help: no command '%s'\n", args[0].c_str());
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  std::fprintf(stderr, "tallowmark: unknown command '%s'\n", argv[1]);
  std::fputs(kUsage.data(), stderr);
  return 2;
}
