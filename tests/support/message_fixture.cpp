/*
 * Gives each message test a private profile and provides small helpers. SetUp makes a temporary
 * folder, points TALLOWMARK_HOME at a profile inside it, installs the shared PKI and writes each
 * member's certificate as PEM. Each control made by NewControl owns a ScriptedUi that is kept
 * alongside it, and TearDown destroys both before deleting the folder. The free functions convert
 * text between UTF-8, code page 936 and Bstr, and encode bytes as Base64 or SHA-1.
 */
#include "support/message_fixture.h"

#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "text/base64.h"
#include "text/cp936.h"

namespace tallowmark::testing {

void MessageTest::SetUp() {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/tallowmark-messages-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  home_ = pattern;
  files_ = home_ / "files";
  // Set before the PKI is installed, so that the installation goes into this test's profile.
  ASSERT_EQ(setenv("TALLOWMARK_HOME", (home_ / "profile").c_str(), 1), 0);
  ASSERT_TRUE(testing::InstallStandardPki(Pki()));
  std::filesystem::create_directories(files_);
  for (const testing::PkiMember& member : Pki().members) {
    const std::string pem = testing::CertPem(member.issued.cert.get());
    std::ofstream(files_ / (member.name + ".pem"), std::ios::binary) << pem;
  }
  // Taken after setup has finished, so handles opened by setup are part of the baseline that tests
  // compare against.
  handles_at_start_ = platform::OpenHandles();
}

void MessageTest::TearDown() {
  // Controls go first, because each holds a reference to its ScriptedUi, which must outlive it.
  controls_.clear();
  uis_.clear();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::filesystem::remove_all(home_, ignored);
}

testing::StandardPki& MessageTest::Pki() {
  // Built on the first call only and never freed, so every test in the process shares one PKI; a
  // failed build aborts the process, since there is nothing to return.
  static testing::StandardPki* pki = [] {
    std::optional<testing::StandardPki> built = testing::BuildStandardPki();
    if (!built) std::abort();
    return new testing::StandardPki(std::move(*built));
  }();
  return *pki;
}

const testing::PkiMember& MessageTest::Member(std::string_view name) const {
  const testing::PkiMember* member = Pki().Find(name);
  if (member == nullptr) std::abort();
  return *member;
}

Control& MessageTest::NewControl(std::string_view answers) {
  std::string error;
  std::optional<ui::ScriptedUi> ui = ui::ScriptedUi::FromText(answers, error);
  // A bad script fails the test but still yields a control, answered by an empty ScriptedUi, so
  // the test can go on.
  EXPECT_TRUE(ui.has_value()) << error;
  uis_.push_back(std::make_unique<ui::ScriptedUi>(ui ? std::move(*ui)
                                                     : ui::ScriptedUi({}, ui::UiTranscript())));
  // The unique_ptrs keep each control and interface at a fixed address when the vectors grow, so
  // the returned reference stays valid until TearDown.
  controls_.push_back(std::make_unique<Control>(*uis_.back(), home_ / "no-settings.reg"));
  return *controls_.back();
}

std::vector<nlohmann::json> MessageTest::Transcript() const {
  std::vector<nlohmann::json> lines;
  // Only the most recent control's interface is read; nlohmann's parse throws on any line that is
  // not JSON.
  if (uis_.empty()) return lines;
  for (const std::string& line : uis_.back()->transcript())
    lines.push_back(nlohmann::json::parse(line));
  return lines;
}

Outcome MessageTest::OutcomeOf(Control& control, int32_t status) const {
  const ControlState& state = control.state();
  // Null text becomes "<null>" so tests can tell it apart from an empty string.
  return {status, state.errorCode, state.errorText.IsNull() ? "<null>" : state.errorText.ToUtf8()};
}

std::filesystem::path MessageTest::KeyPath(std::string_view member) {
  const std::filesystem::path path = files_ / (std::string(member) + ".key");
  if (!std::filesystem::exists(path)) {
    const testing::PkiMember& m = Member(member);
    EXPECT_TRUE(testing::WriteFileSecret(path, testing::KeyPem(m.issued.key.get())));
  }
  return path;
}

void MessageTest::Install(std::string_view store, const testing::Issued& issued, bool with_key) {
  ASSERT_TRUE(testing::InstallCertificate(store, issued, with_key)) << store;
}

std::filesystem::path MessageTest::WriteFile(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path path = files_ / std::string(name);
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string MessageTest::ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

CommandResult MessageTest::Run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  const int status = pclose(pipe);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Gbk(std::string_view utf8) { return GbkFromUtf8(utf8); }
std::string Utf8(const Bstr& text) { return text.ToUtf8(); }
Bstr Wide(std::string_view utf8) { return Bstr::FromUtf8(utf8); }

std::string DecodeLines(const Bstr& text) {
  const MbText mb = WideToMb(text);
  // Base64 yields at most three bytes per four characters, so the input length plus one always
  // holds the output; the string is then cut to the decoded length.
  std::string out(mb.size() + 1, '\0');
  int32_t length = 0;
  if (DecodeBase64Lines(mb.Bytes(),
                        std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()),
                        length) != 0) {
    return {};
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

Bstr EncodeLines(std::string_view bytes) {
  const std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::string out(static_cast<std::size_t>(EncodedLinesLength(bytes.size())) + 1, '\0');
  int32_t length = 0;
  if (EncodeBase64Lines(in, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()),
                        length) != 0) {
    return Bstr();
  }
  out.resize(static_cast<std::size_t>(length));
  return MbToWide(out);
}

std::string Sha1Hex(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each digest byte gives two digits, high nibble first: 0xa7 gives "a7", so the 20-byte digest
  // becomes 40 characters.
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace tallowmark::testing
