/*
 * Tests TerminalUi, which asks its questions on one stdio stream and reads answers from another,
 * with temporary files standing in for keyboard and screen. Input writes the typed text to a
 * temporary file and rewinds it, and Shown reads back everything the UI printed. Every question
 * also adds one JSON line to the UI's transcript, including questions answered by default. The
 * tests check that unfitting answers are asked again, that defaults apply once input runs out, and
 * how forms, origins and certificate details are printed.
 */
#include "ui/terminal_ui.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tallowmark::ui {
namespace {

// Lets unique_ptr close the stream with fclose when the File goes out of scope.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Input(const std::string& typed) {
  File file(std::tmpfile());
  std::fputs(typed.c_str(), file.get());
  // Rewinding moves reading back to the first typed character. Without it the UI would start at
  // end of file, and every question would get its default.
  std::rewind(file.get());
  return file;
}

std::string Shown(std::FILE* out) {
  // The UI's writes leave the position at the end, so the stream is rewound before it is read back
  // one character at a time.
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
  return text;
}

// Fills the certificate combo with two items. OK ends the dialog with the selected index, and any
// other command ends it with -2, which the tests expect once input has run out.
class TwoItems : public DialogHandler {
 public:
  void OnInitDialog(DialogWindow& window) override {
    window.SetCaption("pick");
    window.Combo(kCertificateCombo).SetText("prompt");
    window.Combo(kCertificateCombo).AddString("one");
    window.Combo(kCertificateCombo).AddString("two");
  }
  void OnCommand(DialogWindow& window, int command) override {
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
  // "9" is outside items 0 and 1, so the question is asked again, and "1" then picks "two".
  EXPECT_EQ(ui.RunDialog(kResourceCertSelect, dialog), 1);
  FileDialogRequest request{"open", "*.*", "", 0, 1024, "", ""};
  FileDialogResult chosen = ui.OpenFile(request);
  EXPECT_EQ(chosen.outcome, FileDialogResult::kChosen);
  EXPECT_EQ(chosen.path, "/tmp/a.txt");

  // From here on the input is exhausted. Yes/No defaults to No, a plain box to OK, the dialog to a
  // non-OK command (giving -2), and the save dialog to cancelled.
  EXPECT_EQ(ui.MessageBox("sign?", "confirm", kBoxQuestionYesNo), kAnswerNo);
  EXPECT_EQ(ui.MessageBox("note", "c", kBoxPlain), kAnswerOk);
  EXPECT_EQ(ui.RunDialog(kResourceCertSelect, dialog), -2);
  EXPECT_EQ(ui.SaveFile(request).outcome, FileDialogResult::kCancelled);

  const std::string shown = Shown(out.get());
  // The Yes/No prompt appears twice because "maybe" was rejected before "y".
  EXPECT_NE(shown.find("[confirm]\nsign?\n是(y) / 否(n)？ 是(y) / 否(n)？ "), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("[pick]\nprompt\n  0) one\n  1) two\n"), std::string::npos) << shown;
  // Seven questions were asked in total, and each one left a transcript line, whether it was
  // answered from input or by default.
  ASSERT_EQ(ui.transcript().size(), 7u);
  EXPECT_EQ(
      ui.transcript()[1],
      R"({"kind":"dialog","resource":203,"caption":"pick","prompt":"prompt","items":["one","two"],"answer":1})");
  EXPECT_EQ(ui.transcript()[2],
            R"({"kind":"open","title":"open","filter":"*.*","answer":"/tmp/a.txt"})");
}

// A form is printed as its fields and files, never as the raw record; the
// transcript keeps the text as the control built it. A page's origin, and
// what tells certificates apart, are printed with the question.
TEST(TerminalUi, FormsPageAndCertificateDetailsAreShown) {
  // "n" answers the box. After "c" the dialog does not end with OK, so TwoItems ends it with -2.
  File in = Input("n\nc\n");
  File out(std::tmpfile());
  TerminalUi ui(UiTranscript(), in.get(), out.get());
  FormView form;
  form.fields = {"name=Zhang", "amount=12.00"};
  // The size 1234 is expected on screen with a thousands separator, as "1,234".
  form.files = {{"a.pdf", 1234, std::string(64, 'f')}};
  BoxRequest box;
  // The record follows a blank line in the text. On screen it is replaced by the form's numbered
  // fields and files, while the transcript keeps this text unchanged.
  box.text = "sign this?\n\n0000002200000010name=Zhang";
  box.caption = "confirm";
  box.style = kBoxQuestionYesNo;
  box.origin = "https://bank.example";
  box.form = &form;
  EXPECT_EQ(ui.Box(box), kAnswerNo);

  class Described : public TwoItems {
   public:
    // The context adds the origin and one detail line per item. The second item's line shows its
    // end date, serial tail, token and expired state.
    DialogContext Context() const override {
      DialogContext context;
      context.origin = "https://bank.example";
      context.items = {{"2027-01-01", "0000100A", "", CertItemDetail::kUsable},
                       {"2025-12-31", "00001005", "Tina", CertItemDetail::kExpired}};
      return context;
    }
  } dialog;
  EXPECT_EQ(ui.RunDialog(kResourceCertSelect, dialog), -2);

  const std::string shown = Shown(out.get());
  EXPECT_NE(shown.find("来自网页：https://bank.example\nsign this?\n"
                       "字段 1：name=Zhang\n字段 2：amount=12.00\n"
                       "文件 1：a.pdf，1,234 字节，SHA-256：" +
                       std::string(64, 'f') + "\n"),
            std::string::npos)
      << shown;
  // The raw record's leading digits must not reach the screen.
  EXPECT_EQ(shown.find("00000022"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  1) two\n     至 2025-12-31　序列号尾号 00001005　令牌：Tina　已过期\n"),
            std::string::npos)
      << shown;
  // One box and one dialog, so two transcript lines.
  ASSERT_EQ(ui.transcript().size(), 2u);
  EXPECT_NE(ui.transcript()[0].find(R"("text":"sign this?\n\n0000002200000010name=Zhang")"),
            std::string::npos)
      << ui.transcript()[0];
}

}  // namespace
}  // namespace tallowmark::ui
