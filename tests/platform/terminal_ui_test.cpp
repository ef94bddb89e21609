/*
 * Tests TerminalUi by giving it a temporary file as typed input and another as its output, then
 * reading back what it showed. One run of questions checks that an answer which does not fit is
 * asked again. It also checks that once the input ends, each question falls back to its default.
 * Finally it checks the JSON transcript recorded for each question.
 */
#include "platform/terminal_ui.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tallowmark::platform {
namespace {

// Deleter that lets unique_ptr close a FILE.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Rewinding makes the UI read the typed text from its start.
File Input(const std::string& typed) {
  File file(std::tmpfile());
  std::fputs(typed.c_str(), file.get());
  std::rewind(file.get());
  return file;
}

// Rewinds the output file and reads it back byte by byte to its end.
std::string Shown(std::FILE* out) {
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
  return text;
}

class TwoItems : public DialogHandler {
 public:
  void OnInitDialog(DialogWindow& window) override {
    window.SetCaption("pick");
    window.Combo(kCertificateCombo).SetText("prompt");
    window.Combo(kCertificateCombo).AddString("one");
    window.Combo(kCertificateCombo).AddString("two");
  }
  void OnCommand(DialogWindow& window, int command) override {
    // OK ends the dialog with the selected index. Any other command ends it with -2.
    window.EndDialog(command == kDialogOk ? window.Combo(kCertificateCombo).GetCurSel() : -2);
  }
};

TEST(TerminalUi, AsksUntilAnAnswerFitsAndDefaultsAtTheEnd) {
  // Box: "maybe" is asked again, then "y". Dialog: 9 is no item, then 1.
  // Open: a path. Then the input ends: every later question gets its default.
  File in = Input("maybe\ny\n9\n1\n/tmp/a.txt\n");
  File out(std::tmpfile());
  TerminalUi ui(UiTranscript(), in.get(), out.get());
  EXPECT_EQ(ui.MessageBox("sign?", "confirm", kBoxQuestionYesNo), kAnswerYes);
  TwoItems dialog;
  EXPECT_EQ(ui.RunDialog(kResourceCertSelect, dialog), 1);
  FileDialogRequest request{"open", "*.*", "", 0, 1024, "", ""};
  FileDialogResult chosen = ui.OpenFile(request);
  EXPECT_EQ(chosen.outcome, FileDialogResult::kChosen);
  EXPECT_EQ(chosen.path, "/tmp/a.txt");

  // The input is used up, so yes/no defaults to no, a plain box to OK, the dialog to -2 and the
  // save dialog to cancelled.
  EXPECT_EQ(ui.MessageBox("sign?", "confirm", kBoxQuestionYesNo), kAnswerNo);
  EXPECT_EQ(ui.MessageBox("note", "c", kBoxPlain), kAnswerOk);
  EXPECT_EQ(ui.RunDialog(kResourceCertSelect, dialog), -2);
  EXPECT_EQ(ui.SaveFile(request).outcome, FileDialogResult::kCancelled);

  const std::string shown = Shown(out.get());
  // The yes/no prompt shows twice because "maybe" did not fit.
  EXPECT_NE(shown.find("[confirm]\nsign?\n是(y) / 否(n)？ 是(y) / 否(n)？ "), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("[pick]\nprompt\n  0) one\n  1) two\n"), std::string::npos) << shown;
  // Seven entries, one for each question asked: three answered and four defaulted.
  ASSERT_EQ(ui.transcript().size(), 7u);
  EXPECT_EQ(
      ui.transcript()[1],
      R"({"kind":"dialog","resource":203,"caption":"pick","prompt":"prompt","items":["one","two"],"answer":1})");
  EXPECT_EQ(ui.transcript()[2],
            R"({"kind":"open","title":"open","filter":"*.*","answer":"/tmp/a.txt"})");
}

}  // namespace
}  // namespace tallowmark::platform
