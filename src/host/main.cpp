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
    "  inspect [FILE|-]   check a signed blob with the control's own library\n"
    "  demo          sign, verify and take apart a form on a throwaway test PKI\n"
    "  native-host   the browser bridge's native messaging host (browsers start it)\n"
    "  browser-setup [--browser chromium|chrome|firefox|all] [--profile DIR]\n"
    "      register the native host with the user's browsers\n"
    "  doctor [--json]    check the installation and the profile, and say how to mend it\n"

    "  ui-preview --out DIR   draw every box and dialog to PNG files in DIR\n"
    "  history [--json]   what web pages did with your keys and certificates\n"
    "  methods [--json|--man]   the control's 60 methods: arguments, what they show, codes\n";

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
  if (command == "methods") return tallowmark::host::RunMethods(args, stdout, stderr);
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  std::fprintf(stderr, "tallowmark: unknown command '%s'\n", argv[1]);
  std::fputs(kUsage.data(), stderr);
  return 2;
}
