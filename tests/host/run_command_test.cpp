// `tallowmark run` driven as a host would: a script, scripted answers and
// a transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Quoted: a path in single quotes for the shell.
std::string Quoted(const std::filesystem::path& path) {
  // Runs `tallowmark run` through the shell with a script file or standard input. It checks the
  // one-line JSON reply to each call, the exit status, and the dialogs written to a UI log. The
  // fixture gives every test its own directory and points TALLOWMARK_HOME and TALLOWMARK_SETTINGS
  // into it. Standard output and error go to the files out and err there, which each Run
  // overwrites. Dialog answers come from a file named by --ui or by TALLOWMARK_UI.
  std::string quoted = "'";
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

namespace fs = std::filesystem;

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the process id and the test name, so separate test processes and
    // tests never share files.
    dir_ = fs::temp_directory_path() /
           ("tallowmark-run-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Run runs the host with the arguments and returns its exit status.
  int Run(const std::string& args) {
    // args go into the command unquoted, so callers quote paths themselves, as Quoted does.
    const std::string command = "TALLOWMARK_HOME='" + (dir_ / "home").string() +
                                "' TALLOWMARK_SETTINGS='" + (dir_ / "settings.reg").string() +
                                "' " TALLOWMARK_BINARY " run " + args + " > '" +
                                (dir_ / "out").string() + "' 2> '" + (dir_ / "err").string() + "'";
    const int status = std::system(command.c_str());
    // A run ended by a signal gives -1, which matches no expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

TEST_F(RunCommandTest, EveryLineGetsOneReplyAndRejectedLinesSetTheExitStatus) {
  Write("script",
        "# a comment, then a blank line\n"
        "\n"
        "[\"SetSignText\",\"abc\"]\n"
        "[\"GetErrorCode\"]\n"
        "not json\n"
        "[\"NoSuchMethod\"]\n"
        "[\"SetMaxFileSize\",\"100\"]\n"
        "[\"SetMaxFileSize\",100,1]\n"
        "[\"GetMaxFileSize\"]\n");
  // Exit status 2 means some line was rejected, while the other lines still ran and answered.
  EXPECT_EQ(Run(Quoted(dir_ / "script")), 2);
  const std::string out = Read("out");
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> replies;
  while (std::getline(lines, line)) replies.push_back(line);
  // Nine lines give seven replies, because the comment line and the blank line get none.
  ASSERT_EQ(replies.size(), 7u) << out;
  EXPECT_EQ(replies[0], R"({"method":"SetSignText","status":0})");
  EXPECT_EQ(replies[1], R"({"method":"GetErrorCode","status":0,"out":0})");
  EXPECT_TRUE(replies[2].starts_with(R"({"error":)")) << replies[2];
  EXPECT_EQ(replies[3], R"({"error":"unknown method: NoSuchMethod"})");
  // "100" as a string and 100 with an extra argument are both wrong arguments.
  EXPECT_TRUE(replies[4].starts_with(R"({"error":"wrong arguments)")) << replies[4];
  EXPECT_TRUE(replies[5].starts_with(R"({"error":"wrong arguments)")) << replies[5];
  // 10240000 is the default, unchanged by the two rejected SetMaxFileSize calls.
  EXPECT_EQ(replies[6], R"({"method":"GetMaxFileSize","status":0,"out":10240000})");
}

TEST_F(RunCommandTest, SettingsFileGivesMaxFileSize) {
  // The settings file uses registry export form. dword 00000064 is 100, and the expected size
  // 102400 is 100 times 1024.
  Write("settings.reg",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallowmark\\CtlSettings]\n\"maxsize\"=dword:00000064\n");
  Write("script", "[\"GetMaxFileSize\"]\n");
  // "-" makes run read the script from standard input.
  EXPECT_EQ(Run("- < '" + (dir_ / "script").string() + "'"), 0);
  EXPECT_EQ(Read("out"), "{\"method\":\"GetMaxFileSize\",\"status\":0,\"out\":102400}\n");
}

TEST_F(RunCommandTest, AnswersAndTranscript) {
  Write("answers", "{\"box\":\"ok\"}\n");
  // A null input makes SetBase64Input return status 1 with a box of style 48. A six-part DN still
  // returns 0 but logs a box of style 0, and both boxes are answered ok.
  Write("script", "[\"SetBase64Input\",null]\n[\"SetSignerDN\",\"1|2|3|4|5|6\"]\n");
  EXPECT_EQ(Run("--ui '" + (dir_ / "answers").string() + "' --ui-log '" + (dir_ / "log").string() +
                "' '" + (dir_ / "script").string() + "'"),
            0);
  EXPECT_EQ(Read("out"),
            "{\"method\":\"SetBase64Input\",\"status\":1}\n"
            "{\"method\":\"SetSignerDN\",\"status\":0}\n");
  EXPECT_EQ(
      Read("log"),
      "{\"kind\":\"box\",\"caption\":\"错误\",\"text\":\"BASE64变换的输入内容为空!\",\"style\":48,"
      "\"answer\":\"ok\"}\n"
      "{\"kind\":\"box\",\"caption\":\"DN设置失败\",\"text\":\"部分DN最多为5个\",\"style\":0,"
      "\"answer\":\"ok\"}\n");
}

TEST_F(RunCommandTest, UnusableArgumentsStopBeforeAnyCall) {
  // An unknown flag, a missing script and an unreadable answers file each exit with 1. Only the
  // last run's out is checked, and it must be empty.
  EXPECT_EQ(Run("--bogus"), 1);
  EXPECT_EQ(Run(Quoted(dir_ / "missing-script")), 1);
  EXPECT_EQ(Run("--ui '" + (dir_ / "missing-answers").string() + "' -"), 1);
  EXPECT_EQ(Read("out"), "");
}

TEST_F(RunCommandTest, EnvironmentChoosesTheInterfaceWhereNoFlagDoes) {
  Write("answers", "{\"box\":\"yes\"}\n");
  Write("script", "[\"SetSignText\",\"abc\"]\n[\"EnableConfirm\"]\n[\"ConfirmSignText\"]\n");
  const std::string script = Quoted(dir_ / "script");
  // The first answer of the log: the button of the confirmation box.
  const auto first_answer = [this] {
    std::istringstream log(Read("log"));
    std::string line;
    std::getline(log, line);
    const std::size_t at = line.find("\"answer\":");
    // A line without an answer field is returned whole, so a failing comparison shows it.
    return at == std::string::npos ? line : line.substr(at);
  };
  struct Case {
    const char* name;
    const char* env_ui;  // nullptr: unset
    std::string flags;
    int status;
    const char* answer;
  };
  const Case cases[] = {
      {"answers file from the environment", "answers", "", 0, R"("answer":"yes"})"},
      {"a flag wins over the environment", "answers", "--ui none ", 0, R"("answer":"no"})"},
      {"gui without a desktop front end: the defaults", "gui", "", 0, R"("answer":"no"})"},
      {"nothing: the defaults", nullptr, "", 0, R"("answer":"no"})"},
  };
  for (const Case& c : cases) {
    // The log goes first, so a case whose run writes none cannot pass on the previous case's log.
    fs::remove(dir_ / "log");
    // "gui" goes into TALLOWMARK_UI as it is, and any other name is a file in the test directory.
    const std::string ui = c.env_ui == nullptr              ? ""
                           : std::string(c.env_ui) == "gui" ? "gui"
                                                            : (dir_ / c.env_ui).string();
    // These variables are set in this process, and the shell started by std::system inherits them.
    if (c.env_ui != nullptr) {
      ::setenv("TALLOWMARK_UI", ui.c_str(), 1);
    } else {
      ::unsetenv("TALLOWMARK_UI");
    }
    ::setenv("TALLOWMARK_UI_LOG", (dir_ / "log").c_str(), 1);
    EXPECT_EQ(Run(c.flags + script), c.status) << c.name << ": " << Read("err");
    EXPECT_EQ(first_answer(), c.answer) << c.name;
  }
  // An answers file from the environment that cannot be read stops the
  // command, as the flag does.
  ::setenv("TALLOWMARK_UI", (dir_ / "missing-answers").c_str(), 1);
  EXPECT_EQ(Run(script), 1);
  ::unsetenv("TALLOWMARK_UI");
  ::unsetenv("TALLOWMARK_UI_LOG");
}

// A DISPLAY that names no server: the desktop is refused with one line that
// names the way out, and no call runs; Qt is never started, so no abort.
TEST_F(RunCommandTest, GuiWithAnUnopenableDisplayExitsWithOneLine) {
  Write("script", "[\"Base64Encode\",\"abc\"]\n");
  ::setenv("DISPLAY", ":9997", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  // WAYLAND_DISPLAY and QT_QPA_PLATFORM are removed, so only the unanswered DISPLAY decides what
  // gui can open.
  const int status = Run("--ui gui '" + (dir_ / "script").string() + "'");
  ::unsetenv("DISPLAY");
  EXPECT_EQ(status, 1);
  const std::string err = Read("err");
  // Counting newlines checks that the refusal is exactly one line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("DISPLAY=:9997"), std::string::npos) << err;
  EXPECT_NE(err.find("--ui tty"), std::string::npos) << err;
  EXPECT_EQ(Read("out"), "");
}

}  // namespace
