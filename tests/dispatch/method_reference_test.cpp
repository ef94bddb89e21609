// The methods' reference is made from the method table; these tests hold it
// to the table and to what the methods really show.
#include "dispatch/method_reference.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/control.h"
#include "support/fake_ui.h"
#include "support/scoped_env.h"

namespace tallowmark::dispatch {
namespace {

// A name counts only if it is non-empty and made up of lowercase ASCII letters and underscores, so
// digits and capitals are rejected.
bool IsIdentifier(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// Each of the 60 references must agree with its table row: the argument count equals InCount(),
// the out kind equals OutKind(), every argument name is an identifier, and failure_name is never
// empty.
TEST(MethodReference, ArgumentsAndOutsFollowTheDeclarations) {
  const std::vector<MethodReference> methods = MethodReferences();
  ASSERT_EQ(methods.size(), 60u);
  for (const MethodReference& method : methods) {
    SCOPED_TRACE(std::string(method.info->name));
    EXPECT_EQ(static_cast<int>(method.arguments.size()), method.info->InCount());
    for (const MethodArgument& argument : method.arguments) {
      EXPECT_TRUE(IsIdentifier(argument.name)) << "'" << argument.name << "'";
    }
    EXPECT_EQ(method.out, method.info->OutKind());
    EXPECT_FALSE(method.info->failure_name.empty());
  }

  struct Case {
    int slot;
    std::vector<std::string> arguments;  // name:type
    const char* out;
  };
  const Case cases[] = {
      {1, {}, nullptr},
      {12, {"message:string", "save:integer"}, nullptr},
      {31, {"data:string", "dn:string"}, "string"},
      {45, {"kind:integer"}, "string"},
      {52, {"data:string", "serials:string", "issuer_dn:string"}, "string"},
      {53, {"dn:string"}, "integer"},
  };
  const nlohmann::json json = nlohmann::json::parse(MethodReferenceJson());
  ASSERT_EQ(json.size(), 60u);
  for (const Case& c : cases) {
    // Slots count from 1 while the JSON array counts from 0, so slot 31 is found at json.at(30).
    const nlohmann::json& entry = json.at(c.slot - 1);
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(entry.at("slot"), c.slot);
    std::vector<std::string> arguments;
    for (const nlohmann::json& argument : entry.at("arguments")) {
      arguments.push_back(argument.at("name").get<std::string>() + ":" +
                          argument.at("type").get<std::string>());
    }
    EXPECT_EQ(arguments, c.arguments);
    if (c.out == nullptr) {
      EXPECT_TRUE(entry.at("out").is_null());
    } else {
      EXPECT_EQ(entry.at("out"), c.out);
    }
  }
  // A consent is what a page's call of an asking method meets.
  EXPECT_EQ(json.at(30).at("shows"), nlohmann::json({"box", "dialog", "PIN", "consent"}));
  // Slot 31 fails with code -10020, named SignFailed.
  EXPECT_EQ(json.at(30).at("failure"), nlohmann::json({{"code", -10020}, {"name", "SignFailed"}}));
  // json.at(53) is slot 54, which shows nothing but a consent.
  EXPECT_EQ(json.at(53).at("shows"), nlohmann::json({"consent"}));
}

TEST(MethodReference, ManualPageHasEveryMethodAndNoStrayRequests) {
  const std::string page = MethodReferenceManual();
  std::size_t entries = 0;
  std::size_t at = 0;
  // Each entry is found as a ".TP" line between line feeds. Stepping only one character past the
  // match lets the trailing line feed of one ".TP" begin the next match, so back-to-back entries
  // are each counted.
  while ((at = page.find("\n.TP\n", at)) != std::string::npos) {
    ++entries;
    ++at;
  }
  EXPECT_EQ(entries, 60u);
  std::size_t line_start = 0;
  while (line_start < page.size()) {
    const std::size_t end = page.find('\n', line_start);
    const std::string_view line(page.data() + line_start, end - line_start);
    // Any line that starts with a dot must be one of the listed requests.
    if (line.starts_with('.')) {
      EXPECT_TRUE(line.starts_with(".TH ") || line.starts_with(".SH ") || line == ".TP" ||
                  line.starts_with(".B ") || line.starts_with(".BR ") || line == ".PP" ||
                  line == ".br")
          << line;
    }
    line_start = end + 1;
  }
  // In the source, the "\\-" becomes a backslash and hyphen in the page, which is roff's escaped
  // minus sign.
  EXPECT_NE(page.find(".B 52  SignDataByIssuerDN(data, serials, issuer_dn) \\-> string\n"),
            std::string::npos);
}

// What the user really sees of a call is in the method's row: every method
// that the table says shows nothing is called with empty and zero
// arguments on a fresh control and shows nothing; the calls below show what
// their rows say.
class MethodsShowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id, and the folder and its home subfolder are restricted
    // to owner access.
    dir_ =
        std::filesystem::temp_directory_path() / ("tallowmark-shows-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::permissions(dir_ / "home", std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Shown: the kinds a call showed, as the table's bits.
  static unsigned Shown(const testing::FakeUi& ui) {
    unsigned shown = 0;
    if (!ui.boxes().empty()) shown |= kShowsBox;
    if (!ui.dialogs().empty()) shown |= kShowsDialog;
    if (!ui.file_dialogs().empty()) shown |= kShowsFile;
    return shown;
  }

  std::filesystem::path dir_;
};

TEST_F(MethodsShowTest, WhatACallShowsIsInItsRow) {
  // Both environment variables point into the test folder, and the settings file they name does
  // not exist.
  testing::ScopedEnv home("TALLOWMARK_HOME", (dir_ / "home").string());
  testing::ScopedEnv settings("TALLOWMARK_SETTINGS", (dir_ / "absent.reg").string());
  // Each method whose row shows nothing is invoked on a fresh control. kIn arguments get an empty
  // text and kLong arguments get zero, and any other argument kind adds nothing to in.
  for (const MethodInfo& method : MethodTable()) {
    if (method.shows != kShowsNothing) continue;
    SCOPED_TRACE(std::string(method.name));
    testing::FakeUi ui;
    Control control(ui, dir_ / "absent.reg");
    std::vector<InArg> in;
    for (ArgKind kind : method.args) {
      if (kind == ArgKind::kIn) in.emplace_back(Bstr::FromUtf8(""));
      if (kind == ArgKind::kLong) in.emplace_back(int32_t{0});
    }
    ASSERT_TRUE(Invoke(control, method, in).has_value());
    EXPECT_EQ(Shown(ui), 0u);
  }

  struct Step {
    const char* method;
    std::vector<InArg> in;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // the last step is the one looked at
  };
  const Case cases[] = {
      {"a DN without a delimiter",
       {{"SetDelimiter", {Bstr::FromUtf8("")}}, {"SetSignerDN", {Bstr::FromUtf8("CN=a")}}}},
      {"no stored signature", {{"VerifyStoredSignature", {}}}},
      {"no stored detached signature", {{"VerifyStoredDetached", {}}}},
      {"no Base64 input", {{"SetBase64Input", {Bstr()}}}},
      {"too many DN parts",
       {{"SetSourceText", {Bstr::FromUtf8("x")}}, {"SignSource", {Bstr::FromUtf8("a|b|c|d|e|f")}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeUi ui;
    Control control(ui, dir_ / "absent.reg");
    const MethodInfo* last = nullptr;
    for (const Step& step : c.steps) {
      last = FindMethod(step.method);
      ASSERT_NE(last, nullptr) << step.method;
      // The record is cleared before every step, so only what the last step showed is compared
      // with its row.
      ui.ClearShown();
      ASSERT_TRUE(Invoke(control, *last, step.in).has_value()) << step.method;
    }
    const unsigned shown = Shown(ui);
    // A call that showed nothing would pass the subset check trivially, so showing something is
    // required first.
    EXPECT_NE(shown, 0u) << "the call showed nothing: the case no longer tests anything";
    // Any bit shown outside the row's bits makes the test fail.
    EXPECT_EQ(shown & ~last->shows, 0u) << last->name << " showed more than its row says";
  }
}

}  // namespace
}  // namespace tallowmark::dispatch
