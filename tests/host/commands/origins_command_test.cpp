// `tallowmark origins`: listing the remembered grants with their dates, and
// forgetting one origin or all.
#include "host/commands/origins_command.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/bridge/bridge_origins.h"
#include "support/command_call.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Each test gets a directory named from the process id and the test's name. The directory is
// removed before it is made, so files left by an earlier run cannot leak into the test.
class OriginsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tallowmark-origins-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the command through RunOriginsIn with this test's directory and the fixed clock value, so
  // the dates and expiry it shows do not depend on the real time.
  testing::CommandOutcome Run(const std::vector<std::string>& args) {
    return testing::CallCommand(
        [this](const std::vector<std::string>& a, std::FILE* out, std::FILE* err) {
          return RunOriginsIn(a, dir_, now_, out, err);
        },
        args);
  }

  fs::path dir_;
  // 2027-01-15 08:00:00 UTC.
  BridgeMemory::Clock::time_point now_{seconds(1'800'000'000)};
};

TEST_F(OriginsCommandTest, ListsEachGrantWithItsDatesAndWhetherItStillCounts) {
  // An empty directory has no grants file, and the command prints its "nothing remembered" line
  // with status 0.
  EXPECT_EQ(Run({}).out, "没有记住任何网页来源。\n");
  // Each line holds an origin, then optionally a permission and a time in seconds. The bank grant
  // is 86400 s (one day) before now_ and the gone grant 10,000,000 s (about 116 days) before it.
  // The end shown for bank is 90 days after its grant, so the gone grant is listed as expired. The
  // undated line is listed as no longer valid.
  std::ofstream(dir_ / "bridge-origins") << "https://old.example\n"
                                            "https://bank.example connect 1799913600\n"
                                            "https://gone.example connect 1790000000\n";
  const testing::CommandOutcome listed = Run({});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out,
            "https://old.example  连接：始终允许（未记日期，已不再有效）\n"
            "https://bank.example  连接：始终允许，2027-01-14 起，至 2027-04-14 止\n"
            "https://gone.example  连接：始终允许（2026-09-21 起，已过期）\n");
}

// The steps run in order on one grants file, so each expects the state the earlier steps left
// behind. For example, the first "--all" forgets only b, since a is already gone.
TEST_F(OriginsCommandTest, ForgetsOneOriginOrAllAndSaysWhenThereWasNothing) {
  BridgeMemory memory(dir_);
  ASSERT_TRUE(memory.RememberAlways("https://a.example", now_));
  ASSERT_TRUE(memory.RememberAlways("https://b.example", now_));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;
  } steps[] = {
      {{"forget", "https://c.example"}, 1, ""},
      {{"forget", "https://a.example"}, 0, "已忘记 https://a.example 的 1 项授权。\n"},
      {{"forget", "https://a.example"}, 1, ""},
      {{"forget", "--all"}, 0, "已忘记全部 1 项授权。\n"},
      {{"forget", "--all"}, 0, "没有记住任何网页来源。\n"},
      {{"forget"}, 2, ""},
      {{"forget", "--everything"}, 2, ""},
      {{"forget", "https://a.example", "extra"}, 2, ""},
      {{"list"}, 2, ""},
  };
  for (const auto& step : steps) {
    const testing::CommandOutcome outcome = Run(step.args);
    const std::string name = ::testing::PrintToString(step.args);
    EXPECT_EQ(outcome.status, step.status) << name;
    EXPECT_EQ(outcome.out, step.out) << name;
    // Status 1 still writes to standard error, so error output is empty exactly when the step
    // succeeded.
    EXPECT_EQ(outcome.err.empty(), step.status == 0) << name << ": " << outcome.err;
  }
  // After the steps, the BridgeMemory made before them no longer allows b.
  EXPECT_FALSE(memory.AlwaysAllowed("https://b.example", now_));
}

}  // namespace
}  // namespace tallowmark::host
