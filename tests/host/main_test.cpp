// The `tallowmark` program's own words: its version and the help of one
// command, run as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Runs the tallowmark binary through the shell and checks what a user would see from the version
// and help commands. Tallowmark gathers standard output and standard error into one Ran. For each
// case the test requires one text to appear and a text that belongs elsewhere to be absent.
struct Ran {
  int status = -1;
  std::string output;  // standard output and standard error
};

Ran Tallowmark(const std::string& args) {
  Ran ran;
  // TALLOWMARK_BINARY has to be a string literal, because it is joined to " " at compile time. The
  // arguments reach the shell unquoted, so "help store" becomes two words.
  std::FILE* pipe = ::popen((TALLOWMARK_BINARY " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ran;
  char chunk[512];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) ran.output.append(chunk, n);
  const int status = ::pclose(pipe);
  // A child ended by a signal leaves status at -1, the same value a failed popen leaves, so no
  // case expecting 0 or 2 can pass.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST(MainTest, VersionAndHelpOfOneCommand) {
  struct Case {
    const char* args;
    int status;
    std::string says;
    const char* never;  // a line of another command
  };
  // Each never text is a line from another command's help, so "help store" must print only store
  // lines and "help nosuch" must exit 2 without the full usage.
  const Case cases[] = {
      {"--version", 0, "tallowmark 1.0.0\n", "usage"},
      {"help store", 0,
       "usage: tallowmark ...\n"
       "  store import STORE FILE [--password-file F]\n"
       "  store list [STORE] [--json]\n"
       "  store remove STORE THUMBPRINT\n"
       "  store export STORE THUMBPRINT [--out FILE [--force]]\n",
       "doctor"},
      {"help run", 0, "      create one control and feed it one call per line", "store"},
      {"help demo", 0, "  demo          sign, verify and take apart", "demo-pki"},
      {"help", 0, "  browser-setup [--browser", "no command"},
      {"help nosuch", 2, "tallowmark help: no command 'nosuch'\n", "usage: tallowmark ...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Ran ran = Tallowmark(c.args);
    EXPECT_EQ(ran.status, c.status) << ran.output;
    EXPECT_NE(ran.output.find(c.says), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find(c.never), std::string::npos) << ran.output;
  }
}

}  // namespace
