// CallbackUi: what the host's function is handed for each kind of box and
// dialog, what its answers become, what the transcript keeps, and that a
// PIN leaves no trace.
#include "ui/callback_ui.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "text/cp936.h"

namespace tallowmark::ui {
namespace {

using Json = nlohmann::json;

// Host: records each request and gives one fixed answer; keeps where the
// answer buffer was, so a test can look at it afterwards.
struct Host {
  explicit Host(std::string given) : answer(std::move(given)) {}

  std::string answer;
  // Every request line received, in order; each case below expects exactly one.
  std::vector<std::string> requests;
  // The answer buffer of the latest call, kept so the loop can check that CallbackUi zeroed it. It
  // stays null with size 0 if Ask is never called.
  const char* buffer = nullptr;
  std::size_t buffer_size = 0;

  // Copies at most size bytes of the answer, with no terminator, and returns the full answer
  // length even when it did not fit. A return above size therefore tells the caller the answer was
  // cut: 13 answer bytes into an 8-byte buffer copies 8 and returns 13.
  static std::size_t Ask(void* user_data, const char* request, char* out, std::size_t size) {
    auto* host = static_cast<Host*>(user_data);
    host->requests.emplace_back(request);
    host->buffer = out;
    host->buffer_size = size;
    std::memcpy(out, host->answer.data(), std::min(host->answer.size(), size));
    return host->answer.size();
  }
};

// True when every byte is zero. It is also true for size 0, so the null buffer of a host that was
// never asked passes.
bool AllZero(const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// A certificate dialog class with two items that ends with the selection
// on OK and with -1 on Cancel.
class TwoItems : public DialogHandler {
 public:
  void OnInitDialog(DialogWindow& window) override {
    window.SetCaption(GbkFromUtf8("请选择证书"));
    window.Combo(kCertificateCombo).SetText("prompt");
    window.Combo(kCertificateCombo).AddString(GbkFromUtf8("甲"));
    window.Combo(kCertificateCombo).AddString("B");
  }
  // OK ends with the combo's current selection, so an answer that selected nothing ends with what
  // GetCurSel gives for no selection (the -1 case below). Any other command ends with -1, so
  // Cancel and an empty OK give the same result.
  void OnCommand(DialogWindow& window, int command) override {
    window.EndDialog(command == kDialogOk ? window.Combo(kCertificateCombo).GetCurSel() : -1);
  }
};

TEST(CallbackUiTest, BoxesAndDialogsGetTheirRequestLineAndTheirAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    // What was shown: the outcome as a short text.
    std::string (*show)(CallbackUi& ui);
    const char* request;
    const char* outcome;
  };
  // Each lambda makes one call on the UI and turns its result into text, so one outcome column
  // covers boxes, dialogs and file dialogs alike.
  const auto yes_no = [](CallbackUi& ui) {
    return std::string(BoxAnswerName(ui.MessageBox(GbkFromUtf8("确认？"), "Q", kBoxQuestionYesNo)));
  };
  const auto ok_box = [](CallbackUi& ui) {
    return std::string(BoxAnswerName(ui.MessageBox("text", "caption", kBoxExclamation)));
  };
  const auto dialog = [](CallbackUi& ui) {
    TwoItems handler;
    return std::to_string(ui.RunDialog(kResourceCertSelect, handler));
  };
  // The chosen path comes back in GBK. Converting it to UTF-8 lets it be compared with the UTF-8
  // path written in the answer.
  const auto open = [](CallbackUi& ui) {
    FileDialogRequest request{"title", "*.*", "", 0, 1024, "", ""};
    const FileDialogResult result = ui.OpenFile(request);
    return result.outcome == FileDialogResult::kChosen   ? Utf8FromGbk(result.path)
           : result.outcome == FileDialogResult::kFailed ? std::string("failed")
                                                         : std::string("cancelled");
  };
  const auto save = [](CallbackUi& ui) {
    FileDialogRequest request{"title", "*.*", "a.txt", 0, 1024, "", ""};
    return ui.SaveFile(request).outcome == FileDialogResult::kFailed ? std::string("failed")
                                                                     : std::string("other");
  };
  // Expected request lines are UTF-8 although the texts were passed in GBK. The open line, whose
  // suggested name is empty, has no suggested member, and neither file line carries the flag or
  // buffer-size numbers.
  const char* const kYesNo = R"({"kind":"box","caption":"Q","text":"确认？","style":36})";
  const char* const kOkBox = R"({"kind":"box","caption":"caption","text":"text","style":48})";
  const char* const kDialog =
      R"({"kind":"dialog","resource":203,"caption":"请选择证书","prompt":"prompt","items":["甲","B"]})";
  const char* const kOpen = R"({"kind":"open","title":"title","filter":"*.*"})";
  const char* const kSave = R"({"kind":"save","title":"title","filter":"*.*","suggested":"a.txt"})";
  // Unusable answers fall back to the request's default rather than failing: a Yes/No box falls to
  // No, an OK-only box to OK, a dialog to -1 and an open dialog to cancelled. Only the word error
  // gives failed.
  const Case cases[] = {
      {"yes", R"({"box":"yes"})", yes_no, kYesNo, "yes"},
      {"no answer: No", "", yes_no, kYesNo, "no"},
      {"ok on a Yes/No box: No", R"({"box":"ok"})", yes_no, kYesNo, "no"},
      {"ok box, cancel: OK", R"({"box":"cancel"})", ok_box, kOkBox, "ok"},
      {"dialog item 1", R"({"dialog":1})", dialog, kDialog, "1"},
      {"dialog item out of range: OK with none", R"({"dialog":7})", dialog, kDialog, "-1"},
      {"dialog, a box answer: Cancel", R"({"box":"yes"})", dialog, kDialog, "-1"},
      {"open a path", R"({"open":"/tmp/文件.txt"})", open, kOpen, "/tmp/文件.txt"},
      {"open, error", R"({"open":"error"})", open, kOpen, "failed"},
      {"open, a save answer: Cancel", R"({"save":"/tmp/a"})", open, kOpen, "cancelled"},
      {"save, error", R"({"save":"error"})", save, kSave, "failed"},
      {"malformed", R"({"box":"yes")", yes_no, kYesNo, "no"},
  };
  for (const Case& c : cases) {
    Host host{c.answer};
    // A fresh Host and CallbackUi per case, so requests, transcript and buffer never carry over
    // between cases.
    CallbackUi ui(&Host::Ask, &host, UiTranscript());
    EXPECT_EQ(c.show(ui), c.outcome) << c.name;
    ASSERT_EQ(host.requests.size(), 1u) << c.name;
    EXPECT_EQ(host.requests[0], c.request) << c.name;
    // The transcript line is the request with the answer added last.
    ASSERT_EQ(ui.transcript().size(), 1u) << c.name;
    Json logged = Json::parse(ui.transcript()[0]);
    ASSERT_TRUE(logged.contains("answer")) << c.name;
    logged.erase("answer");
    EXPECT_EQ(logged, Json::parse(c.request)) << c.name;
    // The answer bytes are wiped after use in every case, including empty, malformed and
    // mismatched answers.
    EXPECT_TRUE(AllZero(host.buffer, host.buffer_size)) << c.name;
  }
}

TEST(CallbackUiTest, ConsentTakesAllowAlwaysWhereOfferedElseDeny) {
  struct Case {
    const char* name;
    const char* answer;
    bool offer_always;
    ConsentAnswer expected;
  };
  // Only an object whose single member is consent counts. always is taken only when offer_always
  // is set, and every other answer gives Deny, including an empty, other-kind or two-member one.
  const Case cases[] = {
      {"allow", R"({"consent":"allow"})", false, ConsentAnswer::kAllow},
      {"always offered", R"({"consent":"always"})", true, ConsentAnswer::kAlways},
      {"always not offered", R"({"consent":"always"})", false, ConsentAnswer::kDeny},
      {"deny", R"({"consent":"deny"})", true, ConsentAnswer::kDeny},
      {"no answer", "", true, ConsentAnswer::kDeny},
      {"another kind", R"({"box":"yes"})", true, ConsentAnswer::kDeny},
      {"two members", R"({"consent":"allow","box":"yes"})", true, ConsentAnswer::kDeny},
  };
  for (const Case& c : cases) {
    Host host{c.answer};
    CallbackUi ui(&Host::Ask, &host, UiTranscript());
    ConsentRequest request;
    request.origin = "https://bank.example";
    request.method = "SignData";
    request.certificate = GbkFromUtf8("C=CN, O=Org, CN=张三");
    request.summary = GbkFromUtf8("text, 9 bytes: 我同意");
    request.offer_always = c.offer_always;
    EXPECT_EQ(ui.Consent(request), c.expected) << c.name;
    ASSERT_EQ(host.requests.size(), 1u);
    // offer_always is not part of the request line, so the host sees the same line whether or not
    // Always may be chosen.
    EXPECT_EQ(host.requests[0],
              R"({"kind":"consent","origin":"https://bank.example","method":"SignData",)"
              R"("certificate":"C=CN, O=Org, CN=张三","summary":"text, 9 bytes: 我同意"})")
        << c.name;
    ASSERT_EQ(ui.transcript().size(), 1u);
    // The transcript records the effective answer, so an always that was not offered is written as
    // the deny it became.
    EXPECT_EQ(Json::parse(ui.transcript()[0])["answer"], ConsentAnswerName(c.expected)) << c.name;
  }
}

TEST(CallbackUiTest, PinIsHandedOverOnlyAsASecretAndLeavesNoTrace) {
  struct Case {
    const char* name;
    const char* answer;
    const char* pin;  // nullptr: cancelled
  };
  // Accepted: whitespace around the object and escapes in the string, where the surrogate pair
  // joins into one four-byte UTF-8 character. Refused, and so cancelled: the word cancel itself, a
  // lone surrogate, a raw control character, a number, trailing text and a missing closing quote.
  const Case cases[] = {
      {"digits", R"({"pin":"1234"})", "1234"},
      {"blanks and escapes", " { \"pin\" : \"a\\\"b\\\\c\\u00e9\\ud83d\\ude00\" } ", "a\"b\\cé😀"},
      {"cancel", R"({"pin":"cancel"})", nullptr},
      {"no answer", "", nullptr},
      {"another kind", R"({"box":"ok"})", nullptr},
      {"unterminated", R"({"pin":"1234)", nullptr},
      {"trailing text", R"({"pin":"1234"} x)", nullptr},
      {"lone surrogate", R"({"pin":"\udc00"})", nullptr},
      {"control character", "{\"pin\":\"12\n34\"}", nullptr},
      {"not a string", R"({"pin":1234})", nullptr},
  };
  for (const Case& c : cases) {
    Host host{c.answer};
    CallbackUi ui(&Host::Ask, &host, UiTranscript());
    PinRequest request;
    request.token = GbkFromUtf8("张三的令牌");
    request.certificate = "C=CN, CN=Alice";
    const std::optional<SecretText> pin = ui.Pin(request);
    EXPECT_EQ(pin.has_value(), c.pin != nullptr) << c.name;
    if (pin && c.pin) {
      EXPECT_EQ(pin->view(), c.pin) << c.name;
    }
    ASSERT_EQ(host.requests.size(), 1u);
    // retriesLeft is null when retries_left is unset, and the token is sent in UTF-8.
    EXPECT_EQ(
        host.requests[0],
        R"({"kind":"pin","token":"张三的令牌","certificate":"C=CN, CN=Alice","retriesLeft":null})");
    ASSERT_EQ(ui.transcript().size(), 1u);
    // The transcript only says entered or cancel, and the next check makes sure the PIN text
    // itself is absent from it.
    EXPECT_EQ(Json::parse(ui.transcript()[0])["answer"], c.pin ? "entered" : "cancel") << c.name;
    if (c.pin) {
      EXPECT_EQ(ui.transcript()[0].find(c.pin), std::string::npos) << c.name;
    }
    EXPECT_TRUE(AllZero(host.buffer, host.buffer_size)) << c.name;
  }

  // PinRequestLine builds the same request line on its own; a set retries_left comes out as a JSON
  // number.
  PinRequest low;
  low.retries_left = 2;
  EXPECT_EQ(Json::parse(PinRequestLine(low))["retriesLeft"], 2);
}

TEST(CallbackUiTest, AnswerLongerThanTheBufferTakesTheDefault) {
  struct Liar {
    // Claims an answer one byte longer than the buffer, while the bytes it did copy form a valid
    // yes. CallbackUi must reject the whole answer and use the default No.
    static std::size_t Ask(void*, const char*, char* out, std::size_t size) {
      std::memcpy(out, R"({"box":"yes"})", 13);
      return size + 1;
    }
  };
  // user_data may be null because Liar::Ask never reads it.
  CallbackUi ui(&Liar::Ask, nullptr, UiTranscript());
  EXPECT_EQ(ui.MessageBox("t", "c", kBoxQuestionYesNo), kAnswerNo);
}

}  // namespace
}  // namespace tallowmark::ui
