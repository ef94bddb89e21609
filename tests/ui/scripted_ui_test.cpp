/*
 * Tests ScriptedUi, which answers box, dialog, file dialog, consent and PIN requests from a script
 * of one JSON object per line. It also tests the factory that builds a front end from an answers
 * file, or from the name none, with a log appended to. Answers are taken in order: one of another
 * kind at the head stays queued while the request takes its default. One of the right kind that
 * does not fit the request is used up and also gives the default. Every request adds one
 * transcript line with its fields in UTF-8 and the answer given, and a script with any bad line is
 * refused whole, naming that line.
 */
#include "ui/scripted_ui.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/ui_factory.h"
#include "text/cp936.h"

namespace tallowmark::ui {
namespace {

// On a parse failure the test is marked failed but still gets a ScriptedUi with no answers, so the
// remaining checks run against defaults.
ScriptedUi Answers(std::string_view lines) {
  std::string error;
  std::optional<ScriptedUi> ui = ScriptedUi::FromText(lines, error);
  EXPECT_TRUE(ui.has_value()) << error;
  return ui ? std::move(*ui) : ScriptedUi({}, UiTranscript());
}

std::string Gbk(std::string_view utf8) { return GbkFromUtf8(utf8); }

// A dialog class shaped like the certificate selection: caption, prompt,
// items; OK ends with the selected position, Cancel with -2.
class PickDialog : public DialogHandler {
 public:
  explicit PickDialog(std::vector<std::string> items) : items_(std::move(items)) {}
  // Besides filling the combo, init measures each item and sets the drop-down width to the widest
  // (0 with no items), so the scripted window must serve these calls too.
  void OnInitDialog(DialogWindow& window) override {
    window.SetCaption(Gbk("请选择签名用的证书"));
    ComboBox& combo = window.Combo(kCertificateCombo);
    combo.SetText(Gbk("请选择证书"));
    int widest = 0;
    for (const std::string& item : items_) {
      combo.AddString(Gbk(item));
      widest = std::max(widest, window.MeasureText(Gbk(item)));
    }
    combo.SetDroppedWidth(widest);
  }
  // Records every command. OK ends with the selection, or -1 with none selected. Cancel ends with
  // -2 unless ignore_cancel is set, which gives a dialog that refuses to close.
  void OnCommand(DialogWindow& window, int command) override {
    commands.push_back(command);
    if (command == kDialogOk) window.EndDialog(window.Combo(kCertificateCombo).GetCurSel());
    if (command == kDialogCancel && !ignore_cancel) window.EndDialog(-2);
  }
  std::vector<int> commands;
  bool ignore_cancel = false;

 private:
  std::vector<std::string> items_;
};

// A dialog class that never ends by itself.
class StubbornDialog : public DialogHandler {
 public:
  void OnInitDialog(DialogWindow&) override {}
  void OnCommand(DialogWindow&, int) override {}
};

TEST(ScriptedUi, BoxesTakeMatchingAnswersAndKeepOthers) {
  // Comment and blank lines are not answers, so this script holds 4.
  ScriptedUi ui = Answers(
      "# a comment\n"
      "\n"
      "{\"dialog\":0}\n"
      "{\"box\":\"yes\"}\n"
      "{\"box\":\"ok\"}\n"
      "{\"box\":\"yes\"}\n");
  // An OK box meets a dialog answer: default OK, the answer stays.
  EXPECT_EQ(ui.MessageBox(Gbk("部分DN最多为5个"), Gbk("DN设置失败"), kBoxPlain), kAnswerOk);
  EXPECT_EQ(ui.answers_left(), 4u);
  PickDialog dialog({"签发者：Test CA ，主题：Alice"});
  EXPECT_EQ(ui.RunDialog(kResourceCertSelect, dialog), 0);
  EXPECT_EQ(ui.MessageBox("sign?", "confirm", kBoxQuestionYesNo), kAnswerYes);
  // "ok" on a Yes/No box is no button of it: used up, the default No applies.
  EXPECT_EQ(ui.MessageBox("sign?", "confirm", kBoxQuestionYesNo), kAnswerNo);
  // "yes" on an OK box: used up, OK.
  EXPECT_EQ(ui.MessageBox("stop", "c", kBoxStop), kAnswerOk);
  // Nothing left: the defaults.
  EXPECT_EQ(ui.MessageBox("sign?", "confirm", kBoxQuestionYesNo), kAnswerNo);
  EXPECT_EQ(ui.MessageBox("note", "c", kBoxExclamation), kAnswerOk);
  // The two mismatched box answers were used up and the last two calls found none, leaving 0.
  EXPECT_EQ(ui.answers_left(), 0u);

  // style is written as the number of the style constant passed in.
  const std::vector<std::string> expected = {
      R"({"kind":"box","caption":"DN设置失败","text":"部分DN最多为5个","style":0,"answer":"ok"})",
      R"({"kind":"dialog","resource":203,"caption":"请选择签名用的证书","prompt":"请选择证书","items":["签发者：Test CA ，主题：Alice"],"answer":0})",
      R"({"kind":"box","caption":"confirm","text":"sign?","style":36,"answer":"yes"})",
      R"({"kind":"box","caption":"confirm","text":"sign?","style":36,"answer":"no"})",
      R"({"kind":"box","caption":"c","text":"stop","style":16,"answer":"ok"})",
      R"({"kind":"box","caption":"confirm","text":"sign?","style":36,"answer":"no"})",
      R"({"kind":"box","caption":"c","text":"note","style":48,"answer":"ok"})",
  };
  EXPECT_EQ(ui.transcript(), expected);
}

// A dialog answer is a position, ok or cancel. A position outside the items selects nothing and is
// recorded as ok rather than as the number. A missing or other-kind answer presses Cancel.
TEST(ScriptedUi, DialogAnswers) {
  const struct {
    const char* label;
    const char* answers;
    int result;
    std::vector<int> commands;
    const char* recorded;
  } cases[] = {
      {"select item 1", "{\"dialog\":1}", 1, {kDialogOk}, "1"},
      {"item outside the list selects nothing", "{\"dialog\":5}", -1, {kDialogOk}, "\"ok\""},
      {"negative item selects nothing", "{\"dialog\":-1}", -1, {kDialogOk}, "\"ok\""},
      {"ok with nothing selected", "{\"dialog\":\"ok\"}", -1, {kDialogOk}, "\"ok\""},
      {"cancel", "{\"dialog\":\"cancel\"}", -2, {kDialogCancel}, "\"cancel\""},
      {"no answer left", "", -2, {kDialogCancel}, "\"cancel\""},
      {"answer of another kind", "{\"open\":\"/a\"}", -2, {kDialogCancel}, "\"cancel\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedUi ui = Answers(c.answers);
    PickDialog dialog({"one", "two"});
    // resource in the line is the number of kResourceCertChoice.
    EXPECT_EQ(ui.RunDialog(kResourceCertChoice, dialog), c.result);
    EXPECT_EQ(dialog.commands, c.commands);
    ASSERT_EQ(ui.transcript().size(), 1u);
    EXPECT_EQ(
        ui.transcript()[0],
        std::string(
            R"({"kind":"dialog","resource":104,"caption":"请选择签名用的证书","prompt":"请选择证书","items":["one","two"],"answer":)") +
            c.recorded + "}");
  }
}

TEST(ScriptedUi, DialogThatDoesNotEndIsCancelledThenGivenUp) {
  ScriptedUi ui = Answers("{\"dialog\":0}");
  PickDialog ignores_cancel({"one"});
  ignores_cancel.ignore_cancel = true;
  // OK ends it: Cancel is not needed.
  EXPECT_EQ(ui.RunDialog(kResourceCertSelect, ignores_cancel), 0);

  // Against a dialog that never ends, ScriptedUi gives up with -1 and records cancel.
  StubbornDialog stubborn;
  ScriptedUi ok = Answers("{\"dialog\":\"ok\"}");
  EXPECT_EQ(ok.RunDialog(kResourceCertSelect, stubborn), -1);
  ASSERT_EQ(ok.transcript().size(), 1u);
  EXPECT_NE(ok.transcript()[0].find("\"answer\":\"cancel\""), std::string::npos);
}

TEST(ScriptedUi, FileDialogs) {
  // The 1024 is the path buffer size that the overlong answer below is measured against; the flag
  // numbers do not reach the transcript.
  FileDialogRequest open{Gbk("选择文件"), "*.*", "", 0x1800, 1024, "", ""};
  FileDialogRequest save{Gbk("保存文件"), "*.*", "a.txt", 0x2802, 1024, "", ""};
  // The last answer is a slash and 1023 letters, 1024 bytes in all.
  ScriptedUi ui = Answers(
      "{\"open\":\"/tmp/文件.txt\"}\n"
      "{\"open\":\"cancel\"}\n"
      "{\"open\":\"error\"}\n"
      "{\"save\":\"cancel\"}\n"
      "{\"save\":\"/out/a.txt\"}\n"
      "{\"save\":\"/" +
      std::string(1023, 'x') + "\"}\n");
  // The chosen open path comes back converted to GBK.
  FileDialogResult r = ui.OpenFile(open);
  EXPECT_EQ(r.outcome, FileDialogResult::kChosen);
  EXPECT_EQ(r.path, Gbk("/tmp/文件.txt"));
  EXPECT_EQ(ui.OpenFile(open).outcome, FileDialogResult::kCancelled);
  EXPECT_EQ(ui.OpenFile(open).outcome, FileDialogResult::kFailed);
  // The next answer is a save answer: the open dialog is cancelled, the answer kept.
  EXPECT_EQ(ui.OpenFile(open).outcome, FileDialogResult::kCancelled);
  EXPECT_EQ(ui.SaveFile(save).outcome, FileDialogResult::kCancelled);
  r = ui.SaveFile(save);
  EXPECT_EQ(r.outcome, FileDialogResult::kChosen);
  EXPECT_EQ(r.path, "/out/a.txt");
  // 1024 bytes do not fit a 1024-byte buffer with its terminator.
  EXPECT_EQ(ui.SaveFile(save).outcome, FileDialogResult::kFailed);
  EXPECT_EQ(ui.SaveFile(save).outcome, FileDialogResult::kCancelled);  // none left

  // A path that did not fit is recorded as error, matching kFailed.
  const std::vector<std::string> expected = {
      R"({"kind":"open","title":"选择文件","filter":"*.*","answer":"/tmp/文件.txt"})",
      R"({"kind":"open","title":"选择文件","filter":"*.*","answer":"cancel"})",
      R"({"kind":"open","title":"选择文件","filter":"*.*","answer":"error"})",
      R"({"kind":"open","title":"选择文件","filter":"*.*","answer":"cancel"})",
      R"({"kind":"save","title":"保存文件","filter":"*.*","suggested":"a.txt","answer":"cancel"})",
      R"({"kind":"save","title":"保存文件","filter":"*.*","suggested":"a.txt","answer":"/out/a.txt"})",
      R"({"kind":"save","title":"保存文件","filter":"*.*","suggested":"a.txt","answer":"error"})",
      R"({"kind":"save","title":"保存文件","filter":"*.*","suggested":"a.txt","answer":"cancel"})",
  };
  EXPECT_EQ(ui.transcript(), expected);
}

// What a page's requests add to their lines: the origin on every kind, the
// form of a confirmed record, the whole content and recipient of a consent.
// A local caller's lines stay as they were (the tests above).
TEST(ScriptedUi, PageRequestsCarryOriginFormAndContent) {
  // A single answer: the box uses it, so every later request finds none and takes its default.
  ScriptedUi ui = Answers("{\"box\":\"yes\"}\n");
  const std::string origin = "https://bank.example";
  FormView form;
  form.fields = {Gbk("收款人：张三"), Gbk("金额：12.00")};
  form.files = {{Gbk("合同.pdf"), 12, std::string(64, 'a')}};
  const std::string text = Gbk("确认");
  const std::string caption = Gbk("确认签名");
  BoxRequest box;
  box.text = text;
  box.caption = caption;
  box.style = kBoxQuestionYesNo;
  box.origin = origin;
  box.form = &form;
  EXPECT_EQ(ui.Box(box), kAnswerYes);

  class PageDialog : public PickDialog {
   public:
    using PickDialog::PickDialog;
    // The dialog's origin comes from its handler's Context, not from RunDialog's arguments.
    DialogContext Context() const override { return {"https://bank.example", {}}; }
  } page_dialog({"Alice"});
  ui.RunDialog(kResourceCertSelect, page_dialog);

  FileDialogRequest open{"t", "*.*", "", 0, 1024, origin, ""};
  ui.OpenFile(open);
  PinRequest pin;
  pin.token = "T";
  pin.origin = origin;
  EXPECT_FALSE(ui.Pin(pin).has_value());

  ConsentRequest consent;
  consent.origin = origin;
  consent.method = "EncryptSource";
  consent.recipient = Gbk("CN=李四");
  ConsentRequest as_text = consent;
  as_text.content.kind = ConsentContent::kText;
  as_text.content.text = Gbk("全文");
  ConsentRequest as_form = consent;
  as_form.content.kind = ConsentContent::kForm;
  as_form.content.form = form;
  ConsentRequest as_bytes = consent;
  as_bytes.content.kind = ConsentContent::kBytes;
  as_bytes.content.bytes = 300;
  // sha256 is written as given; no real digest is needed here.
  as_bytes.content.sha256 = "ab12";
  for (const ConsentRequest* request : {&as_text, &as_form, &as_bytes}) ui.Consent(*request);

  const std::string form_json =
      R"({"fields":["收款人：张三","金额：12.00"],"files":[{"name":"合同.pdf","size":12,"sha256":")" +
      std::string(64, 'a') + R"("}]})";
  // An empty certificate and summary are still written, as is a null retriesLeft. recipient and
  // content follow summary.
  const std::vector<std::string> expected = {
      R"({"kind":"box","caption":"确认签名","text":"确认","style":36,"origin":"https://bank.example",)"
      R"("form":)" +
          form_json + R"(,"answer":"yes"})",
      R"({"kind":"dialog","resource":203,"caption":"请选择签名用的证书","prompt":"请选择证书",)"
      R"("items":["Alice"],"origin":"https://bank.example","answer":"cancel"})",
      R"({"kind":"open","title":"t","filter":"*.*","origin":"https://bank.example","answer":"cancel"})",
      R"({"kind":"pin","token":"T","certificate":"","retriesLeft":null,"origin":"https://bank.example",)"
      R"("answer":"cancel"})",
      R"({"kind":"consent","origin":"https://bank.example","method":"EncryptSource","certificate":"",)"
      R"("summary":"","recipient":"CN=李四","content":{"text":"全文"},"answer":"deny"})",
      R"({"kind":"consent","origin":"https://bank.example","method":"EncryptSource","certificate":"",)"
      R"("summary":"","recipient":"CN=李四","content":{"form":)" +
          form_json + R"(},"answer":"deny"})",
      R"({"kind":"consent","origin":"https://bank.example","method":"EncryptSource","certificate":"",)"
      R"("summary":"","recipient":"CN=李四","content":{"bytes":300,"sha256":"ab12"},"answer":"deny"})",
  };
  EXPECT_EQ(ui.transcript(), expected);
}

TEST(ScriptedUi, MalformedAnswersAreRefusedWithTheirLine) {
  const struct {
    const char* label;
    const char* lines;
    const char* error_has;
  } cases[] = {
      {"not JSON", "{\"box\":\"ok\"}\n{box", "line 2: not JSON"},
      {"unknown button", "{\"box\":\"maybe\"}", "line 1: unknown button"},
      {"button not text", "{\"box\":1}", "line 1"},
      {"two members", "{\"box\":\"ok\",\"dialog\":1}", "line 1: an answer is an object"},
      {"array", "[\"box\",\"ok\"]", "line 1"},
      {"unknown kind", "{\"window\":\"ok\"}", "line 1: unknown answer kind"},
      {"dialog word", "{\"dialog\":\"yes\"}", "line 1"},
      {"dialog huge number", "{\"dialog\":99999999999}", "line 1: item number out of range"},
      {"dialog fraction", "{\"dialog\":1.5}", "line 1"},
      {"empty path", "{\"open\":\"\"}", "line 1"},
      {"path not text", "{\"save\":null}", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    EXPECT_FALSE(ScriptedUi::FromText(c.lines, error).has_value());
    EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
  }
}

class UiFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a folder named from the process id and test name so concurrent runs do not
    // share files; leftovers of an earlier run are removed first.
    dir_ = std::filesystem::temp_directory_path() /
           ("tallowmark-ui-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(UiFactoryTest, AnswersFileAndAppendedLog) {
  const std::filesystem::path answers = dir_ / "answers.jsonl";
  std::ofstream(answers) << "{\"box\":\"yes\"}\n";
  const std::filesystem::path log = dir_ / "ui.log";
  // The log already holds a line that must survive, since the front ends append to it.
  std::ofstream(log) << "earlier line\n";

  std::string error;
  std::unique_ptr<UserInterface> ui = platform::MakeUserInterface(answers.string(), log, &error);
  ASSERT_NE(ui, nullptr) << error;
  EXPECT_EQ(ui->MessageBox("t", "c", kBoxQuestionYesNo), kAnswerYes);

  // A second front end on the same log. Its lines follow the first one's in call order, and the
  // none front end records its default answers too.
  std::unique_ptr<UserInterface> none = platform::MakeUserInterface("none", log, &error);
  ASSERT_NE(none, nullptr) << error;
  EXPECT_EQ(none->MessageBox("t", "c", kBoxQuestionYesNo), kAnswerNo);
  FileDialogRequest request{"t", "*.*", "", 0, 1024, "", ""};
  EXPECT_EQ(none->OpenFile(request).outcome, FileDialogResult::kCancelled);

  // Both front ends are still alive when the file is read, so each line must be in the file as
  // soon as its request is answered.
  EXPECT_EQ(ReadAll(log),
            "earlier line\n"
            R"({"kind":"box","caption":"c","text":"t","style":36,"answer":"yes"})"
            "\n"
            R"({"kind":"box","caption":"c","text":"t","style":36,"answer":"no"})"
            "\n"
            R"({"kind":"open","title":"t","filter":"*.*","answer":"cancel"})"
            "\n");
}

TEST_F(UiFactoryTest, UnusableAnswersOrLogGiveNothing) {
  std::string error;
  EXPECT_EQ(platform::MakeUserInterface((dir_ / "absent.jsonl").string(), std::nullopt, &error),
            nullptr);
  EXPECT_NE(error.find("cannot read the answers file"), std::string::npos);

  const std::filesystem::path bad = dir_ / "bad.jsonl";
  std::ofstream(bad) << "{\"box\":\"ok\"}\n{\"box\":\"later\"}\n";
  error.clear();
  EXPECT_EQ(platform::MakeUserInterface(bad.string(), dir_ / "ui.log", &error), nullptr);
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ui.log"));  // refused before the log was made

  error.clear();
  // The log's folder does not exist, so appending fails and no front end is made.
  EXPECT_EQ(platform::MakeUserInterface("none", dir_ / "no-such-folder" / "ui.log", &error),
            nullptr);
  EXPECT_NE(error.find("cannot append"), std::string::npos) << error;
}

}  // namespace
}  // namespace tallowmark::ui

namespace tallowmark::ui {
namespace {

TEST(ScriptedUiConsent, TakesConsentAnswersInOrderAndDeniesByDefault) {
  // Five answers; the box answer in third place blocks consent until MessageBox takes it.
  ScriptedUi ui = Answers(
      "{\"consent\":\"always\"}\n{\"consent\":\"always\"}\n{\"box\":\"ok\"}\n"
      "{\"consent\":\"deny\"}\n{\"consent\":\"allow\"}\n");
  ConsentRequest connect;
  connect.origin = "https://bank.example";
  connect.method = "connect";
  connect.offer_always = true;
  ConsentRequest sign = connect;
  sign.method = "SignData";
  sign.certificate = GbkFromUtf8("C=CN, O=Org, CN=张三");
  sign.summary = GbkFromUtf8("text, 6 bytes: 我同意");
  sign.offer_always = false;

  // connect offers Always and gets it. sign does not, so the second always is used up as Deny. The
  // third call meets the box answer and denies without taking it.
  EXPECT_EQ(ui.Consent(connect), ConsentAnswer::kAlways);
  EXPECT_EQ(ui.Consent(sign), ConsentAnswer::kDeny) << "always where not offered";
  EXPECT_EQ(ui.Consent(sign), ConsentAnswer::kDeny) << "a box answer in front: the default";
  EXPECT_EQ(ui.MessageBox("x", "y", kBoxPlain), kAnswerOk);
  EXPECT_EQ(ui.Consent(sign), ConsentAnswer::kDeny);
  EXPECT_EQ(ui.Consent(sign), ConsentAnswer::kAllow);
  EXPECT_EQ(ui.Consent(sign), ConsentAnswer::kDeny) << "none left";
  // Seven calls give seven lines, including the three that took defaults.
  ASSERT_EQ(ui.transcript().size(), 7u);
  EXPECT_EQ(ui.transcript()[0],
            R"({"kind":"consent","origin":"https://bank.example","method":"connect",)"
            R"("certificate":"","summary":"","answer":"always"})");
  EXPECT_EQ(
      ui.transcript()[1],
      R"({"kind":"consent","origin":"https://bank.example","method":"SignData",)"
      R"("certificate":"C=CN, O=Org, CN=张三","summary":"text, 6 bytes: 我同意","answer":"deny"})");
}

TEST(ScriptedUiConsent, RefusesMalformedConsentAnswers) {
  // null is malformed too, and each error names consent.
  for (const char* line : {R"({"consent":"yes"})", R"({"consent":1})", R"({"consent":null})"}) {
    std::string error;
    EXPECT_FALSE(ScriptedUi::FromText(line, error).has_value()) << line;
    EXPECT_NE(error.find("consent"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tallowmark::ui
