// The C library over the one call path: the same replies as `tallowmark
// run`, rejected lines, the host's user-interface function, the
// environment's choice of interface, and many controls made and ended.
#include "tallowmark.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "support/message_fixture.h"
#include "support/scoped_env.h"

namespace tallowmark::testing {
namespace {

using Json = nlohmann::json;

// Lets unique_ptr end a control with tm_control_destroy, so controls are destroyed on scope exit,
// including after a failed ASSERT.
struct ControlDeleter {
  void operator()(tm_control* control) const { tm_control_destroy(control); }
};
using ControlPtr = std::unique_ptr<tm_control, ControlDeleter>;

// Call: one line through the library, the reply as a string.
std::string Call(tm_control* control, const std::string& line) {
  // The reply belongs to the library and is released with tm_free once copied; a null reply
  // becomes "<null>" so that comparisons fail readably.
  char* reply = tm_call(control, line.c_str());
  if (reply == nullptr) return "<null>";
  std::string text(reply);
  tm_free(reply);
  return text;
}

// A host's answers: each request line is recorded and the next answer
// given ("" takes the default).
struct Answerer {
  std::vector<std::string> requests;
  std::deque<std::string> answers;
  // Set only by the reentry test.
  tm_control* reenter = nullptr;  // when set, the function calls this control
  // The reply that the call made from inside the callback received.
  std::string reentered_reply;

  // Has the C callback shape: it gets the request text and an answer buffer of `size` bytes, and
  // returns the answer's full length; 0 means no answer. "<too long>" returns size + 1, a length
  // that cannot fit in the buffer.
  static size_t Ask(void* user_data, const char* request, char* answer, size_t size) {
    auto* self = static_cast<Answerer*>(user_data);
    self->requests.emplace_back(request);
    if (self->reenter != nullptr)
      self->reentered_reply = Call(self->reenter, R"(["GetErrorCode"])");
    if (self->answers.empty()) return 0;
    const std::string next = std::move(self->answers.front());
    self->answers.pop_front();
    if (next == "<too long>") return size + 1;
    // "<item:NAME>" picks the first listed item containing NAME; substr(6, size - 7) strips
    // "<item:" and ">", so "<item:Bob 1024>" gives "Bob 1024".
    if (next.starts_with("<item:")) {
      return Write(DialogItemOf(request, next.substr(6, next.size() - 7)), answer, size);
    }
    return Write(next, answer, size);
  }

  // DialogItemOf: {"dialog":N} for the first item that holds `name`.
  static std::string DialogItemOf(const char* request, const std::string& name) {
    const Json items = Json::parse(request)["items"];
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].get<std::string>().find(name) != std::string::npos) {
        // The answer carries spaces around it, and the signing test that uses it still expects
        // success.
        return R"( {"dialog":)" + std::to_string(i) + "} ";
      }
    }
    // With no matching item, the dialog is answered with cancel.
    return R"({"dialog":"cancel"})";
  }

  static size_t Write(const std::string& next, char* answer, size_t size) {
    // Copies at most `size` bytes but returns the full length, so an answer that is too long
    // reports more than was written.
    std::memcpy(answer, next.data(), std::min(next.size(), size));
    return next.size();
  }
};

// Adds to MessageTest a settings path under home() and ScopedEnv entries, given nullptr, for the
// two UI variables, so no test inherits an interface or a log from the environment.
class LibraryTest : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    settings_.emplace("TALLOWMARK_SETTINGS", (home() / "no-settings.reg").c_str());
    ui_.emplace("TALLOWMARK_UI", nullptr);
    ui_log_.emplace("TALLOWMARK_UI_LOG", nullptr);
  }
  void TearDown() override {
    // The variables are restored in the reverse order of SetUp, before the base fixture ends.
    ui_log_.reset();
    ui_.reset();
    settings_.reset();
    MessageTest::TearDown();
  }

  static ControlPtr Create() {
    ControlPtr control(tm_control_create());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
    // void.
    EXPECT_NE(control, nullptr);
    return control;
  }

  // RunScript: the reply lines of `tallowmark run` for `script`.
  std::vector<std::string> RunScript(const std::string& script) {
    // Runs the built binary's run subcommand on the script, with stdout in a file; paths are
    // single-quoted for the shell.
    const std::filesystem::path in = WriteFile("script", script);
    const std::filesystem::path out = files() / "out";
    const std::string command =
        std::string(TALLOWMARK_BINARY) + " run '" + in.string() + "' > '" + out.string() + "'";
    const int status = std::system(command.c_str());
    // Only a normal exit is checked, not the exit code, since some script lines fail on purpose.
    EXPECT_TRUE(WIFEXITED(status)) << command;
    std::istringstream lines(ReadFile(out));
    std::vector<std::string> replies;
    // One reply per line, in script order.
    for (std::string line; std::getline(lines, line);) replies.push_back(line);
    return replies;
  }

  // Held in optionals so that SetUp can create them after MessageTest::SetUp and TearDown can end
  // them before MessageTest::TearDown.
  std::optional<ScopedEnv> settings_, ui_, ui_log_;
};

TEST_F(LibraryTest, RepliesAreThoseOfRunLineForLine) {
  // One control through a sequence that carries state from line to line,
  // with boxes (defaults), rejected lines and a recovery after them.
  // Large lines and replies as well: a text with escapes and Chinese, its
  // Base64 (a reply of many writer buffers), and that decoded again.
  std::string large;
  // 20000 lines mixing Chinese, quotes and newlines, so the encode line needs escapes.
  for (int i = 0; i < 20000; ++i) large += "第" + std::to_string(i) + "行 \"q\"\n";
  const std::string encode_large = nlohmann::json::array({"Base64Encode", large}).dump();
  // The Base64 is made on a control of its own first, so the script can decode it.
  const std::string large_base64 = [&] {
    ControlPtr control = Create();
    return nlohmann::json::parse(Call(control.get(), encode_large))["out"].get<std::string>();
  }();
  // More than 300000 bytes, so the reply spans many writer buffers.
  ASSERT_GT(large_base64.size(), 300'000u);
  const std::vector<std::string> script = {
      R"(["Base64Encode","abc"])",
      R"(["Base64Encode","签名数据 0123456789"])",
      R"(["Base64Decode","5L2g5aW9"])",
      R"(["Base64Decode","!!"])",
      R"(["HashData","abc"])",
      R"(["HashData",null])",
      R"(["SetSignText","我同意"])",
      R"(["GetErrorCode"])",
      R"(["SetDelimiter",";"])",
      R"(["SetSignerDN","a;b;c;d;e;f"])",
      R"(["GetErrorText"])",
      R"(["SetMaxFileSize",100])",
      R"(["GetMaxFileSize"])",
      R"(["HasCertificate","C=CN, O=Org, CN=Alice"])",
      R"(["HasCertificate","CN=Nobody"])",
      R"(["DescribeCertificates",""])",
      R"(["SignData","abc","CN=Nobody"])",
      R"(["GetErrorCode"])",
      "not json",
      R"(["NoSuchMethod"])",
      R"(["Base64Encode"])",
      R"(["Base64Encode",1])",
      R"(["SetMaxFileSize","100"])",
      R"(["Base64Encode","still usable"])",
      "[\"GetErrorCode\"]\r",
      encode_large,
      nlohmann::json::array({"Base64Decode", large_base64}).dump(),
  };
  std::string joined;
  for (const std::string& line : script) joined += line + "\n";
  const std::vector<std::string> expected = RunScript(joined);
  // Every script line, rejected ones included, must give exactly one reply line.
  ASSERT_EQ(expected.size(), script.size());

  ControlPtr control = Create();
  // A single control for every line, so that state such as the sign text, the delimiter and the
  // error code carries over as it does in run.
  for (std::size_t i = 0; i < script.size(); ++i) {
    const std::string reply = Call(control.get(), script[i]);
    EXPECT_EQ(reply, expected[i]) << "line " << i << ": " << script[i];
    const bool rejected = reply.starts_with(R"({"error":)");
    EXPECT_EQ(rejected, i >= 18 && i <= 22) << "line " << i << ": " << reply;
  }
  // Decoding the large Base64 again gives back the original text.
  EXPECT_EQ(nlohmann::json::parse(Call(control.get(), script.back()))["out"], large);
}

TEST_F(LibraryTest, MissingControlOrLineIsRejected) {
  // A null control or a null line still gets an {"error":...} reply rather than null.
  EXPECT_TRUE(Call(nullptr, R"(["GetErrorCode"])").starts_with(R"({"error":)"));
  ControlPtr control = Create();
  char* reply = tm_call(control.get(), nullptr);
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(std::string(reply).starts_with(R"({"error":)"));
  tm_free(reply);
  // Null is passed to the free, destroy and set-UI functions; the test only needs these calls to
  // return.
  tm_free(nullptr);
  tm_control_destroy(nullptr);
  tm_control_set_ui(nullptr, &Answerer::Ask, nullptr);
  EXPECT_EQ(tm_abi_version(), 1);
}

TEST_F(LibraryTest, HostAnswersTheBoxAndTheDialogOfAConfirmedSigning) {
  ControlPtr control = Create();
  Answerer host;
  // The signer with the 1024-bit key: the control's own reader reads its
  // signature back.
  host.answers = {R"({"box":"yes"})", "<item:Bob 1024>"};
  tm_control_set_ui(control.get(), &Answerer::Ask, &host);
  ASSERT_EQ(Call(control.get(), R"(["SetSignText","我同意"])"),
            R"({"method":"SetSignText","status":0})");
  ASSERT_EQ(Call(control.get(), R"(["EnableConfirm"])"),
            R"({"method":"EnableConfirm","status":0})");
  ASSERT_EQ(Call(control.get(), R"(["ConfirmSignText"])"),
            R"({"method":"ConfirmSignText","status":0})");

  // Exactly two requests, the box and then the dialog; neither carries an "answer" key.
  ASSERT_EQ(host.requests.size(), 2u);
  const Json box = Json::parse(host.requests[0]);
  EXPECT_EQ(box["kind"], "box");
  EXPECT_EQ(box["style"], 0x24);
  EXPECT_FALSE(box.contains("answer"));
  EXPECT_NE(box["text"].get<std::string>().find("我同意"), std::string::npos) << host.requests[0];
  const Json dialog = Json::parse(host.requests[1]);
  EXPECT_EQ(dialog["kind"], "dialog");
  EXPECT_FALSE(dialog.contains("answer"));
  ASSERT_TRUE(dialog["items"].is_array());
  ASSERT_FALSE(dialog["items"].empty());

  // Error code 0 after the confirmed signing.
  EXPECT_EQ(Call(control.get(), R"(["GetErrorCode"])"),
            R"({"method":"GetErrorCode","status":0,"out":0})");
  const Json signature = Json::parse(Call(control.get(), R"(["GetTextSignature"])"));
  EXPECT_EQ(signature["status"], 0);
  ASSERT_TRUE(signature["out"].is_string());
  EXPECT_FALSE(signature["out"].get<std::string>().empty());
  // The signer's DN is written without the spaces after its commas.
  EXPECT_EQ(Call(control.get(), R"(["GetSignerName"])"),
            R"({"method":"GetSignerName","status":0,"out":"C=CN,O=Org,CN=Bob 1024"})");
}

TEST_F(LibraryTest, NoAnswerATooLongOneOrOneOfAnotherKindTakesTheDefault) {
  struct Case {
    const char* name;
    std::string answer;
  };
  // Each answer is unusable for the Yes/No box, so each must act as no answer at all.
  const Case cases[] = {
      {"no answer", ""},
      {"too long", "<too long>"},
      {"another kind", R"({"dialog":0})"},
      {"a button the box lacks", R"({"box":"ok"})"},
      {"not JSON", "yes"},
  };
  for (const Case& c : cases) {
    ControlPtr control = Create();
    Answerer host;
    host.answers = {c.answer};
    tm_control_set_ui(control.get(), &Answerer::Ask, &host);
    Call(control.get(), R"(["SetSignText","abc"])");
    Call(control.get(), R"(["EnableConfirm"])");
    Call(control.get(), R"(["ConfirmSignText"])");
    // No to the Yes/No box: declined, and no dialog asked.
    EXPECT_EQ(host.requests.size(), 1u) << c.name;
    const Json code = Json::parse(Call(control.get(), R"(["GetErrorCode"])"));
    EXPECT_NE(code["out"], 0) << c.name;
    // A declined signing leaves no text signature.
    EXPECT_TRUE(Json::parse(Call(control.get(), R"(["GetTextSignature"])"))["out"].is_null())
        << c.name;
  }
}

TEST_F(LibraryTest, HostFunctionCannotReenterItsControlAndCanBeRemoved) {
  ControlPtr control = Create();
  Answerer host;
  host.reenter = control.get();
  tm_control_set_ui(control.get(), &Answerer::Ask, &host);
  Call(control.get(), R"(["SetDelimiter",";"])");
  // With ';' as the delimiter, this six-part DN makes the control show a box, which gives the one
  // request checked below.
  Call(control.get(), R"(["SetSignerDN","a;b;c;d;e;f"])");
  ASSERT_EQ(host.requests.size(), 1u);
  // The call made from inside the callback is refused with an error reply.
  EXPECT_TRUE(host.reentered_reply.starts_with(R"({"error":)")) << host.reentered_reply;
  // The control still works, and without the function its box is answered
  // by the defaults, unseen by the host.
  tm_control_set_ui(control.get(), nullptr, nullptr);
  EXPECT_EQ(Call(control.get(), R"(["SetSignerDN","a;b;c;d;e;f"])"),
            R"({"method":"SetSignerDN","status":0})");
  // Once the function is removed, the box is answered without a new request reaching the host.
  EXPECT_EQ(host.requests.size(), 1u);
}

TEST_F(LibraryTest, EnvironmentChoosesTheInterfaceAndTheLog) {
  // The answers file gives yes to the box and item 0 to the dialog for the first confirmed
  // signing.
  const std::filesystem::path answers = WriteFile("answers", "{\"box\":\"yes\"}\n{\"dialog\":0}\n");
  const std::filesystem::path log = files() / "ui.log";
  ScopedEnv ui("TALLOWMARK_UI", answers.c_str());
  ScopedEnv ui_log("TALLOWMARK_UI_LOG", log.c_str());
  ControlPtr control = Create();
  Call(control.get(), R"(["SetSignText","abc"])");
  Call(control.get(), R"(["EnableConfirm"])");
  Call(control.get(), R"(["ConfirmSignText"])");

  // With the host's function the log goes on, with the answers given.
  Answerer host;
  tm_control_set_ui(control.get(), &Answerer::Ask, &host);
  Call(control.get(), R"(["SetSignText","abc"])");
  Call(control.get(), R"(["ConfirmSignText"])");
  ASSERT_EQ(host.requests.size(), 1u);

  std::istringstream lines(ReadFile(log));
  std::vector<Json> logged;
  for (std::string line; std::getline(lines, line);) logged.push_back(Json::parse(line));
  // Three logged lines: the file's two answers and the host's default "no". Confirmation stays
  // enabled without a second EnableConfirm.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0]["answer"], "yes");
  EXPECT_EQ(logged[1]["answer"], 0);
  EXPECT_EQ(logged[2]["answer"], "no");
  // What the host was asked is the logged line without its answer.
  Json asked = logged[2];
  asked.erase("answer");
  EXPECT_EQ(Json::parse(host.requests[0]), asked);
}

TEST_F(LibraryTest, InterfaceThatCannotBeHadGivesTheDefaults) {
  // An interface mode that cannot be used still yields a control, and its confirmed signing is
  // declined.
  for (const char* mode : {"gui", "/no/such/answers", "none"}) {
    ScopedEnv ui("TALLOWMARK_UI", mode);
    ControlPtr control = Create();
    ASSERT_NE(control, nullptr) << mode;
    Call(control.get(), R"(["SetSignText","abc"])");
    Call(control.get(), R"(["EnableConfirm"])");
    Call(control.get(), R"(["ConfirmSignText"])");
    EXPECT_NE(Json::parse(Call(control.get(), R"(["GetErrorCode"])"))["out"], 0) << mode;
  }
}

TEST_F(LibraryTest, AThousandControlsLeaveNothingOpen) {
  // Half the rounds install a host function and half do not, so both answer paths end their
  // controls.
  for (int i = 0; i < 1000; ++i) {
    ControlPtr control = Create();
    ASSERT_NE(control, nullptr);
    Answerer host;
    if (i % 2 == 0) tm_control_set_ui(control.get(), &Answerer::Ask, &host);
    // Stores are opened and a box is shown on every round.
    ASSERT_EQ(Call(control.get(), R"(["HasCertificate","C=CN, O=Org, CN=Alice"])"),
              R"({"method":"HasCertificate","status":0,"out":1})");
    Call(control.get(), R"(["SetDelimiter",";"])");
    Call(control.get(), R"(["SetSignerDN","a;b;c;d;e;f"])");
  }
  // MessageTest's handle count at the start must be reached again once all 1000 controls are
  // destroyed.
  EXPECT_EQ(platform::OpenHandles(), handles_at_start_);
}

}  // namespace
}  // namespace tallowmark::testing
