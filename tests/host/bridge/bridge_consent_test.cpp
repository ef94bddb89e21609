// What the user is shown before a page uses a key, and the gate that asks.
#include "host/bridge/bridge_consent.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <openssl/x509.h>

#include "forms/form_record.h"
#include "platform/crypto.h"
#include "testing/test_pki.h"
#include "text/cp936.h"
#include "ui/scripted_ui.h"

namespace tallowmark::host {
namespace {

namespace fs = std::filesystem;
using platform::KeyUse;

// Converts UTF-8 literals to code page 936, the encoding ConsentSummary is given and returns.
std::string Gbk(std::string_view utf8) { return GbkFromUtf8(utf8); }

// Builds record bytes through the form writer, so the summary cases see the writer's own layout.
std::string Record(std::initializer_list<std::string> fields,
                   std::initializer_list<std::pair<std::string, std::string>> files) {
  forms::FormRecord record;
  for (const std::string& field : fields) EXPECT_EQ(forms::FormAddField(record, field), 0);
  for (const auto& [name, content] : files) EXPECT_EQ(forms::FormAddFile(record, name, content), 0);
  std::string bytes;
  EXPECT_EQ(forms::FormWrite(record, &bytes), 0);
  return bytes;
}

struct SummaryCase {
  const char* name;
  KeyUse use;
  std::string content;   // code page 936
  std::string expected;  // UTF-8, compared after conversion
};

TEST(ConsentSummary, NamesTextFormsDataAndEnvelopesWithTheirSizes) {
  // 22 bytes in code page 936: five Chinese characters at two bytes each, ten ASCII bytes for "
  // 1,280.00 " and two for 元.
  const std::string chinese = Gbk("我同意支付 1,280.00 元");
  // An "a" and then 100 two-byte characters: 201 bytes. Cutting at 120 bytes would split the 60th
  // character, so only 59 are shown (1 + 118 = 119 bytes) before "...".
  std::string wide = "a";
  for (int i = 0; i < 100; ++i) wide += Gbk("中");
  std::string wide_shown = "a";
  for (int i = 0; i < 59; ++i) wide_shown += "中";
  // Text is shown up to 120 bytes and followed by "..." when cut; the byte count given is always
  // the whole content's; \r and \n each become a blank.
  const SummaryCase cases[] = {
      {"short text", KeyUse::kSign, chinese, "text, 22 bytes: 我同意支付 1,280.00 元"},
      {"long text is cut with its full length", KeyUse::kSign, std::string(200, 'a'),
       "text, 200 bytes: " + std::string(120, 'a') + "..."},
      {"a cut never halves a character", KeyUse::kSign, wide,
       "text, 201 bytes: " + wide_shown + "..."},
      {"line breaks shown as blanks", KeyUse::kSign, "a\r\nb", "text, 4 bytes: a  b"},
      {"a form's fields and files", KeyUse::kSign,
       Record({Gbk("姓名=张三"), Gbk("金额=12.00")}, {{"a.txt", "abc"}}),
       "form, 2 fields: 姓名=张三; 金额=12.00 | 1 file: a.txt (3 bytes, SHA-256 "
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad)"},
      {"a form of files only", KeyUse::kSign,
       Record({}, {{"x.bin", std::string("\0\1", 2)}, {"y", "abc"}}),
       "form, 0 fields | 2 files: x.bin (2 bytes, SHA-256 "
       "b413f47d13ee2fe6c845b2ee141af81de858df4ec549a58b7970bb96645bc8d2); y (3 bytes, SHA-256 "
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad)"},
      {"a record's empty header is text", KeyUse::kSign, "0000000000000000",
       "text, 16 bytes: 0000000000000000"},
      {"a record with bytes after it is text", KeyUse::kSign, Record({"ab"}, {}) + "zz",
       "text, 28 bytes: 0000001000000002ab00000000zz"},
      {"bytes that are no text", KeyUse::kSign, std::string("\0\1\2\xff", 4),
       "data, 4 bytes, SHA-256 3d1f57c984978ef98a18378c8166c1cb8ede02c03eeb6aee7e2f121dfeee3e56"},
      {"a message to open", KeyUse::kOpen, "MIIBxyz", "envelope, 7 bytes"},
  };
  for (const SummaryCase& c : cases) {
    // Content goes in as raw bytes; the summary comes back in code page 936 and is compared after
    // conversion to UTF-8.
    const std::string summary = ConsentSummary(
        c.use, std::span(reinterpret_cast<const uint8_t*>(c.content.data()), c.content.size()));
    EXPECT_EQ(Utf8FromGbk(summary), c.expected) << c.name;
  }
}

TEST(FormatValidity, WritesTheDaysOfBothEnds) {
  constexpr uint64_t kUnixEpoch = 116'444'736'000'000'000;  // 1970-01-01 as a file time
  // File time counts 100-nanosecond units, so a day is 86,400 × 10,000,000 = 864,000,000,000.
  constexpr uint64_t kDay = 864'000'000'000;
  EXPECT_EQ(FormatValidity(kUnixEpoch, kUnixEpoch + 365 * kDay), "1970-01-01 至 1971-01-01");
  // A zero start time yields no text at all.
  EXPECT_EQ(FormatValidity(0, kUnixEpoch), "");
}

// The gate, with Alice's certificate and scripted answers.
class BridgeGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Alice's certificate from the shared test PKI is encoded as DER and loaded as a platform
    // context; value_or({}) leaves an empty context if loading fails.
    const testing::StandardPki* pki = testing::SharedStandardPki();
    ASSERT_NE(pki, nullptr);
    const X509* cert = pki->Find("alice")->issued.cert.get();
    unsigned char* der = nullptr;
    const int length = i2d_X509(const_cast<X509*>(cert), &der);
    ASSERT_GT(length, 0);
    alice_ = platform::CertContext::FromDer(std::span(der, static_cast<std::size_t>(length)))
                 .value_or({});
    // der was allocated by i2d_X509 and is released with OPENSSL_free.
    OPENSSL_free(der);
    dir_ = fs::temp_directory_path() /
           ("tallowmark-gate-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // lines holds one JSON answer per line, as the tests pass them; on a parse error the error is
  // reported and a UI with no answers is returned.
  ui::ScriptedUi Answers(std::string_view lines) {
    std::string error;
    std::optional<ui::ScriptedUi> ui = ui::ScriptedUi::FromText(lines, error);
    EXPECT_TRUE(ui.has_value()) << error;
    return ui ? std::move(*ui) : ui::ScriptedUi({}, ui::UiTranscript());
  }
  // Asks for a signature with Alice's certificate over the raw bytes of text and returns the
  // gate's verdict.
  bool Ask(BridgeGate& gate, std::string_view text) {
    return gate.Allow(alice_, KeyUse::kSign,
                      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

  platform::CertContext alice_;
  fs::path dir_;
};

TEST_F(BridgeGateTest, AsksNamingOriginMethodCertificateAndContent) {
  ui::ScriptedUi ui = Answers(R"({"consent":"allow"})");
  // The memory in dir_ holds the grants and denials this gate reads and writes.
  BridgeMemory memory(dir_);
  BridgeGate gate(ui, "https://bank.example", memory);
  gate.BeginCall("SignData");
  EXPECT_TRUE(Ask(gate, "pay 10"));
  EXPECT_FALSE(gate.denied());
  ASSERT_EQ(ui.transcript().size(), 1u);
  // One dialog record: origin, the method named by BeginCall, the certificate subject, the
  // summary, key location and content, then the answer given.
  EXPECT_EQ(ui.transcript()[0],
            R"({"kind":"consent","origin":"https://bank.example","method":"SignData",)"
            R"("certificate":"C=CN, O=Org, CN=Alice","summary":"text, 6 bytes: pay 10",)"
            R"("keyLocation":"本机","content":{"text":"pay 10"},"answer":"allow"})");
}

TEST_F(BridgeGateTest, ADenialFailsTheCallAndThreeBlockWithoutAsking) {
  // In order: deny, allow, deny, deny, allow; the last answer must stay unused.
  ui::ScriptedUi ui = Answers(
      "{\"consent\":\"deny\"}\n{\"consent\":\"allow\"}\n{\"consent\":\"deny\"}\n"
      "{\"consent\":\"deny\"}\n{\"consent\":\"allow\"}\n");
  BridgeMemory memory(dir_);
  BridgeGate gate(ui, "https://bank.example", memory);
  gate.BeginCall("SignData");
  EXPECT_FALSE(Ask(gate, "a"));
  EXPECT_TRUE(gate.denied());
  gate.BeginCall("SignSource");
  EXPECT_FALSE(gate.denied()) << "each call starts afresh";
  EXPECT_TRUE(Ask(gate, "b"));
  gate.BeginCall("SignData");
  // c and d are both asked within one call and denied; with a that makes three denials.
  EXPECT_FALSE(Ask(gate, "c"));
  EXPECT_FALSE(Ask(gate, "d"));
  ASSERT_EQ(ui.transcript().size(), 4u);
  // After three denials the next call is refused without a dialog.
  gate.BeginCall("SignData");
  EXPECT_FALSE(Ask(gate, "e")) << "blocked after three denials";
  EXPECT_TRUE(gate.denied());
  EXPECT_EQ(ui.transcript().size(), 4u) << "no dialog while blocked";
  // The fifth answer is still unused, so no dialog took it.
  EXPECT_EQ(ui.answers_left(), 1u);
}

}  // namespace
}  // namespace tallowmark::host
