// Two controls used on two threads at once: each signs its own texts, and
// every signature verifies; each picks its signer by serial numbers and
// issuer through the selection dialog. Built on its own so that a
// ThreadSanitizer build needs only this program.
#include "tallowmark.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/message_fixture.h"

namespace tallowmark::testing {
namespace {

using Json = nlohmann::json;

Json Call(tm_control* control, const std::string& line) {
  char* reply = tm_call(control, line.c_str());
  if (reply == nullptr) return Json();
  Json parsed = Json::parse(reply, nullptr, /*allow_exceptions=*/false);
  tm_free(reply);
  return parsed;
}

// Signs `rounds` texts of its own on a control of its own; the signatures
// are kept in `out` in order. Both threads make their controls, then start
// signing together.
void SignOnControl(const std::string& name, int rounds, std::latch& start,
                   std::vector<std::string>& out) {
  tm_control* control = tm_control_create();
  start.arrive_and_wait();
  if (control == nullptr) return;
  for (int i = 0; i < rounds; ++i) {
    const std::string text = name + " 第" + std::to_string(i) + "份";
    const Json reply = Call(control, Json::array({"SignData", text, "CN=Alice"}).dump());
    out.push_back(reply.value("status", -1) == 0 && reply["out"].is_string()
                      ? reply["out"].get<std::string>()
                      : std::string());
  }
  tm_control_destroy(control);
}

// ChooseByIssuerOnControl asks `rounds` times for a signer among two
// certificates of one issuer, named by their serial numbers, on a control of
// its own; the selection dialog is shown and, with no user interface,
// cancelled. The status of each reply is kept in `out`.
void ChooseByIssuerOnControl(int rounds, std::latch& start, std::vector<int>& out) {
  tm_control* control = tm_control_create();
  start.arrive_and_wait();
  if (control == nullptr) return;
  for (int i = 0; i < rounds; ++i) {
    const Json reply = Call(control, Json::array({"SignDataByIssuerDN", "text", "1001 1002",
                                                  "C=CN, O=Tallowmark Test, CN=Test CA"})
                                         .dump());
    out.push_back(reply.value("status", -1));
  }
  tm_control_destroy(control);
}

class LibraryThreadsTest : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    ASSERT_EQ(::setenv("TALLOWMARK_SETTINGS", (home() / "no-settings.reg").c_str(), 1), 0);
    ASSERT_EQ(::unsetenv("TALLOWMARK_UI"), 0);
    ASSERT_EQ(::unsetenv("TALLOWMARK_UI_LOG"), 0);
  }
};

TEST_F(LibraryThreadsTest, TwoControlsSignOnTwoThreadsAtOnce) {
  constexpr int kRounds = 8;
  std::vector<std::string> first, second;
  std::latch start(2);
  std::thread a(SignOnControl, "first", kRounds, std::ref(start), std::ref(first));
  std::thread b(SignOnControl, "second", kRounds, std::ref(start), std::ref(second));
  a.join();
  b.join();
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kRounds));
  ASSERT_EQ(second.size(), static_cast<std::size_t>(kRounds));

  // Each signature verifies over its own text and not over the other's.
  tm_control* verifier = tm_control_create();
  ASSERT_NE(verifier, nullptr);
  for (int i = 0; i < kRounds; ++i) {
    for (const auto& [name, signatures] :
         {std::pair{"first", &first}, std::pair{"second", &second}}) {
      const std::string& signature = (*signatures)[static_cast<std::size_t>(i)];
      ASSERT_FALSE(signature.empty()) << name << " " << i;
      const std::string text = std::string(name) + " 第" + std::to_string(i) + "份";
      EXPECT_EQ(Call(verifier, Json::array({"VerifyData", signature, text}).dump())["status"], 0)
          << name << " " << i;
      EXPECT_EQ(Call(verifier, Json::array({"VerifyData", signature, text + "!"}).dump())["status"],
                1)
          << name << " " << i;
    }
  }
  tm_control_destroy(verifier);
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

// The selection dialog after a search by serial numbers and issuer ends the
// full-list fall-back of its control: two controls doing so at once touch
// only their own.
TEST_F(LibraryThreadsTest, TwoControlsChooseBySerialAndIssuerAtOnce) {
  constexpr int kRounds = 8;
  std::vector<int> first, second;
  std::latch start(2);
  std::thread a(ChooseByIssuerOnControl, kRounds, std::ref(start), std::ref(first));
  std::thread b(ChooseByIssuerOnControl, kRounds, std::ref(start), std::ref(second));
  a.join();
  b.join();
  // Cancelled every time: nothing is signed, and no reply is lost.
  EXPECT_EQ(first, std::vector<int>(kRounds, 1));
  EXPECT_EQ(second, std::vector<int>(kRounds, 1));
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

}  // namespace
}  // namespace tallowmark::testing
