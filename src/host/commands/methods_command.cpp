/*
 * Picks one rendering of the method reference from the sole argument and writes it whole to out;
 * any other argument list gets the usage line and status 2.
 */
#include "host/commands/methods_command.h"

#include "dispatch/method_reference.h"

namespace tallowmark::host {

int RunMethods(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string text;
  if (args.empty()) {
    text = dispatch::MethodReferenceText();
  } else if (args.size() == 1 && args[0] == "--json") {
    // Only the JSON form gets a newline appended here.
    text = dispatch::MethodReferenceJson() + "\n";
  } else if (args.size() == 1 && args[0] == "--man") {
    text = dispatch::MethodReferenceManual();
  } else {
    std::fputs("usage: tallowmark methods [--json | --man]\n", err);
    return 2;
  }
  std::fwrite(text.data(), 1, text.size(), out);
  return 0;
}

}  // namespace tallowmark::host
