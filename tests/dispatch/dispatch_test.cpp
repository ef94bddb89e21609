// The dispatch's failure boundary: a method that an exception leaves fails
// with its own code and the control goes on working.
#include "dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/errors.h"
#include "ui/default_ui.h"

namespace tallowmark::dispatch {
namespace {

// A user interface whose boxes fail the way a front end might: with a logic
// error or with memory exhausted.
class ThrowingUi final : public ui::UserInterface {
 public:
  enum Kind { kNothing, kLogicError, kOutOfMemory };
  Kind throws = kNothing;
  int boxes = 0;

  ui::BoxAnswer Box(const ui::BoxRequest& request) override {
    ++boxes;
    if (throws == kLogicError) throw std::runtime_error("front end failed");
    if (throws == kOutOfMemory) throw std::bad_alloc();
    return ui::DefaultUi::Instance().Box(request);
  }
  int RunDialog(int resource, ui::DialogHandler& handler) override {
    return ui::DefaultUi::Instance().RunDialog(resource, handler);
  }
  ui::FileDialogResult OpenFile(const ui::FileDialogRequest& request) override {
    return ui::DefaultUi::Instance().OpenFile(request);
  }
  ui::FileDialogResult SaveFile(const ui::FileDialogRequest& request) override {
    return ui::DefaultUi::Instance().SaveFile(request);
  }
};

CallResult Call(Control& control, std::string_view name, std::vector<InArg> in) {
  const MethodInfo* method = FindMethod(name);
  if (method == nullptr) throw std::logic_error("no method " + std::string(name));
  std::optional<CallResult> result = Invoke(control, *method, in);
  if (!result) throw std::logic_error("arguments refused for " + std::string(name));
  return *result;
}

int32_t ErrorCode(Control& control) {
  return std::get<int32_t>(Call(control, "GetErrorCode", {}).out);
}

TEST(DispatchBoundary, AnUnexpectedFailureFailsOnlyThatMethod) {
  struct Case {
    const char* name;
    ThrowingUi::Kind throws;
    const char* setup;  // a method called first with `setup_in`, or ""
    std::vector<InArg> setup_in;
    const char* method;  // shows one box
    std::vector<InArg> in;
    int32_t code;
  };
  const Case cases[] = {
      // SetBase64Input shows a box for a null text; a setter has no failure
      // code of its own, so it fails as a failure raised as a text.
      {"box fails in a setter",
       ThrowingUi::kLogicError,
       "",
       {},
       "SetBase64Input",
       {Bstr()},
       code::kRaisedMessage},
      {"box runs out of memory",
       ThrowingUi::kOutOfMemory,
       "",
       {},
       "SetBase64Input",
       {Bstr()},
       code::kOutOfMemory},
      // VerifyStoredSignature shows a box and fails with its own code.
      {"box fails in a method with its own code",
       ThrowingUi::kLogicError,
       "",
       {},
       "VerifyStoredSignature",
       {},
       code::kSignatureCheckFailed},
      // SetSignerDN shows a box when no delimiter is set.
      {"box fails after an earlier success",
       ThrowingUi::kLogicError,
       "SetDelimiter",
       {Bstr::FromUtf8("")},
       "SetSignerDN",
       {Bstr::FromUtf8("CN=A")},
       code::kRaisedMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingUi ui;
    Control control(ui, "/nonexistent/CtlSettings.reg");
    if (*c.setup != '\0') {
      ASSERT_EQ(Call(control, c.setup, c.setup_in).status, 0);
    }

    ui.throws = c.throws;
    const CallResult failed = Call(control, c.method, c.in);
    EXPECT_EQ(ui.boxes, 1);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(ErrorCode(control), c.code);
    const Bstr text = std::get<Bstr>(Call(control, "GetErrorText", {}).out);
    EXPECT_FALSE(text.IsAbsent());

    // The control goes on: the next calls work and report success.
    ui.throws = ThrowingUi::kNothing;
    const CallResult encoded = Call(control, "Base64Encode", {Bstr::FromUtf8("abc")});
    EXPECT_EQ(encoded.status, 0);
    EXPECT_EQ(std::get<Bstr>(encoded.out), Bstr::FromUtf8("YWJj\n"));
    EXPECT_EQ(ErrorCode(control), code::kOk);
  }
}

TEST(DispatchBoundary, DefaultUiAnswersEveryBoxWithItsDefault) {
  // A control made without a user interface gets the defaults: the No of
  // a Yes/No box, the OK of the others, no box ever failing.
  Control control("/nonexistent/CtlSettings.reg");
  ASSERT_EQ(Call(control, "SetDelimiter", {Bstr::FromUtf8("")}).status, 0);
  EXPECT_EQ(Call(control, "SetSignerDN", {Bstr::FromUtf8("CN=A")}).status, 0);
  EXPECT_EQ(ui::DefaultUi::Instance().MessageBox("", "", ui::kBoxQuestionYesNo), ui::kAnswerNo);
  EXPECT_EQ(ui::DefaultUi::Instance().MessageBox("", "", ui::kBoxStop), ui::kAnswerOk);
}

}  // namespace
}  // namespace tallowmark::dispatch
