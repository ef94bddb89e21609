// Consent and PIN in the front ends without a desktop (scripted answers,
// defaults, terminal), the transcript lines they write, and the recording
// wrapper that gives the desktop front end its transcript.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui_factory.h"
#include "text/cp936.h"
#include "ui/gui_module.h"
#include "ui/recording_ui.h"
#include "ui/scripted_ui.h"
#include "ui/terminal_ui.h"

namespace tallowmark::ui {
namespace {

// Deleter for tmpfile handles. unique_ptr calls it only for a non-null pointer, so a failed
// tmpfile never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Gives the terminal front end its typed input: the text is written to a temporary file and
// rewound, so reading starts at the first line and meets end of file after the last.
File Input(const std::string& typed) {
  File file(std::tmpfile());
  std::fputs(typed.c_str(), file.get());
  std::rewind(file.get());
  return file;
}

// Reads back everything the front end wrote. The rewind both starts at the beginning and supplies
// the positioning call C streams need between writing and reading the same file.
std::string Shown(std::FILE* out) {
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
  return text;
}

// issuer is set, yet the expected consent lines have no issuer member, so the tests also check
// that the issuer is left out of the line.
ConsentRequest SignRequest(bool offer_always) {
  ConsentRequest request;
  request.origin = "https://bank.example";
  request.method = "SignData";
  request.certificate = GbkFromUtf8("C=CN, O=Org, CN=Alice");
  request.issuer = GbkFromUtf8("CN=Test CA");
  request.summary = GbkFromUtf8("text, 18 bytes: 我同意支付 1,280.00 元");
  request.offer_always = offer_always;
  return request;
}

// An unset retries value comes out as retriesLeft null in the request and transcript lines.
PinRequest TokenRequest(std::optional<int> retries) {
  PinRequest request;
  request.token = GbkFromUtf8("Alice token");
  request.certificate = GbkFromUtf8("C=CN, O=Org, CN=Alice");
  request.retries_left = retries;
  return request;
}

// The consent line up to the opening quote of its answer; tests append the answer word, then the
// closing quote and brace.
constexpr const char* kConsentLine =
    R"({"kind":"consent","origin":"https://bank.example","method":"SignData",)"
    R"("certificate":"C=CN, O=Org, CN=Alice","summary":"text, 18 bytes: 我同意支付 1,280.00 元",)"
    R"("answer":")";

struct ConsentCase {
  const char* name;
  const char* answers;  // scripted answers
  bool offer_always;
  ConsentAnswer expected;
  const char* recorded;
};

class ScriptedConsent : public ::testing::TestWithParam<ConsentCase> {};

// One answer per line; empty text is a valid script with no answers, which the NoAnswerLeft case
// relies on.
TEST_P(ScriptedConsent, AnswersAndRecords) {
  const ConsentCase& c = GetParam();
  std::string error;
  std::optional<ScriptedUi> ui = ScriptedUi::FromText(c.answers, error);
  ASSERT_TRUE(ui) << error;
  EXPECT_EQ(ui->Consent(SignRequest(c.offer_always)), c.expected);
  ASSERT_EQ(ui->transcript().size(), 1u);
  EXPECT_EQ(ui->transcript()[0], std::string(kConsentLine) + c.recorded + "\"}");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedConsent,
    ::testing::Values(
        ConsentCase{"Allow", R"({"consent":"allow"})", false, ConsentAnswer::kAllow, "allow"},
        ConsentCase{"AlwaysOffered", R"({"consent":"always"})", true, ConsentAnswer::kAlways,
                    "always"},
        // Not offered: the request cannot be granted for good; it is denied.
        ConsentCase{"AlwaysNotOffered", R"({"consent":"always"})", false, ConsentAnswer::kDeny,
                    "deny"},
        ConsentCase{"Deny", R"({"consent":"deny"})", true, ConsentAnswer::kDeny, "deny"},
        ConsentCase{"NoAnswerLeft", "", true, ConsentAnswer::kDeny, "deny"},
        // A box answer in front is kept for a box; consent takes its default.
        ConsentCase{"OtherKindInFront", "{\"box\":\"ok\"}\n{\"consent\":\"allow\"}", false,
                    ConsentAnswer::kDeny, "deny"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three answers: entered, cancel, and a consent answer that the third PIN request cannot use. The
// first two are used up and the last stays, leaving 1.
TEST(ScriptedPin, EnteredCancelledAndDefaultNeverRecordThePin) {
  std::string error;
  std::optional<ScriptedUi> ui = ScriptedUi::FromText(
      "{\"pin\":\"4711-secret\"}\n{\"pin\":\"cancel\"}\n{\"consent\":\"allow\"}\n", error);
  ASSERT_TRUE(ui) << error;
  std::optional<SecretText> pin = ui->Pin(TokenRequest(std::nullopt));
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->view(), "4711-secret");
  EXPECT_FALSE(ui->Pin(TokenRequest(2)));
  // A consent answer in front: the PIN takes its default and the answer stays.
  EXPECT_FALSE(ui->Pin(TokenRequest(1)));
  EXPECT_EQ(ui->answers_left(), 1u);

  const std::vector<std::string> expected = {
      R"({"kind":"pin","token":"Alice token","certificate":"C=CN, O=Org, CN=Alice","retriesLeft":null,"answer":"entered"})",
      R"({"kind":"pin","token":"Alice token","certificate":"C=CN, O=Org, CN=Alice","retriesLeft":2,"answer":"cancel"})",
      R"({"kind":"pin","token":"Alice token","certificate":"C=CN, O=Org, CN=Alice","retriesLeft":1,"answer":"cancel"})"};
  EXPECT_EQ(ui->transcript(), expected);
  // No line may hold even part of the PIN.
  for (const std::string& line : ui->transcript()) EXPECT_EQ(line.find("4711"), std::string::npos);
}

// Bad consent and PIN values are refused when the script is read, not when they would be used: an
// unknown consent word, non-text values and an empty PIN.
TEST(ScriptedAnswers, MalformedConsentAndPinAreRefused) {
  for (const char* bad :
       {R"({"consent":"yes"})", R"({"consent":1})", R"({"pin":""})", R"({"pin":1234})"}) {
    std::string error;
    EXPECT_FALSE(ScriptedUi::FromText(bad, error)) << bad;
    EXPECT_NE(error.find("line 1"), std::string::npos) << bad;
  }
  std::string error;
  // A PIN of 257 characters is refused when the script is read.
  EXPECT_FALSE(ScriptedUi::FromText(R"({"pin":")" + std::string(257, '1') + "\"}", error));
}

// The none front end denies consent even where Always is offered, and cancels every PIN.
TEST(NoneUi, DeniesAndCancels) {
  std::string error;
  std::unique_ptr<UserInterface> ui = platform::MakeUserInterface("none", std::nullopt, &error);
  ASSERT_TRUE(ui) << error;
  EXPECT_EQ(ui->Consent(SignRequest(true)), ConsentAnswer::kDeny);
  EXPECT_FALSE(ui->Pin(TokenRequest(std::nullopt)));
}

struct TerminalConsentCase {
  const char* name;
  const char* typed;
  bool offer_always;
  ConsentAnswer expected;
};

class TerminalConsent : public ::testing::TestWithParam<TerminalConsentCase> {};

// The front end asks again after an answer that does not fit and gives Deny at end of input. It
// still writes one transcript line per Consent call, however many times it asked.
TEST_P(TerminalConsent, AsksUntilAnAnswerFits) {
  const TerminalConsentCase& c = GetParam();
  File in = Input(c.typed);
  File out(std::tmpfile());
  TerminalUi ui(UiTranscript(), in.get(), out.get());
  EXPECT_EQ(ui.Consent(SignRequest(c.offer_always)), c.expected);
  ASSERT_EQ(ui.transcript().size(), 1u);
  const std::string shown = Shown(out.get());
  // The shown text holds the origin, the method words with the method name, the certificate and
  // the summary; the Always choice is printed only when offered.
  EXPECT_NE(shown.find("https://bank.example"), std::string::npos);
  EXPECT_NE(shown.find("对内容签名（SignData）"), std::string::npos);
  EXPECT_NE(shown.find("C=CN, O=Org, CN=Alice"), std::string::npos);
  EXPECT_NE(shown.find("我同意支付"), std::string::npos);
  EXPECT_EQ(shown.find("总是允许(w)") != std::string::npos, c.offer_always);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalConsent,
    ::testing::Values(TerminalConsentCase{"Allow", "a\n", false, ConsentAnswer::kAllow},
                      TerminalConsentCase{"AlwaysOffered", "w\n", true, ConsentAnswer::kAlways},
                      // Not offered: "w" is no answer, so the question comes again.
                      TerminalConsentCase{"AlwaysNotOffered", "w\nallow\n", false,
                                          ConsentAnswer::kAllow},
                      TerminalConsentCase{"Deny", "d\n", true, ConsentAnswer::kDeny},
                      TerminalConsentCase{"EndOfInput", "maybe\n", true, ConsentAnswer::kDeny}),
    [](const auto& info) { return std::string(info.param.name); });

// The PIN is read up to its newline, final_try adds the last-try warning, and the typed PIN never
// appears in the output.
TEST(TerminalPin, ReadsThePinAndShowsTheWarningButNeverThePin) {
  File in = Input("4711-secret\n\n");
  File out(std::tmpfile());
  TerminalUi ui(UiTranscript(), in.get(), out.get());
  PinRequest last = TokenRequest(1);
  last.final_try = true;
  std::optional<SecretText> pin = ui.Pin(last);
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->view(), "4711-secret");
  EXPECT_FALSE(ui.Pin(TokenRequest(std::nullopt)));  // empty line cancels
  EXPECT_FALSE(ui.Pin(TokenRequest(std::nullopt)));  // end of input cancels
  const std::string shown = Shown(out.get());
  EXPECT_NE(shown.find("Alice token"), std::string::npos);
  EXPECT_NE(shown.find("最后一次尝试"), std::string::npos);
  EXPECT_EQ(shown.find("4711"), std::string::npos);
  // All three calls are recorded; the first carries its retriesLeft of 1 together with entered.
  ASSERT_EQ(ui.transcript().size(), 3u);
  EXPECT_NE(ui.transcript()[0].find(R"("retriesLeft":1,"answer":"entered")"), std::string::npos);
  EXPECT_NE(ui.transcript()[1].find(R"("answer":"cancel")"), std::string::npos);
}

// A front end that answers from a queue without recording anything, as the
// desktop one does; the dialog picks item 1 and presses OK.
class SilentUi : public UserInterface {
 public:
  // Answers Yes to every box; MessageBox calls reach it through RecordingUi, as the first check of
  // the test shows.
  BoxAnswer Box(const BoxRequest&) override { return kAnswerYes; }
  // Each run starts a new window and calls init. A handler that ends during init returns that
  // value and gets no command. Otherwise item 1 is selected and OK pressed, and a handler that
  // still has not ended gives -1.
  int RunDialog(int, DialogHandler& handler) override {
    window_ = RecordedDialog();
    handler.OnInitDialog(window_);
    if (window_.end_value()) return *window_.end_value();
    window_.combo().Select(1);
    handler.OnCommand(window_, kDialogOk);
    return window_.end_value().value_or(-1);
  }
  FileDialogResult OpenFile(const FileDialogRequest& request) override {
    return ChosenPath(request, "/tmp/合同.pdf");
  }
  FileDialogResult SaveFile(const FileDialogRequest&) override { return {}; }
  // Answers Always to every consent, so the test can see how RecordingUi treats Always where it
  // was not offered.
  ConsentAnswer Consent(const ConsentRequest&) override { return ConsentAnswer::kAlways; }
  std::optional<SecretText> Pin(const PinRequest&) override {
    return SecretText(std::string("0000"));
  }

 private:
  RecordedDialog window_;
};

// Ends with the command itself, so RunDialog returns kDialogOk, and keeps the selection in chosen;
// -2 means OnCommand never ran.
class TwoItems : public DialogHandler {
 public:
  void OnInitDialog(DialogWindow& window) override {
    window.SetCaption(GbkFromUtf8("请选择签名用的证书"));
    window.Combo(kCertificateCombo).SetText(GbkFromUtf8("请选择证书"));
    window.Combo(kCertificateCombo).AddString("one");
    window.Combo(kCertificateCombo).AddString("two");
  }
  void OnCommand(DialogWindow& window, int command) override {
    chosen = window.Combo(kCertificateCombo).GetCurSel();
    window.EndDialog(command);
  }
  int chosen = -2;
};

TEST(RecordingUi, RecordsWhatTheWrappedFrontEndAnswered) {
  RecordingUi ui(std::make_unique<SilentUi>(), UiTranscript());
  EXPECT_EQ(
      ui.MessageBox(GbkFromUtf8("部分DN最多为5个"), GbkFromUtf8("DN设置失败"), kBoxQuestionYesNo),
      kAnswerYes);
  TwoItems dialog;
  EXPECT_EQ(ui.RunDialog(kResourceCertSelect, dialog), kDialogOk);
  EXPECT_EQ(dialog.chosen, 1);
  FileDialogRequest request{GbkFromUtf8("选择文件"), "*.*", "", 0, 1024, "", ""};
  EXPECT_EQ(ui.OpenFile(request).path, GbkFromUtf8("/tmp/合同.pdf"));
  // "Always" where it was not offered is not passed on.
  EXPECT_EQ(ui.Consent(SignRequest(false)), ConsentAnswer::kDeny);
  EXPECT_EQ(ui.Consent(SignRequest(true)), ConsentAnswer::kAlways);
  std::optional<SecretText> pin = ui.Pin(TokenRequest(std::nullopt));
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->view(), "0000");

  // The dialog line records the selected item 1, not the kDialogOk that RunDialog returned. The
  // PIN line says entered without the PIN.
  const std::vector<std::string> expected = {
      R"({"kind":"box","caption":"DN设置失败","text":"部分DN最多为5个","style":36,"answer":"yes"})",
      R"({"kind":"dialog","resource":203,"caption":"请选择签名用的证书","prompt":"请选择证书","items":["one","two"],"answer":1})",
      R"({"kind":"open","title":"选择文件","filter":"*.*","answer":"/tmp/合同.pdf"})",
      std::string(kConsentLine) + "deny\"}",
      std::string(kConsentLine) + "always\"}",
      R"({"kind":"pin","token":"Alice token","certificate":"C=CN, O=Org, CN=Alice","retriesLeft":null,"answer":"entered"})"};
  EXPECT_EQ(ui.transcript(), expected);
}

class EndsAtOnce : public DialogHandler {
 public:
  void OnInitDialog(DialogWindow& window) override { window.EndDialog(-1); }
  void OnCommand(DialogWindow&, int) override {}
};

TEST(RecordingUi, DialogEndedBeforeAnyoneAnsweredIsRecordedWithoutAnswer) {
  RecordingUi ui(std::make_unique<SilentUi>(), UiTranscript());
  EndsAtOnce dialog;
  // SilentUi returns the -1 set during init before pressing anything, so no answer was given and
  // the line records null.
  EXPECT_EQ(ui.RunDialog(kResourceCertChoice, dialog), -1);
  ASSERT_EQ(ui.transcript().size(), 1u);
  EXPECT_NE(ui.transcript()[0].find(R"("answer":null)"), std::string::npos);
}

// The environment is process-wide, so prior values are saved first and set back at the end. Using
// EXPECT rather than ASSERT means a failure cannot skip the restore.
TEST(GuiFrontEnd, WithoutADisplayItRefusesWithAReason) {
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  std::string error;
  // With no display variable set, the desktop front end is refused and the reason names DISPLAY.
  EXPECT_FALSE(platform::MakeUserInterface("gui", std::nullopt, &error));
  EXPECT_NE(error.find("DISPLAY"), std::string::npos) << error;
  // A module that is not there is named in the message.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // With QT_QPA_PLATFORM set to offscreen the display check no longer stops it, and the failure
  // now names the module path from TALLOWMARK_QT_MODULE.
  setenv("TALLOWMARK_QT_MODULE", "/nonexistent/libtallowmark-qt.so", 1);
  EXPECT_FALSE(platform::MakeUserInterface("gui", std::nullopt, &error));
  EXPECT_NE(error.find("/nonexistent/libtallowmark-qt.so"), std::string::npos) << error;
  unsetenv("TALLOWMARK_QT_MODULE");
  unsetenv("QT_QPA_PLATFORM");
  // Only variables that had a value are set again; the others were unset above and stay unset.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
  }
}

}  // namespace
}  // namespace tallowmark::ui
