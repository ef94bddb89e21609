// The native host's session: connecting an origin, calls, consent and
// errors, as the extension's service worker sees them.
#include "host/bridge/native_host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/scoped_env.h"
#include "testing/test_pki.h"
#include "ui/scripted_ui.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Chromium passes the caller's origin, and Firefox passes the manifest path followed by the
// extension id. The id must match exactly: a trailing extra character or another id fails. Yet any
// list shaped like one from a browser still counts as a browser start, while "run script" and a
// relative json path are neither.
TEST(NativeHostArguments, OnlyOurExtensionIsServedAndBrowserStartsAreRecognised) {
  using Args = std::vector<std::string>;
  const std::string ours = "chrome-extension://" + std::string(kChromiumExtensionId) + "/";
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
  // BridgeMemory lives in the profile folder, and the fixture keeps it across Start calls, so
  // consents and denial counts carry over from one session to the next within a test.
  void SetUp() override {
    profile_ = testing::ScopedProfile::CreateWithStandardPki();
    ASSERT_TRUE(profile_.has_value());
    memory_.emplace(profile_->path());
  }

  // The old session is destroyed before the UI it was built with is replaced. The send callback
  // checks that each outgoing message, once framed, stays under kMaxHostMessageBytes, keeps it as
  // parsed JSON, and reports success.
  void Start(std::string_view answers, BridgeSettings settings = Localhost()) {
    std::string error;
    std::optional<ui::ScriptedUi> ui = ui::ScriptedUi::FromText(answers, error);
    ASSERT_TRUE(ui.has_value()) << error;
    session_.reset();
    ui_ = std::make_unique<ui::ScriptedUi>(std::move(*ui));
    sent_.clear();
    session_ = std::make_unique<NativeHostSession>(
        *ui_, std::move(settings), *memory_, profile_->path() / "no-settings.reg",
        [this](std::string_view message) {
          EXPECT_LT(EncodeFrame(message).size(), kMaxHostMessageBytes);
          sent_.push_back(Json::parse(message));
          return true;
        });
  }
  static BridgeSettings Localhost() {
    BridgeSettings settings;
    settings.allow_localhost = true;
    return settings;
  }

  // Returns HandleMessage's result, which the tests read as whether the connection stays open.
  bool Send(const Json& message) { return session_->HandleMessage(message.dump()); }
  bool Connect(std::string_view origin = "http://127.0.0.1:8000") {
    return Send(Json{{"connect", origin}});
  }
  // Reply: the reply line that the chunks since `from` make up.
  Json Reply(std::size_t from = 0) {
    std::string line;
    for (std::size_t i = from; i < sent_.size(); ++i) line += sent_[i]["chunk"].get<std::string>();
    return Json::parse(line);
  }

  std::optional<testing::ScopedProfile> profile_;
  std::optional<BridgeMemory> memory_;
  std::unique_ptr<ui::ScriptedUi> ui_;
  std::unique_ptr<NativeHostSession> session_;
  std::vector<Json> sent_;
};

// Every case is refused before any dialog, with a message naming the rule: an origin not in the
// list, localhost while allowLocalhost is off, plain http for a non-local host, or the opaque
// "null" origin.
TEST_F(NativeHostSessionTest, AnOriginOutsideTheRulesIsRefusedWithoutADialogNamingTheSetting) {
  BridgeSettings listed = Localhost();
  listed.allowed_origins = std::vector<std::string>{"https://bank.example"};
  const struct {
    const char* origin;
    BridgeSettings settings;
    const char* named;  // what the message names
  } cases[] = {
      {"http://127.0.0.1:8000", listed, "allowedOrigins"},
      {"http://127.0.0.1:8000", BridgeSettings(), "allowLocalhost"},
      {"http://bank.example", Localhost(), "https"},
      {"https://other.example", listed, "allowedOrigins"},
      {"null", Localhost(), "null"},
  };
  for (const auto& c : cases) {
    Start(R"({"consent":"allow"})", c.settings);
    EXPECT_FALSE(Connect(c.origin)) << c.origin;
    ASSERT_EQ(sent_.size(), 1u) << c.origin;
    EXPECT_EQ(sent_[0]["error"], "origin-denied") << c.origin;
    EXPECT_NE(sent_[0]["message"].get<std::string>().find(c.named), std::string::npos)
        << c.origin << ": " << sent_[0]["message"];
    EXPECT_TRUE(ui_->transcript().empty()) << c.origin;
    EXPECT_FALSE(session_->connected());
  }
}

// An "always" answer is stored in BridgeMemory, so a later session with no scripted answers
// connects without a dialog. A different port is a new origin: its dialog is shown, and with no
// answer scripted it is denied.
TEST_F(NativeHostSessionTest, TheFirstConnectionAsksAndAlwaysIsRemembered) {
  Start(R"({"consent":"always"})");
  EXPECT_TRUE(Connect());
  EXPECT_EQ(sent_, (std::vector<Json>{Json{{"connected", true}}}));
  ASSERT_EQ(ui_->transcript().size(), 1u);
  EXPECT_EQ(Json::parse(ui_->transcript()[0])["method"], "connect");

  Start("");  // the next page of the same origin
  EXPECT_TRUE(Connect());
  EXPECT_EQ(sent_, (std::vector<Json>{Json{{"connected", true}}}));
  EXPECT_TRUE(ui_->transcript().empty());

  Start("");  // another port is another origin: asked, and denied by default
  EXPECT_FALSE(Connect("http://127.0.0.1:8001"));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0]["error"], "origin-denied");
  EXPECT_EQ(ui_->transcript().size(), 1u);
}

// Each of the three sessions shows its dialog and is denied. After that the origin is refused with
// an allow answer ready and no dialog, and so is another port on the same host.
TEST_F(NativeHostSessionTest, ThreeRefusedConnectionsStopTheDialogs) {
  for (int i = 0; i < 3; ++i) {
    Start(R"({"consent":"deny"})");
    EXPECT_FALSE(Connect());
    EXPECT_EQ(ui_->transcript().size(), 1u);
  }
  Start(R"({"consent":"allow"})");
  EXPECT_FALSE(Connect());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0]["error"], "origin-denied");
  EXPECT_TRUE(ui_->transcript().empty()) << "blocked origins are not asked";
  Start(R"({"consent":"allow"})");
  EXPECT_FALSE(Connect("http://127.0.0.1:9000")) << "nor are other origins of the same domain";
  EXPECT_TRUE(ui_->transcript().empty());
}

// The three scripted answers are used in order, by the connect and then the two SignData calls;
// Base64Encode takes none.
TEST_F(NativeHostSessionTest, SigningAsksAndADenialFailsWithConsentDenied) {
  Start("{\"consent\":\"allow\"}\n{\"consent\":\"deny\"}\n{\"consent\":\"allow\"}\n");
  ASSERT_TRUE(Connect());
  sent_.clear();
  EXPECT_TRUE(Send(Json{{"id", 1}, {"call", {"SignData", "pay 10", "CN=Alice"}}}));
  // A refused call is answered with a single error message that carries the call's id, not with
  // chunks.
  EXPECT_EQ(sent_, (std::vector<Json>{Json{{"error", "consent-denied"}, {"id", 1}}}));
  sent_.clear();
  EXPECT_TRUE(Send(Json{{"id", 2}, {"call", {"Base64Encode", "abc"}}}));
  // "YWJj" is the base64 of "abc", followed by a newline.
  EXPECT_EQ(Reply(), (Json{{"method", "Base64Encode"}, {"status", 0}, {"out", "YWJj\n"}}));
  sent_.clear();
  EXPECT_TRUE(Send(Json{{"id", 3}, {"call", {"SignData", "pay 20", "CN=Alice"}}}));
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.back()["id"], 3);
  const Json reply = Reply();
  EXPECT_EQ(reply["status"], 0);
  // The signing output is checked only by its length here.
  EXPECT_GT(reply["out"].get<std::string>().size(), 1000u);

  std::vector<std::string> asked;
  for (const std::string& line : ui_->transcript()) {
    const Json json = Json::parse(line);
    asked.push_back(json["method"].get<std::string>() + " " + json["answer"].get<std::string>());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"connect allow", "SignData deny", "SignData allow"}))
      << "Base64Encode uses no key and asks nothing";
}

// Before a connect, a bad message is rejected and the connection ends (false). After connecting,
// each bad request is rejected but returns true. A string id is not echoed back, while numeric ids
// are; a call that is not an array, an unknown method, and a non-text argument are all refused.
// Then a good call still works.
TEST_F(NativeHostSessionTest, BadRequestsAreRejectedAndTheConnectionGoesOn) {
  Start(R"({"consent":"allow"})");
  EXPECT_FALSE(session_->HandleMessage("{not json")) << "a connection starts with its origin";
  EXPECT_EQ(sent_.at(0)["error"], "rejected");

  Start(R"({"consent":"allow"})");
  ASSERT_TRUE(Connect());
  sent_.clear();
  EXPECT_TRUE(session_->HandleMessage("{not json"));
  EXPECT_TRUE(Send(Json{{"id", "one"}, {"call", {"Base64Encode", "a"}}}));
  EXPECT_TRUE(Send(Json{{"id", 4}, {"call", "Base64Encode"}}));
  EXPECT_TRUE(Send(Json{{"id", 5}, {"call", {"NoSuchMethod"}}}));
  EXPECT_TRUE(Send(Json{{"id", 6}, {"call", {"Base64Encode", 1}}}));
  EXPECT_TRUE(session_->HandleTooLarge());
  ASSERT_EQ(sent_.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(sent_[i]["error"], "rejected") << i;
  EXPECT_FALSE(sent_[0].contains("id"));
  EXPECT_FALSE(sent_[1].contains("id"));
  EXPECT_EQ(sent_[2]["id"], 4);
  EXPECT_EQ(sent_[3]["id"], 5);
  EXPECT_EQ(sent_[3]["message"], "unknown method: NoSuchMethod");
  EXPECT_EQ(sent_[4]["id"], 6);
  // HandleTooLarge answers with too-large and no id, since the message was never read.
  EXPECT_EQ(sent_[5]["error"], "too-large");
  sent_.clear();
  EXPECT_TRUE(Send(Json{{"id", 7}, {"call", {"Base64Encode", "abc"}}}));
  EXPECT_EQ(Reply()["out"], "YWJj\n");
}

// Source hands out at most 5 bytes per Read, so each frame is split across reads and
// ServeConnection must join them. The third frame is cut to 9 bytes (its 4-byte length and 5 bytes
// of body), so the stream ends partway through a frame.
TEST_F(NativeHostSessionTest, ServeConnectionRunsUntilThePortCloses) {
  Start(R"({"consent":"allow"})");
  const std::string input = EncodeFrame(R"({"connect":"http://localhost:9"})") +
                            EncodeFrame(R"({"id":1,"call":["Base64Encode","abc"]})") +
                            EncodeFrame(R"({"id":2,"call":["Base64Encode","xyz"]})").substr(0, 9);
  class Source : public ByteSource {
   public:
    explicit Source(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t Read(std::span<uint8_t> out) override {
      // Returns 0 once every byte is handed out, which ServeConnection takes as the port closing.
      const std::size_t n = std::min<std::size_t>({out.size(), 5, bytes_.size() - at_});
      std::memcpy(out.data(), bytes_.data() + at_, n);
      at_ += n;
      return n;
    }
    std::string bytes_;
    std::size_t at_ = 0;
  } in(input);
  ServeConnection(in, *session_);
  // The two messages are the connected reply and the single chunk of call 1's reply.
  ASSERT_EQ(sent_.size(), 2u) << "the cut-off call is not run";
  EXPECT_EQ(sent_[0], (Json{{"connected", true}}));
  EXPECT_EQ(Reply(1)["out"], "YWJj\n");
}

// What a hostile page can send through the extension, each case on a fresh
// connection of an allowed origin: every message must be answered (or the
// connection refused) and the host must go on where the case says so.
TEST_F(NativeHostSessionTest, HostilePageCallsAreAnsweredAndNeverTakeTheHostDown) {
  // 100,000 open brackets are expected to be refused by a nesting check before parsing, while the
  // same brackets inside a text literal must not count as nesting.
  const std::string deep_call = R"({"id":1,"call":["Base64Encode",)" + std::string(100'000, '[') +
                                "\"x\"" + std::string(100'000, ']') + "]}";
  ASSERT_GT(deep_call.size(), 200'000u);
  const std::string brackets_in_text =
      R"({"id":1,"call":["Base64Encode",")" + std::string(100'000, '[') + R"("]})";
  std::string at_limit = "\"x\"";
  // Placed inside the call array by call_with, this is the deepest argument expected to pass the
  // nesting check. It then reaches the parser and is rejected as a non-text argument; one more
  // level is refused as too deep.
  for (std::size_t i = 0; i < kMaxCallNesting - 1; ++i) at_limit = "[" + at_limit + "]";
  std::string over_limit = "[" + at_limit + "]";
  const auto call_with = [](const std::string& argument) {
    return R"({"id":1,"call":["Base64Encode",)" + argument + "]}";
  };
  // This is a marker, not a message: the loop calls HandleTooLarge when it meets it.
  const std::string kTooLarge = "(a message over 64 MiB)";
  const struct {
    const char* name;
    const char* origin;
    std::vector<std::string> messages;  // after the connect message
    // per message: "reply", "error:CODE", "error:CODE (deep)" or "connected"
    std::vector<std::string> answers;
    bool goes_on;  // the last message leaves the connection open
  } cases[] = {
      {"a call nested 100,000 deep",
       "http://127.0.0.1:8000",
       {deep_call},
       {"error:rejected (deep)"},
       true},
      {"a connect message nested 100,000 deep",
       nullptr,
       {R"({"connect":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"},
       {"error:rejected (deep)"},
       false},
      {"brackets inside a text are no nesting",
       "http://127.0.0.1:8000",
       {brackets_in_text},
       {"reply"},
       true},
      {"nesting at the limit reaches the parser",
       "http://127.0.0.1:8000",
       {call_with(at_limit)},
       {"error:rejected"},
       true},
      {"nesting over the limit",
       "http://127.0.0.1:8000",
       {call_with(over_limit)},
       {"error:rejected (deep)"},
       true},
      {"a call over 64 MiB, then a good one",
       "http://127.0.0.1:8000",
       {kTooLarge, R"({"id":2,"call":["Base64Encode","abc"]})"},
       {"error:too-large", "reply"},
       true},
      {"an opaque origin", nullptr, {R"({"connect":"null"})"}, {"error:origin-denied"}, false},
      {"an origin with a path",
       nullptr,
       {R"({"connect":"https://bank.example/x"})"},
       {"error:origin-denied"},
       false},
      {"an origin that is no text",
       nullptr,
       {R"({"connect":["https://bank.example"]})"},
       {"error:rejected"},
       false},
      {"a second connect cannot change the origin",
       "http://127.0.0.1:8000",
       {R"({"connect":"https://bank.example"})", R"({"id":2,"call":["Base64Encode","a"]})"},
       {"error:rejected", "reply"},
       true},
      {"origin fields in a call are ignored",
       "http://127.0.0.1:8000",
       {R"({"id":1,"origin":"https://bank.example","call":["Base64Encode","a"],"connect":"x"})"},
       {"reply"},
       true},
  };
  // Each case gets a fresh session with one allow answer. Cases with a null origin send their
  // message as the connection's first, so a refusal there ends the connection.
  for (const auto& c : cases) {
    Start(R"({"consent":"allow"})");
    if (c.origin != nullptr) {
      ASSERT_TRUE(Connect(c.origin)) << c.name;
    }
    ASSERT_EQ(c.messages.size(), c.answers.size()) << c.name;
    bool open = true;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      sent_.clear();
      std::string message = c.messages[i];
      // `open` keeps the result of the last message only, and that is what goes_on is checked
      // against.
      open = message == kTooLarge ? session_->HandleTooLarge()
                                  : session_->HandleMessage(std::move(message));
      ASSERT_FALSE(sent_.empty()) << c.name << ": message " << i << " was not answered";
      std::string answer;
      if (sent_[0].contains("chunk")) {
        // A chunked line without a status field would be some other answer, which then fails the
        // comparison.
        answer = Reply().contains("status") ? "reply" : "rejected line";
      } else if (sent_[0].contains("error")) {
        answer = "error:" + sent_[0]["error"].get<std::string>();
        // Refused for its nesting, before it was parsed.
        if (sent_[0].value("message", "").find("嵌套") != std::string::npos) answer += " (deep)";
      } else {
        answer = "connected";
      }
      EXPECT_EQ(answer, c.answers[i]) << c.name << ": message " << i << ": " << sent_[0];
    }
    EXPECT_EQ(open, c.goes_on) << c.name;
    // At most one dialog, the connect's, may appear; no hostile message may raise another.
    EXPECT_LE(ui_->transcript().size(), 1u) << c.name << ": only the connection is asked";
  }
}

// Every session registers in one shared runtime folder through LimitConnections, and each stays
// alive in `open` so its slot stays taken. Port 8000 takes 4, and the fifth is busy without a
// dialog. Closing the first session frees a place for a new one. Ports 8001 to 8003 then take 4
// each, reaching 16, so the seventeenth is busy.
TEST_F(NativeHostSessionTest, AFifthConnectionOfAnOriginAndASeventeenthInAllAreBusy) {
  const fs::path runtime = profile_->path() / "run";
  std::vector<std::unique_ptr<ui::ScriptedUi>> uis;
  std::vector<std::unique_ptr<NativeHostSession>> open;
  std::vector<Json> last;
  const auto connect = [&](const std::string& origin) {
    std::string error;
    uis.push_back(std::make_unique<ui::ScriptedUi>(
        *ui::ScriptedUi::FromText(R"({"consent":"allow"})", error)));
    auto session = std::make_unique<NativeHostSession>(*uis.back(), Localhost(), *memory_,
                                                       profile_->path() / "no-settings.reg",
                                                       [&](std::string_view message) {
                                                         last.push_back(Json::parse(message));
                                                         return true;
                                                       });
    session->LimitConnections(runtime);
    last.clear();
    const bool connected = session->HandleMessage(Json{{"connect", origin}}.dump());
    open.push_back(std::move(session));
    return connected ? std::string("connected") : last.at(0)["error"].get<std::string>();
  };
  for (int i = 0; i < ConnectionSlot::kPerOrigin; ++i) {
    EXPECT_EQ(connect("http://127.0.0.1:8000"), "connected") << i;
  }
  EXPECT_EQ(connect("http://127.0.0.1:8000"), "busy");
  EXPECT_TRUE(uis.back()->transcript().empty()) << "a busy connection asks nothing";
  EXPECT_FALSE(last.at(0)["message"].get<std::string>().empty());
  open.erase(open.begin());  // a page closes: its place is free again
  EXPECT_EQ(connect("http://127.0.0.1:8000"), "connected");
  // kInAll / kPerOrigin is 4 origins; port 8000 is already full, so the loop starts at 1.
  for (int port = 1; port < ConnectionSlot::kInAll / ConnectionSlot::kPerOrigin; ++port) {
    for (int i = 0; i < ConnectionSlot::kPerOrigin; ++i) {
      EXPECT_EQ(connect("http://127.0.0.1:" + std::to_string(8000 + port)), "connected");
    }
  }
  EXPECT_EQ(connect("http://localhost:9"), "busy") << "16 in all";
}

// A host whose page went while its first-connection dialog waited: the
// request is dropped unseen, and that is no denial by the user.
TEST_F(NativeHostSessionTest, AConnectionThatGoesWhileItsDialogWaitsCountsNoDenial) {
  // WatchConnection reporting false makes every session look gone while its dialog waits. None of
  // these failed connects may count as a denial, so after kDenialsToBlock of them an allow still
  // connects.
  for (int i = 0; i < BridgeMemory::kDenialsToBlock; ++i) {
    Start("");
    session_->WatchConnection([] { return false; });
    EXPECT_FALSE(Connect());
  }
  Start(R"({"consent":"allow"})");
  EXPECT_TRUE(Connect()) << "the origin is not blocked";
}

// The real host in a process of its own, its port a pipe: while another
// host's dialog is open it waits; when the browser closes the port, it
// ends without showing its dialog or counting a denial.
TEST_F(NativeHostSessionTest, AHostWhosePortClosesWhileItsDialogWaitsEndsUnseen) {
  const fs::path runtime = profile_->path() / "xdg";
  const fs::path port = profile_->path() / "port";
  // A FIFO serves as the port, and the host reads its input from it. The browser thread's open
  // blocks until the host opens the read end.
  ASSERT_EQ(::mkfifo(port.c_str(), 0600), 0);
  std::ofstream(profile_->path() / "answers.jsonl") << "{\"consent\":\"allow\"}\n";
  std::ofstream(profile_->path() / "settings.reg") << "\"allowLocalhost\"=dword:00000001\n";
  const fs::path log = profile_->path() / "ui.log";
  // These point the host's profile, settings (which turn allowLocalhost on), scripted answers and
  // UI log into the test profile, and its runtime folder to runtime, under which the host's queue
  // is expected at runtime/tallowmark.
  testing::ScopedEnv env[] = {
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"TALLOWMARK_HOME", profile_->path().string()},
      {"TALLOWMARK_SETTINGS", (profile_->path() / "settings.reg").string()},
      {"TALLOWMARK_UI", (profile_->path() / "answers.jsonl").string()},
      {"TALLOWMARK_UI_LOG", log.string()},
  };
  // Holding a turn in the host's queue folder makes the real host wait behind this one.
  DialogQueue other_host(runtime / "tallowmark");
  std::optional<DialogQueue::Turn> shown = other_host.Wait([] { return true; });
  ASSERT_TRUE(shown.has_value());

  std::atomic<bool> ended{false};
  // Writes one connect frame, gives the host 300 ms to queue, then closes the write end so the
  // host reads end of input. It then waits up to 10 s (1000 × 10 ms) for the host to finish before
  // releasing the turn.
  std::thread browser([&] {
    const int fd = ::open(port.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string frame = EncodeFrame(R"({"connect":"http://127.0.0.1:8000"})");
    EXPECT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(fd);  // the page went
    // Should the host not notice, the other dialog ends after a while and
    // the test fails on what it shows instead of hanging.
    for (int i = 0; i < 1000 && !ended; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    shown.reset();
  });
  const testing::ChildOutcome outcome = testing::RunHost(
      {"chrome-extension://" + std::string(kChromiumExtensionId) + "/"}, {}, port.string());
  ended = true;
  browser.join();
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // An empty or absent UI log means no dialog ran, and no bridge-denials file means no denial was
  // counted.
  EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0) << "nothing was shown";
  EXPECT_FALSE(fs::exists(profile_->path() / "bridge-denials")) << "and nothing denied";
}

// Started by the browser with a DISPLAY that no server answers, the host
// does not try the desktop (where Qt would end the process, and the page
// would see the host as not installed): it answers with the defaults.
TEST(NativeHostProcess, AnUnopenableDisplayFallsBackToTheDefaults) {
  // The frame is built by hand: a uint32 length in the machine's byte order, then the JSON, as
  // native messaging reads it.
  char pattern[] = "/tmp/tallowmark-native-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string request = R"({"connect":"https://bank.example"})";
  const auto length = static_cast<uint32_t>(request.size());
  std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
  frame += request;
  {
    std::FILE* in = std::fopen((dir / "in").c_str(), "wb");
    ASSERT_NE(in, nullptr);
    std::fwrite(frame.data(), 1, frame.size(), in);
    std::fclose(in);
  }
  // Unsetting TALLOWMARK_UI, WAYLAND_DISPLAY and QT_QPA_PLATFORM leaves only DISPLAY=:9997 as a
  // desktop to try. Standard input, output and error are redirected to files in the temporary
  // folder.
  const std::string command =
      "env -u TALLOWMARK_UI -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:9997 "
      "TALLOWMARK_UI_LOG='" +
      (dir / "ui.log").string() + "' TALLOWMARK_HOME='" + (dir / "home").string() +
      "' TALLOWMARK_SETTINGS='" + (dir / "settings.reg").string() +
      "' " TALLOWMARK_BINARY " native-host chrome-extension://" +
      std::string(kChromiumExtensionId) + "/ < '" + (dir / "in").string() + "' > '" +
      (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  // Returns an empty string when the file was never written.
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
  // The folder is removed before any ASSERT can end the test early.
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The connection was put to the defaults, which deny it.
  EXPECT_NE(log.find(R"("method":"connect")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("answer":"deny")"), std::string::npos) << log;
  ASSERT_GT(out.size(), 4u);
  // The first 4 bytes are the reply's length. Parsing with exceptions off makes bad output show as
  // a discarded value rather than throwing.
  const Json reply = Json::parse(out.substr(4), nullptr, false);
  ASSERT_FALSE(reply.is_discarded()) << out.substr(4);
  EXPECT_TRUE(reply.contains("error")) << reply.dump();
}

}  // namespace
}  // namespace tallowmark::host
