// tallowmark: the command-line host of the signing control.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/bridge/native_host.h"
#include "host/commands/command_table.h"
#include "host/process_setup.h"

int main(int argc, char** argv) {
  const std::string& usage = tallowmark::host::UsageText();
  if (argc < 2) {
    std::fputs(usage.c_str(), stderr);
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
  const tallowmark::host::Command* found = tallowmark::host::FindCommand(command);
  if (found != nullptr && found->run != nullptr) return found->run(args, stdout, stderr);
  if (command == "--version" || command == "version") {
    std::printf("tallowmark %s\n", TALLOWMARK_VERSION);
    return 0;
  }
  if ((command == "help" || command == "--help" || command == "-h") && args.size() == 1) {
    const std::string help = tallowmark::host::CommandHelp(args[0]);
    if (!help.empty()) {
      std::fputs(help.c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "tallowmark help: no command '%s'\n", args[0].c_str());
    std::fputs(usage.c_str(), stderr);
    return 2;
  }
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(usage.c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "tallowmark: unknown command '%s'\n", argv[1]);
  std::fputs(usage.c_str(), stderr);
  return 2;
}
