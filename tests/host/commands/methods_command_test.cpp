/*
 * Checks that `tallowmark methods` prints its reference as text, as a JSON array of 60 entries, or
 * as a man page, and that it refuses any other choice with the usage text.
 */
#include "host/commands/methods_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/command_call.h"

namespace tallowmark::host {
namespace {

using testing::CallCommand;

TEST(MethodsCommand, PrintsTheReferenceInEachForm) {
  const testing::CommandOutcome text = CallCommand(RunMethods, {});
  EXPECT_EQ(text.status, 0);
  // One entry of the text listing and one of its failure codes are looked for as fixed substrings,
  // so their spacing and wording are part of the test.
  EXPECT_NE(text.out.find("31    SignData(data, dn) -> string\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("fails with: -10020 (SignFailed)"), std::string::npos);

  const testing::CommandOutcome json = CallCommand(RunMethods, {"--json"});
  EXPECT_EQ(json.status, 0);
  ASSERT_TRUE(nlohmann::json::accept(json.out)) << json.out;
  // The count is the number of top-level entries in the parsed JSON.
  EXPECT_EQ(nlohmann::json::parse(json.out).size(), 60u);

  const testing::CommandOutcome man = CallCommand(RunMethods, {"--man"});
  EXPECT_EQ(man.status, 0);
  EXPECT_TRUE(man.out.starts_with(".TH TALLOWMARK-METHODS 7")) << man.out.substr(0, 80);

  // An unknown format and two formats at once are both refused with status 2. Nothing goes to
  // standard output and the usage line goes to standard error.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--xml"}, std::vector<std::string>{"--json", "--man"}}) {
    const testing::CommandOutcome refused = CallCommand(RunMethods, wrong);
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_NE(refused.err.find("usage: tallowmark methods"), std::string::npos);
  }
}

}  // namespace
}  // namespace tallowmark::host
