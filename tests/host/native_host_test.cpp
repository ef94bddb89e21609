// The native host's session: connecting an origin, calls, consent and
// errors, as the extension's service worker sees them.
#include "host/native_host.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scripted_ui.h"
#include "testing/test_pki.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Drives NativeHostSession as the extension's service worker does. JSON messages go in through
// HandleMessage or ServeConnection, and the fixture parses and keeps every message the session
// sends, in order. Each Start builds a new session with new scripted answers but keeps the same
// BridgeMemory, so consent remembered or blocked in one session carries into the next. The tests
// cover which callers and origins are served, consent dialogs for connecting and signing, bad
// requests that leave a connection open, and frames split across short reads. The last test runs
// the real binary with a display it cannot open.
TEST(NativeHostArguments, OnlyOurExtensionIsServedAndBrowserStartsAreRecognised) {
  using Args = std::vector<std::string>;
  // Chromium passes the extension origin with a trailing slash. The cases show that the form
  // without the slash is also accepted, while any character after the id is not.
  const std::string ours = "chrome-extension://" + std::string(kChromiumExtensionId) + "/";
  // Firefox passes the manifest path and the extension id as two arguments. Another extension's id
  // is still a browser start but not our caller, and a command followed by a relative .json file
  // is neither.
  const struct {
    const char* name;
    Args args;
    bool ours;
    bool browser;
  } cases[] = {
      {"Chromium, our extension", {ours}, true, true},
      {"Chromium, our extension without slash", {ours.substr(0, ours.size() - 1)}, true, true},
      {"Chromium, another extension",
       {"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/"},
       false,
       true},
      {"Chromium, our id as a prefix", {ours + "x"}, false, true},
      {"Firefox, our extension",
       {"/home/u/.mozilla/native-messaging-hosts/org.tallowmark.bridge.json",
        std::string(kFirefoxExtensionId)},
       true,
       true},
      {"Firefox, another extension",
       {"/m/org.tallowmark.bridge.json", "evil@example.org"},
       false,
       true},
      {"no arguments", {}, false, false},
      {"a command", {"run", "script"}, false, false},
      {"a relative json file", {"store", "x.json"}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallerIsOurExtension(c.args), c.ours) << c.name;
    EXPECT_EQ(StartedByBrowser(c.args), c.browser) << c.name;
  }
}

// A session with the standard test PKI, scripted answers and the settings
// given; every message it sends is kept.
class NativeHostSessionTest : public ::testing::Test {
 protected:
  // memory_ lives under the profile's path for the whole test, so Start can rebuild the session
  // without losing earlier consent.
  void SetUp() override {
    profile_ = platform::testpki::ScopedProfile::CreateWithStandardPki();
    ASSERT_TRUE(profile_.has_value());
    memory_.emplace(profile_->path());
  }

  void Start(std::string_view answers, BridgeSettings settings = Localhost()) {
    std::string error;
    std::optional<platform::ScriptedUi> ui = platform::ScriptedUi::FromText(answers, error);
    ASSERT_TRUE(ui.has_value()) << error;
    // The old session goes first, because it was built on a reference to the ScriptedUi that ui_
    // is about to replace.
    session_.reset();
    ui_ = std::make_unique<platform::ScriptedUi>(std::move(*ui));
    sent_.clear();
    session_ = std::make_unique<NativeHostSession>(
        *ui_, std::move(settings), *memory_, profile_->path() / "no-settings.reg",
        [this](std::string_view message) {
          EXPECT_LT(EncodeFrame(message).size(), kMaxHostMessageBytes);
          sent_.push_back(Json::parse(message));
          return true;
        });
  }
  // Default BridgeSettings refuse a localhost page, as the origin test's second case shows, so
  // most tests start from settings that allow it.
  static BridgeSettings Localhost() {
    BridgeSettings settings;
    settings.allow_localhost = true;
    return settings;
  }

  bool Send(const Json& message) { return session_->HandleMessage(message.dump()); }
  bool Connect(std::string_view origin = "http://127.0.0.1:8000") {
    return Send(Json{{"connect", origin}});
  }
  // Reply: the reply line that the chunks since `from` make up.
  Json Reply(std::size_t from = 0) {
    std::string line;
    // A call's reply comes as several messages, each holding a "chunk" string, and joined in order
    // they form one JSON line. Every message from `from` on must carry a chunk, so tests first
    // clear sent_ or skip the connected message.
    for (std::size_t i = from; i < sent_.size(); ++i) line += sent_[i]["chunk"].get<std::string>();
    return Json::parse(line);
  }

  std::optional<platform::testpki::ScopedProfile> profile_;
  std::optional<BridgeMemory> memory_;
  std::unique_ptr<platform::ScriptedUi> ui_;
  std::unique_ptr<NativeHostSession> session_;
  std::vector<Json> sent_;
};

TEST_F(NativeHostSessionTest, AnOriginOutsideTheRulesIsRefusedWithoutADialog) {
  BridgeSettings listed = Localhost();
  listed.allowed_origins = std::vector<std::string>{"https://bank.example"};
  // Each pair is refused: an allow list without the page overrides allow_localhost, default
  // settings refuse localhost, a plain-http page is refused under localhost-only settings, and an
  // unlisted https origin is refused. The allow answer is never read.
  for (const auto& [origin, settings] : std::vector<std::pair<std::string, BridgeSettings>>{
           {"http://127.0.0.1:8000", listed},
           {"http://127.0.0.1:8000", BridgeSettings()},
           {"http://bank.example", Localhost()},
           {"https://other.example", listed}}) {
    Start(R"({"consent":"allow"})", settings);
    EXPECT_FALSE(Connect(origin)) << origin;
    EXPECT_EQ(sent_, (std::vector<Json>{Json{{"error", "origin-denied"}}})) << origin;
    EXPECT_TRUE(ui_->transcript().empty()) << origin;
    EXPECT_FALSE(session_->connected());
  }
}

TEST_F(NativeHostSessionTest, TheFirstConnectionAsksAndAlwaysIsRemembered) {
  Start(R"({"consent":"always"})");
  EXPECT_TRUE(Connect());
  EXPECT_EQ(sent_, (std::vector<Json>{Json{{"connected", true}}}));
  ASSERT_EQ(ui_->transcript().size(), 1u);
  EXPECT_EQ(Json::parse(ui_->transcript()[0])["method"], "connect");

  // memory_ survives Start, so the earlier "always" lets the same origin in with no answers and no
  // dialog.
  Start("");  // the next page of the same origin
  EXPECT_TRUE(Connect());
  EXPECT_EQ(sent_, (std::vector<Json>{Json{{"connected", true}}}));
  EXPECT_TRUE(ui_->transcript().empty());

  Start("");  // another port is another origin: asked, and denied by default
  EXPECT_FALSE(Connect("http://127.0.0.1:8001"));
  // This refusal sends the same origin-denied message that an origin outside the rules gets.
  EXPECT_EQ(sent_, (std::vector<Json>{Json{{"error", "origin-denied"}}}));
  EXPECT_EQ(ui_->transcript().size(), 1u);
}

TEST_F(NativeHostSessionTest, ThreeRefusedConnectionsStopTheDialogs) {
  // Each pass builds a new session on the same memory_, so the three denials are counted across
  // sessions.
  for (int i = 0; i < 3; ++i) {
    Start(R"({"consent":"deny"})");
    EXPECT_FALSE(Connect());
    EXPECT_EQ(ui_->transcript().size(), 1u);
  }
  Start(R"({"consent":"allow"})");
  EXPECT_FALSE(Connect());
  EXPECT_EQ(sent_, (std::vector<Json>{Json{{"error", "origin-denied"}}}));
  EXPECT_TRUE(ui_->transcript().empty()) << "blocked origins are not asked";
}

TEST_F(NativeHostSessionTest, SigningAsksAndADenialFailsWithConsentDenied) {
  // Answers are used one per dialog, in order: connect, the first SignData, then the second
  // SignData.
  Start("{\"consent\":\"allow\"}\n{\"consent\":\"deny\"}\n{\"consent\":\"allow\"}\n");
  ASSERT_TRUE(Connect());
  sent_.clear();
  EXPECT_TRUE(Send(Json{{"id", 1}, {"call", {"SignData", "pay 10", "CN=Alice"}}}));
  // A denied call produces one error message that carries the call's id, not chunks.
  EXPECT_EQ(sent_, (std::vector<Json>{Json{{"error", "consent-denied"}, {"id", 1}}}));
  sent_.clear();
  EXPECT_TRUE(Send(Json{{"id", 2}, {"call", {"Base64Encode", "abc"}}}));
  // Base64Encode uses up no answer, so the third answer line is still waiting for the next
  // SignData.
  EXPECT_EQ(Reply(), (Json{{"method", "Base64Encode"}, {"status", 0}, {"out", "YWJj\n"}}));
  sent_.clear();
  EXPECT_TRUE(Send(Json{{"id", 3}, {"call", {"SignData", "pay 20", "CN=Alice"}}}));
  ASSERT_FALSE(sent_.empty());
  // The id rides on the chunk messages, outside the joined reply line, which holds only method,
  // status and out.
  EXPECT_EQ(sent_.back()["id"], 3);
  const Json reply = Reply();
  EXPECT_EQ(reply["status"], 0);
  EXPECT_GT(reply["out"].get<std::string>().size(), 1000u);

  std::vector<std::string> asked;
  // Each transcript line is JSON naming the dialog's method and the answer it got.
  for (const std::string& line : ui_->transcript()) {
    const Json json = Json::parse(line);
    asked.push_back(json["method"].get<std::string>() + " " + json["answer"].get<std::string>());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"connect allow", "SignData deny", "SignData allow"}))
      << "Base64Encode uses no key and asks nothing";
}

TEST_F(NativeHostSessionTest, BadRequestsAreRejectedAndTheConnectionGoesOn) {
  Start(R"({"consent":"allow"})");
  // Before a connection exists, input that is not JSON ends it: HandleMessage returns false after
  // sending "rejected".
  EXPECT_FALSE(session_->HandleMessage("{not json")) << "a connection starts with its origin";
  EXPECT_EQ(sent_.at(0)["error"], "rejected");

  Start(R"({"consent":"allow"})");
  ASSERT_TRUE(Connect());
  sent_.clear();
  // Once connected, each bad request below gets a reply and HandleMessage still returns true.
  EXPECT_TRUE(session_->HandleMessage("{not json"));
  // A string id is rejected like unparsable input, with no id in the reply. A call that is not an
  // array, an unknown method and a wrong argument type are rejected with the request's id.
  EXPECT_TRUE(Send(Json{{"id", "one"}, {"call", {"Base64Encode", "a"}}}));
  EXPECT_TRUE(Send(Json{{"id", 4}, {"call", "Base64Encode"}}));
  EXPECT_TRUE(Send(Json{{"id", 5}, {"call", {"NoSuchMethod"}}}));
  EXPECT_TRUE(Send(Json{{"id", 6}, {"call", {"Base64Encode", 1}}}));
  // HandleTooLarge answers "too-large" and leaves the connection open, as the next call shows.
  EXPECT_TRUE(session_->HandleTooLarge());
  ASSERT_EQ(sent_.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(sent_[i]["error"], "rejected") << i;
  EXPECT_FALSE(sent_[0].contains("id"));
  EXPECT_FALSE(sent_[1].contains("id"));
  EXPECT_EQ(sent_[2]["id"], 4);
  EXPECT_EQ(sent_[3]["id"], 5);
  EXPECT_EQ(sent_[3]["message"], "unknown method: NoSuchMethod");
  EXPECT_EQ(sent_[4]["id"], 6);
  EXPECT_EQ(sent_[5]["error"], "too-large");
  sent_.clear();
  EXPECT_TRUE(Send(Json{{"id", 7}, {"call", {"Base64Encode", "abc"}}}));
  EXPECT_EQ(Reply()["out"], "YWJj\n");
}

TEST_F(NativeHostSessionTest, ServeConnectionRunsUntilThePortCloses) {
  Start(R"({"consent":"allow"})");
  // The third frame is cut after 9 bytes, so its body never arrives in full and its call must not
  // run.
  const std::string input = EncodeFrame(R"({"connect":"http://localhost:9"})") +
                            EncodeFrame(R"({"id":1,"call":["Base64Encode","abc"]})") +
                            EncodeFrame(R"({"id":2,"call":["Base64Encode","xyz"]})").substr(0, 9);
  class Source : public ByteSource {
   public:
    explicit Source(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t Read(std::span<uint8_t> out) override {
      // Read gives at most 5 bytes at a time, so frame lengths and bodies are split across reads.
      // It returns 0 once every byte is given, which ends the input.
      const std::size_t n = std::min<std::size_t>({out.size(), 5, bytes_.size() - at_});
      std::memcpy(out.data(), bytes_.data() + at_, n);
      at_ += n;
      return n;
    }
    std::string bytes_;
    std::size_t at_ = 0;
  } in(input);
  // ServeConnection must return at the end of input even with a frame half read.
  ServeConnection(in, *session_);
  ASSERT_EQ(sent_.size(), 2u) << "the cut-off call is not run";
  EXPECT_EQ(sent_[0], (Json{{"connected", true}}));
  // Reply(1) skips the connected message and joins only the first call's chunks.
  EXPECT_EQ(Reply(1)["out"], "YWJj\n");
}

// Started by the browser with a DISPLAY that no server answers, the host
// does not try the desktop (where Qt would end the process, and the page
// would see the host as not installed): it answers with the defaults.
TEST(NativeHostProcess, AnUnopenableDisplayFallsBackToTheDefaults) {
  char pattern[] = "/tmp/tallowmark-native-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string request = R"({"connect":"https://bank.example"})";
  const auto length = static_cast<uint32_t>(request.size());
  // The frame is a 32-bit length in the machine's own byte order followed by the JSON, the form
  // browsers use for native messaging.
  std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
  frame += request;
  {
    std::FILE* in = std::fopen((dir / "in").c_str(), "wb");
    ASSERT_NE(in, nullptr);
    std::fwrite(frame.data(), 1, frame.size(), in);
    std::fclose(in);
  }
  // env removes the variables that could choose another interface or a Wayland or Qt platform.
  // Home, settings and the UI log point into the temporary directory, and the caller is our
  // Chromium extension's origin.
  const std::string command =
      "env -u TALLOWMARK_UI -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:9997 "
      "TALLOWMARK_UI_LOG='" +
      (dir / "ui.log").string() + "' TALLOWMARK_HOME='" + (dir / "home").string() +
      "' TALLOWMARK_SETTINGS='" + (dir / "settings.reg").string() +
      "' " TALLOWMARK_BINARY " native-host chrome-extension://" +
      std::string(kChromiumExtensionId) + "/ < '" + (dir / "in").string() + "' > '" +
      (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  auto read = [&dir](const char* name) {
    std::string bytes;
    if (std::FILE* file = std::fopen((dir / name).c_str(), "rb")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
      std::fclose(file);
    }
    return bytes;
  };
  const std::string out = read("out");
  const std::string log = read("ui.log");
  // The directory is removed before the assertions, because a failing ASSERT returns from the test
  // early.
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The connection was put to the defaults, which deny it.
  EXPECT_NE(log.find(R"("method":"connect")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("answer":"deny")"), std::string::npos) << log;
  ASSERT_GT(out.size(), 4u);
  // The reply follows the 4-byte length. Parsing without exceptions turns bad JSON into a
  // discarded value, which the next check reports.
  const Json reply = Json::parse(out.substr(4), nullptr, false);
  ASSERT_FALSE(reply.is_discarded()) << out.substr(4);
  EXPECT_TRUE(reply.contains("error")) << reply.dump();
}

}  // namespace
}  // namespace tallowmark::host
