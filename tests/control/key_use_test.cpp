// The control installs its key use itself: a method called directly is
// gated, and asks, exactly as the same method dispatched by a host.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "control/errors.h"
#include "dispatch/dispatch.h"
#include "platform/key_use.h"
#include "support/message_fixture.h"

namespace tallowmark::testing {
namespace {

// RecordingGate answers every question alike and notes each one.
class RecordingGate final : public platform::KeyUseGate {
 public:
  explicit RecordingGate(bool allow) : allow_(allow) {}

  bool Allow(const platform::CertContext& /*cert*/, platform::KeyUse use,
             std::span<const uint8_t> /*content*/) override {
    asked.emplace_back(use == platform::KeyUse::kSign ? "sign" : "open");
    return allow_;
  }
  bool AllowEnvelope(const platform::CertContext& /*recipient*/,
                     std::span<const uint8_t> /*content*/) override {
    asked.emplace_back("envelope");
    return allow_;
  }
  bool AllowRelease(const platform::CertContext& /*exchange*/,
                    std::span<const uint8_t> /*content*/) override {
    asked.emplace_back("release");
    return allow_;
  }

  std::vector<std::string> asked;

 private:
  bool allow_;
};

// Text: the text in-argument `i`.
const Bstr& Text(std::span<const dispatch::InArg> in, std::size_t i) {
  return std::get<Bstr>(in[i]);
}

// DirectCall: the method called as a member, with the in-arguments a host
// would pass.
using DirectCall = std::function<int32_t(Control&, std::span<const dispatch::InArg>)>;

// GateCase: one method, called once directly and once through Invoke, each
// on a fresh control whose gate gives the same answer.
struct GateCase {
  const char* name;
  const char* method;
  DirectCall direct;
  bool allow;
  std::vector<std::string> asked;
  int32_t status;
  int32_t code;
};

class KeyUseTest : public MessageTest {
 protected:
  // Envelope: a message for the recipient, made by an ungated control.
  Bstr Envelope() {
    Control& maker = NewControl();
    EXPECT_EQ(maker.SetSourceText(Wide("机密")), 0);
    Bstr envelope;
    EXPECT_EQ(maker.EncryptSource(Wide("CN=Recipient"), envelope), 0);
    return envelope;
  }
};

TEST_F(KeyUseTest, DirectCallsAreGatedAsDispatchedOnes) {
  const DirectCall sign_data = [](Control& control, std::span<const dispatch::InArg> in) {
    Bstr out;
    return control.SignData(Text(in, 0), Text(in, 1), out);
  };
  const DirectCall sign_source = [](Control& control, std::span<const dispatch::InArg> in) {
    Bstr out;
    return control.SignSource(Text(in, 0), out);
  };
  const DirectCall encrypt_source = [](Control& control, std::span<const dispatch::InArg> in) {
    Bstr out;
    return control.EncryptSource(Text(in, 0), out);
  };
  const DirectCall decrypt = [](Control& control, std::span<const dispatch::InArg> in) {
    return control.DecryptToResult(Text(in, 0));
  };
  const std::vector<GateCase> cases = {
      {"sign refused", "SignData", sign_data, false, {"sign"}, 1, code::kNoPrivateKey},
      {"sign allowed", "SignData", sign_data, true, {"sign"}, 0, code::kOk},
      {"source sign refused", "SignSource", sign_source, false, {"sign"}, 1, code::kNoPrivateKey},
      {"envelope refused",
       "EncryptSource",
       encrypt_source,
       false,
       {"envelope"},
       1,
       code::kEnvelopeFailed},
      {"envelope allowed", "EncryptSource", encrypt_source, true, {"envelope"}, 0, code::kOk},
      {"opening refused", "DecryptToResult", decrypt, false, {"open"}, 1, code::kNoPrivateKey},
      {"opening allowed", "DecryptToResult", decrypt, true, {"open", "release"}, 0, code::kOk},
  };
  const Bstr envelope = Envelope();
  for (const GateCase& c : cases) {
    const std::string method = c.method;
    std::vector<dispatch::InArg> in;
    if (method == "SignData") in = {Wide("付款 100 元"), Wide("CN=Alice")};
    if (method == "SignSource") in = {Wide("CN=Alice")};
    if (method == "EncryptSource") in = {Wide("CN=Recipient")};
    if (method == "DecryptToResult") in = {envelope};
    for (const bool direct : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (direct ? ", direct" : ", dispatched"));
      RecordingGate gate(c.allow);
      Control& control = NewControl();
      control.SetKeyUseGate(&gate);
      ASSERT_EQ(control.SetSourceText(Wide("付款 100 元")), 0);
      int32_t status = -1;
      if (direct) {
        status = c.direct(control, in);
      } else {
        const dispatch::MethodInfo* info = dispatch::FindMethod(method);
        ASSERT_NE(info, nullptr);
        const std::optional<dispatch::CallResult> result = dispatch::Invoke(control, *info, in);
        ASSERT_TRUE(result.has_value());
        status = result->status;
      }
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(control.state().errorCode, c.code);
      EXPECT_EQ(gate.asked, c.asked);
      // Nothing stays installed once the method has returned.
      EXPECT_EQ(platform::CurrentKeyUse(), nullptr);
    }
  }
}

}  // namespace
}  // namespace tallowmark::testing
