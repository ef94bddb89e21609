// The native host's queued user interface: every kind of request waits for
// its turn, a request whose connection went is dropped unseen, and a box
// raised from inside an open dialog belongs to that dialog's turn.
#include "host/bridge/queued_ui.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "ui/scripted_ui.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own folder under the temp directory, named by process id and test name, so
// tests and parallel runs never share a DialogQueue folder.
class QueuedUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tallowmark-queued-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run with the same process id and test name left behind.
    fs::remove_all(dir_);
    std::string error;
    // The six scripted answers are in the order AskEverything sends its requests: box, open, save,
    // consent, pin, dialog. The first test's per-index expectations rely on that order, so
    // reordering either side breaks them.
    std::optional<ui::ScriptedUi> ui = ui::ScriptedUi::FromText(
        "{\"box\":\"yes\"}\n{\"open\":\"/tmp/a.txt\"}\n{\"save\":\"/tmp/b.txt\"}\n"
        "{\"consent\":\"allow\"}\n{\"pin\":\"1234\"}\n{\"dialog\":0}\n",
        error);
    ASSERT_TRUE(ui.has_value()) << error;
    // The scripted interface is kept in the fixture so that tests can read its transcript and the
    // answers it has left after the queued interface has run.
    inner_.emplace(std::move(*ui));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every kind of request, in the order the scripted answers expect; what
  // each was answered.
  static std::vector<std::string> AskEverything(ui::UserInterface& ui) {
    // A handler with empty callbacks, enough to call RunDialog.
    struct NoDialog : ui::DialogHandler {
      void OnInitDialog(ui::DialogWindow&) override {}
      void OnCommand(ui::DialogWindow&, int) override {}
    } handler;
    ui::ConsentRequest consent;
    consent.origin = "https://bank.example";
    consent.method = "connect";
    // Each answer is turned into a string so that one vector can hold all six kinds. The consent
    // answer is cast to int, and the pin is reduced to whether one came back.
    return {
        std::to_string(ui.MessageBox("text", "caption", ui::kBoxQuestionYesNo)),
        ui.OpenFile({}).path,
        ui.SaveFile({}).path,
        std::to_string(static_cast<int>(ui.Consent(consent))),
        ui.Pin({}).has_value() ? "pin" : "no pin",
        std::to_string(ui.RunDialog(ui::kResourceCertSelect, handler)),
    };
  }

  fs::path dir_;
  std::optional<ui::ScriptedUi> inner_;
};

// The connection check always says yes and nothing else holds the queue, so every request passes
// straight through. That leaves six transcript entries and no drop.
TEST_F(QueuedUiTest, EveryRequestReachesTheInterfaceUnderneathInItsTurn) {
  DialogQueue queue(dir_, 1ms);
  QueuedUi ui(*inner_, queue, [] { return true; });
  const std::vector<std::string> answers = AskEverything(ui);
  EXPECT_EQ(answers[0], std::to_string(ui::kAnswerYes));
  EXPECT_EQ(answers[1], "/tmp/a.txt");
  EXPECT_EQ(answers[2], "/tmp/b.txt");
  EXPECT_EQ(answers[3], std::to_string(static_cast<int>(ui::ConsentAnswer::kAllow)));
  EXPECT_EQ(answers[4], "pin");
  EXPECT_EQ(inner_->transcript().size(), 6u);
  EXPECT_FALSE(ui.dropped());
}

// Another queue on the same folder holds the turn for the whole test. The connection check says
// no, so each request is given its refusing default instead of waiting.
TEST_F(QueuedUiTest, WhileAnotherDialogIsOpenAGoneConnectionsRequestsAreDroppedUnseen) {
  DialogQueue other_host(dir_, 1ms);
  // Keeping the Turn alive in `shown` keeps the queue occupied until the test returns.
  std::optional<DialogQueue::Turn> shown = other_host.Wait([] { return true; });
  ASSERT_TRUE(shown.has_value());
  DialogQueue queue(dir_, 1ms);
  QueuedUi ui(*inner_, queue, [] { return false; });
  const std::vector<std::string> answers = AskEverything(ui);
  EXPECT_EQ(answers,
            (std::vector<std::string>{std::to_string(ui::kAnswerNo), "", "",
                                      std::to_string(static_cast<int>(ui::ConsentAnswer::kDeny)),
                                      "no pin", std::to_string(ui::kDialogCancel)}));
  EXPECT_TRUE(inner_->transcript().empty()) << "nothing was shown";
  // All six answers are still unconsumed, which proves the scripted interface was never asked.
  EXPECT_EQ(inner_->answers_left(), 6u);
  EXPECT_TRUE(ui.dropped());
}

// The inner RunDialog calls back into the queued MessageBox while the queued RunDialog still holds
// the turn. If that box waited for a turn of its own, it would wait on its own dialog.
TEST_F(QueuedUiTest, ABoxFromInsideAnOpenDialogIsPartOfItsTurn) {
  // An interface whose dialog raises a box through the queued interface,
  // as a dialog that checks its input would.
  struct Nesting : ui::UserInterface {
    // Set only after the QueuedUi exists, because the QueuedUi itself needs `nesting` to
    // construct.
    ui::UserInterface* outer = nullptr;
    ui::BoxAnswer Box(const ui::BoxRequest&) override { return ui::kAnswerOk; }
    int RunDialog(int, ui::DialogHandler&) override {
      // Returns 7 only if the nested box came back with kAnswerOk, so the expectation on 7 also
      // checks the box's answer.
      return outer->MessageBox("inner", "box", ui::kBoxPlain) == ui::kAnswerOk ? 7 : -1;
    }
    ui::FileDialogResult OpenFile(const ui::FileDialogRequest&) override { return {}; }
    ui::FileDialogResult SaveFile(const ui::FileDialogRequest&) override { return {}; }
  } nesting;
  struct NoDialog : ui::DialogHandler {
    void OnInitDialog(ui::DialogWindow&) override {}
    void OnCommand(ui::DialogWindow&, int) override {}
  } handler;
  DialogQueue queue(dir_, 1ms);
  QueuedUi ui(nesting, queue, [] { return true; });
  nesting.outer = &ui;
  EXPECT_EQ(ui.RunDialog(ui::kResourceCertSelect, handler), 7) << "no deadlock";
  // A box asked after RunDialog returns still gets its answer, which shows the dialog's turn was
  // released.
  EXPECT_EQ(ui.MessageBox("after", "box", ui::kBoxPlain), ui::kAnswerOk)
      << "the turn ended with the dialog";
}

}  // namespace
}  // namespace tallowmark::host
