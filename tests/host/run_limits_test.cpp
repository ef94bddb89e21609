// `tallowmark run` and the control under hostile conditions: over-long and
// endless lines, memory limits, read errors and a file-size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/control.h"
#include "host/process_setup.h"
#include "host/script_reader.h"
#include "support/child_process.h"
#include "ui/scripted_ui.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using testing::ChildLimit;
using testing::ChildOutcome;
using testing::kAddressSanitizer;

class RunLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tallowmark-limits-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    ::setenv("TALLOWMARK_HOME", (dir_ / "home").c_str(), 1);
    ::setenv("TALLOWMARK_SETTINGS", (dir_ / "settings.reg").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TALLOWMARK_SETTINGS");
    ::unsetenv("TALLOWMARK_HOME");
    fs::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Shell runs `script` with sh in a child under `limits`; `TM` names the host.
  static ChildOutcome Shell(const std::string& script, const std::vector<ChildLimit>& limits) {
    const std::string text = "TM='" TALLOWMARK_BINARY "'; " + script;
    return testing::RunInChild(
        [&] {
          ::execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
          return 127;
        },
        limits);
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path dir_;
};

// The reader with a small limit: every kind of line, and a long line that
// spans many reads.
TEST_F(RunLimitsTest, ReaderSkipsLinesOverTheLimitAndGoesOn) {
  const std::string long_line(3u << 20, 'x');
  Write("script", "short\n123456789012345\n\n12345678\n" + long_line + "\nok\r\ntail");
  const int fd = ::open((dir_ / "script").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ScriptReader reader(fd, 8);
  using R = ScriptReader::Result;
  const struct {
    R result;
    std::string line;
  } expected[] = {{R::kLine, "short"},    {R::kTooLong, ""}, {R::kLine, ""},
                  {R::kLine, "12345678"}, {R::kTooLong, ""}, {R::kLine, "ok\r"},
                  {R::kLine, "tail"},     {R::kEnd, ""},     {R::kEnd, ""}};
  std::string line = "stale";
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reader.Next(line), expected[i].result);
    EXPECT_EQ(line, expected[i].line);
  }
  ::close(fd);

  // A folder opens but cannot be read.
  const int folder = ::open(dir_.c_str(), O_RDONLY);
  ASSERT_GE(folder, 0);
  ScriptReader failing(folder);
  EXPECT_EQ(failing.Next(line), R::kReadError);
  ::close(folder);
}

// The limit is what one call at the text limit can take when JSON writes
// every UTF-16 unit as \uXXXX, and no more than 64 KiB beyond it.
TEST_F(RunLimitsTest, LineLimitHoldsAnEscapedTextAtTheTextLimit) {
  const std::size_t escaped_text =
      6 * static_cast<std::size_t>(kMaxTextBytes) + 2;  // and its quotes
  const std::size_t call = escaped_text + std::string_view(R"(["VerifyData",,])").size() + 2 * 1024;
  EXPECT_GE(kMaxScriptLine, call);
  EXPECT_LE(kMaxScriptLine, escaped_text + 64 * 1024);
}

// A 700 MB line of zero bytes under a 2 GB address-space limit: refused
// without being held, and the next call still runs.
TEST_F(RunLimitsTest, OverLongLineIsRefusedAndTheScriptGoesOn) {
  std::vector<ChildLimit> limits;
  if (!kAddressSanitizer) limits.push_back({RLIMIT_AS, rlim_t{2000000} * 1024});
  const ChildOutcome run = Shell(
      R"({ head -c 700000000 /dev/zero; printf '\n["SetSignText","abc"]\n["GetErrorCode"]\n'; } | "$TM" run -)",
      limits);
  ASSERT_TRUE(run.exited) << "killed by signal " << run.signal << ": " << run.err;
  EXPECT_EQ(run.status, 2) << run.err;
  const std::vector<std::string> replies = Lines(run.out);
  ASSERT_EQ(replies.size(), 3u) << run.out;
  EXPECT_TRUE(replies[0].starts_with(R"({"error":"line too long)")) << replies[0];
  EXPECT_EQ(replies[1], R"({"method":"SetSignText","status":0})");
  EXPECT_EQ(replies[2], R"({"method":"GetErrorCode","status":0,"out":0})");
}

// Lines under the limit that memory cannot hold, or cannot parse and call:
// that line fails, the process lives and answers the next one.
TEST_F(RunLimitsTest, LineThatMemoryCannotHoldFailsAloneUnderAMemoryLimit) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  // A line is parsed within its own memory, so what fails under the
  // higher limit is the call: its Base64 text does not fit beside the line.
  const struct {
    const char* label;
    const char* method;
    rlim_t limit;
  } cases[] = {
      {"line cannot be gathered", "SetSignText", rlim_t{100} << 20},
      {"line is held, its call cannot be made", "Base64Encode", rlim_t{235} << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ChildOutcome run = Shell(std::string(R"({ printf '[")") + c.method +
                                       R"(","'; head -c 100000000 /dev/zero | tr '\0' a; )"
                                       R"(printf '"]\n["GetErrorCode"]\n'; } | "$TM" run -)",
                                   {{RLIMIT_AS, c.limit}});
    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal << ": " << run.err;
    const std::vector<std::string> replies = Lines(run.out);
    ASSERT_EQ(replies.size(), 2u) << run.out << run.err;
    // A line refused exits 2; a call that fails is an answer like any other.
    EXPECT_EQ(run.status, replies[0].starts_with(R"({"error")") ? 2 : 0);
    const bool failed = replies[0] == R"({"error":"out of memory"})" ||
                        replies[0] == R"({"method":"SetSignText","status":1})" ||
                        replies[0] == R"({"method":"Base64Encode","status":1,"out":null})";
    EXPECT_TRUE(failed) << replies[0];
    EXPECT_TRUE(replies[1].starts_with(R"({"method":"GetErrorCode","status":0,"out":)"))
        << replies[1];
  }
}

// An endless line (/dev/zero): run neither ends with success nor grows;
// it keeps reading under a limit far below the line's size.
TEST_F(RunLimitsTest, EndlessLineIsReadWithoutBeingHeld) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(::fileno(out), STDOUT_FILENO);
    if (!kAddressSanitizer) {
      const struct rlimit limit = {rlim_t{1} << 30, rlim_t{1} << 30};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execl(TALLOWMARK_BINARY, TALLOWMARK_BINARY, "run", "/dev/zero", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Long enough to read several gigabytes.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int status = 0;
  const pid_t ended = ::waitpid(pid, &status, WNOHANG);
  EXPECT_EQ(ended, 0) << "ended with status " << status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  std::fclose(out);
}

TEST_F(RunLimitsTest, ReadErrorEndsWithNonZeroStatus) {
  const ChildOutcome run = testing::RunHost({"run", dir_.string()}, {});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot read the script"), std::string::npos) << run.err;
}

// A silent SaveResultFile under a file-size limit: the write fails, the
// method fails, the temporary file goes, and the process lives on.
TEST_F(RunLimitsTest, SaveUnderFileSizeLimitFailsCleanly) {
  fs::create_directories(dir_ / "stub");
  Write("CtlSettings.reg", "\"stubPath\"=\"" + (dir_ / "stub").string() + "/\"\n");
  const std::string content(5000, 'x');
  const std::string entry = "00000007big.txt" + content;
  const std::string record =
      "00000000"
      "00005023"
      "00005015" +
      entry;
  ASSERT_EQ(entry.size(), 5015u);
  const ChildOutcome run = testing::RunInChild(
      [&] {
        PrepareHostProcess();
        std::string error;
        std::optional<ui::ScriptedUi> ui = ui::ScriptedUi::FromText("", error);
        if (!ui) return 10;
        Control control(*ui, dir_ / "CtlSettings.reg");
        control.SetSilentMode(1);
        control.state().result = ByteBuf(record);
        Bstr out;
        const int32_t status = control.SaveResultFile(out);
        std::printf("status=%d code=%d\n", status, control.state().errorCode);
        // The control goes on: a small save under the limit works.
        control.state().result = ByteBuf(
            "00000000"
            "00000023"
            "00000015"
            "00000005a.txthi");
        std::printf("small=%d\n", control.SaveResultFile(out));
        return 0;
      },
      {{RLIMIT_FSIZE, 1000}});
  ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "status=1 code=-1\nsmall=0\n");
  std::vector<std::string> left;
  for (const auto& file : fs::directory_iterator(dir_ / "stub"))
    left.push_back(file.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
}

// The name handed back is the one the file was saved under, never a path
// from the received record.
TEST_F(RunLimitsTest, SaveResultFileReturnsTheNameUsed) {
  fs::create_directories(dir_ / "stub");
  Write("CtlSettings.reg", "\"stubPath\"=\"" + (dir_ / "stub").string() + "/\"\n");
  std::string error;
  std::optional<ui::ScriptedUi> ui = ui::ScriptedUi::FromText("", error);
  ASSERT_TRUE(ui);
  Control control(*ui, dir_ / "CtlSettings.reg");
  control.SetSilentMode(1);
  const struct {
    const char* name;
    const char* saved;
  } cases[] = {
      {"../../esc1.txt", "esc1.txt"}, {"a\\b\\c.txt", "c.txt"}, {"plain.txt", "plain.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    char length[9];
    std::snprintf(length, sizeof length, "%08zu", name.size());
    const std::string entry = std::string(length) + name + "hi";
    char entry_length[9], section_length[9];
    std::snprintf(entry_length, sizeof entry_length, "%08zu", entry.size());
    std::snprintf(section_length, sizeof section_length, "%08zu", entry.size() + 8);
    control.state().result =
        ByteBuf("00000000" + std::string(section_length) + entry_length + entry);
    Bstr out;
    ASSERT_EQ(control.SaveResultFile(out), 0) << control.state().errorCode;
    EXPECT_EQ(out.ToUtf8(), c.saved);
    EXPECT_TRUE(fs::exists(dir_ / "stub" / c.saved));
  }
}

}  // namespace
}  // namespace tallowmark::host
