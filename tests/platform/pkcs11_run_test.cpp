// A token's PIN end to end: `tallowmark run` with scripted answers signs on
// a SoftHSM token as a host's user would, and the PIN shows up nowhere: not
// on the output, not in the transcript, not in any file of the profile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/token_fixture.h"

namespace tallowmark::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A PIN that no other text of the run could contain by chance.
constexpr char kRunPin[] = "7391-secret-pin";
// Signed as code page 936 bytes: Chinese text shows the conversion.
constexpr char kText[] = "令牌签名 token text";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TokenRunTest : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    if (HasFatalFailure()) return;
    if (!SoftHsmAvailable())
      GTEST_SKIP() << "SoftHSM 2 or OpenSC is not installed: token run tests skipped";
    ASSERT_TRUE(MakeSoftHsmToken(kRunPin));
    SetModule(std::string(kSoftHsmModule));
  }

  struct Outcome {
    int status = -1;
    std::vector<Json> replies;     // one per script line
    std::vector<Json> transcript;  // one per user interface line
  };

  // RunScript: `tallowmark run --ui ANSWERS --ui-log LOG SCRIPT` with this
  // test's profile, settings and token configuration; every output checked
  // for the PIN on the way.
  Outcome RunScript(const std::vector<std::string>& answers,
                    const std::vector<std::string>& script) {
    const fs::path answers_path = token_dir() / "answers.jsonl";
    const fs::path script_path = token_dir() / "script.jsonl";
    const fs::path log_path = token_dir() / "transcript.jsonl";
    {
      std::ofstream a(answers_path, std::ios::trunc);
      for (const std::string& line : answers) a << line << '\n';
      std::ofstream s(script_path, std::ios::trunc);
      for (const std::string& line : script) s << line << '\n';
    }
    std::error_code ignored;
    fs::remove(log_path, ignored);
    const ChildOutcome child = RunHost(
        {"run", "--ui", answers_path.string(), "--ui-log", log_path.string(), script_path.string()},
        {});
    Outcome outcome;
    EXPECT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.err;
    outcome.status = child.status;
    const std::string log = ReadAll(log_path);
    EXPECT_EQ(child.out.find(kRunPin), std::string::npos) << "the PIN is on standard output";
    EXPECT_EQ(child.err.find(kRunPin), std::string::npos) << "the PIN is on standard error";
    EXPECT_EQ(log.find(kRunPin), std::string::npos) << "the PIN is in the transcript";
    EXPECT_EQ(FilesContaining(home(), kRunPin), std::vector<fs::path>{})
        << "the PIN is in a file of the profile";
    for (const std::string& line : Lines(child.out)) {
      outcome.replies.push_back(Json::parse(line, nullptr, false));
    }
    for (const std::string& line : Lines(log)) {
      outcome.transcript.push_back(Json::parse(line, nullptr, false));
    }
    EXPECT_TRUE(child.err.empty()) << child.err;
    return outcome;
  }

  static std::string SignLine() { return Json::array({"SignData", kText, kTokenSubject}).dump(); }
  static std::string PinAnswer(const std::string& pin) { return Json{{"pin", pin}}.dump(); }

  // ExpectPinLine: a transcript line asking this token's PIN for its
  // certificate, answered `answer`, after a wrong PIN or not.
  static void ExpectPinLine(const Json& line, const char* answer, bool after_wrong) {
    EXPECT_EQ(line.value("kind", ""), "pin") << line;
    EXPECT_EQ(line.value("token", ""), kTokenLabel) << line;
    EXPECT_EQ(line.value("certificate", ""), kTokenSubject) << line;
    ASSERT_TRUE(line.contains("retriesLeft")) << line;
    EXPECT_TRUE(line["retriesLeft"].is_null()) << line;  // SoftHSM reports no count
    EXPECT_EQ(line.value("answer", ""), answer) << line;
    EXPECT_EQ(line.value("afterWrong", false), after_wrong) << line;
  }

  // ExpectVerifies: the signature of a SignData reply, Base64-decoded, is a
  // PKCS #7 message that OpenSSL accepts over the text's code page 936 bytes
  // with the test PKI's chain.
  void ExpectVerifies(const Json& reply) {
    ASSERT_TRUE(reply.contains("out") && reply["out"].is_string()) << reply;
    std::string base64;
    for (const char c : reply["out"].get<std::string>()) {
      if (c != '\r' && c != '\n' && c != ' ') base64 += c;
    }
    ASSERT_FALSE(base64.empty());
    {
      std::ofstream b64(token_dir() / "signature.b64", std::ios::trunc);
      for (size_t at = 0; at < base64.size(); at += 64) b64 << base64.substr(at, 64) << '\n';
      std::ofstream text(token_dir() / "text.utf8", std::ios::binary | std::ios::trunc);
      text << kText;
    }
    const std::string dir = token_dir().string();
    const fs::path ca = WriteTemp("ca.der", testing::CertDer(Pki().Find("ca")->issued.cert.get()));
    const fs::path root =
        WriteTemp("root.der", testing::CertDer(Pki().Find("root")->issued.cert.get()));
    const RunResult prepared =
        Run("cd '" + dir + "' && openssl base64 -d -in signature.b64 -out signature.p7" +
            " && iconv -f UTF-8 -t CP936 text.utf8 > text.gbk" +
            " && openssl x509 -inform DER -in ca.der > chain.pem" +
            " && openssl x509 -inform DER -in root.der >> chain.pem");
    ASSERT_EQ(prepared.status, 0) << prepared.output;
    ASSERT_NE(ReadAll(token_dir() / "text.gbk"), kText);  // the bytes did change
    const RunResult verified = Run("cd '" + dir +
                                   "' && openssl smime -verify -binary -inform DER -in signature.p7"
                                   " -content text.gbk -CAfile chain.pem -out /dev/null");
    EXPECT_EQ(verified.status, 0) << verified.output;
    // The same signature over the UTF-8 bytes must not verify.
    const RunResult wrong = Run("cd '" + dir +
                                "' && openssl smime -verify -binary -inform DER -in signature.p7"
                                " -content text.utf8 -CAfile chain.pem -out /dev/null");
    EXPECT_NE(wrong.status, 0) << wrong.output;
  }
};

TEST_F(TokenRunTest, TwoSignaturesByDnAskThePinOnceAndVerifyWithOpenssl) {
  const Outcome run = RunScript({PinAnswer(kRunPin)}, {SignLine(), SignLine()});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.replies.size(), 2u);
  for (const Json& reply : run.replies) {
    EXPECT_EQ(reply.value("method", ""), "SignData") << reply;
    EXPECT_EQ(reply.value("status", -1), 0) << reply;
    ExpectVerifies(reply);
  }
  ASSERT_EQ(run.transcript.size(), 1u);
  ExpectPinLine(run.transcript[0], "entered", false);
}

TEST_F(TokenRunTest, WrongThenRightPinAsksTwiceAndSigns) {
  const Outcome run = RunScript({PinAnswer("0000-wrong-pin"), PinAnswer(kRunPin)},
                                {SignLine(), "[\"GetErrorCode\"]"});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.replies.size(), 2u);
  EXPECT_EQ(run.replies[0].value("status", -1), 0) << run.replies[0];
  ExpectVerifies(run.replies[0]);
  EXPECT_EQ(run.replies[1].value("out", -1), 0) << run.replies[1];
  ASSERT_EQ(run.transcript.size(), 2u);
  ExpectPinLine(run.transcript[0], "entered", false);
  ExpectPinLine(run.transcript[1], "entered", true);
}

TEST_F(TokenRunTest, CancelledPinFailsLikeAMissingKeyAndTheNextCallAsksAgain) {
  const Outcome run = RunScript({PinAnswer("cancel"), PinAnswer(kRunPin)},
                                {SignLine(), "[\"GetErrorCode\"]", SignLine()});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.replies.size(), 3u);
  EXPECT_EQ(run.replies[0].value("status", -1), 1) << run.replies[0];
  EXPECT_EQ(run.replies[1].value("out", 0), -10015) << run.replies[1];
  EXPECT_EQ(run.replies[2].value("status", -1), 0) << run.replies[2];
  ExpectVerifies(run.replies[2]);
  ASSERT_EQ(run.transcript.size(), 2u);
  ExpectPinLine(run.transcript[0], "cancel", false);
  ExpectPinLine(run.transcript[1], "entered", false);
}

}  // namespace
}  // namespace tallowmark::testing
