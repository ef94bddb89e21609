// TokenTest: a fixture for keys on PKCS #11 tokens. Each test gets a fresh
// profile with the standard test PKI, a private temporary folder for its
// token (SoftHSM 2 with its own SOFTHSM2_CONF, or the fake module of the
// tests), and a settings file of its own; the environment comes back when
// the test ends. Nothing outside the temporary folders is touched.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_ui.h"
#include "testing/test_pki.h"

namespace tallowmark::testing {

// PinUi: a FakeUi that also answers PIN requests from a queue (nullopt is
// a cancelled dialog; an empty queue cancels) and records every request.
class PinUi : public FakeUi {
 public:
  void AnswerPin(std::string pin) { pins_.emplace_back(std::move(pin)); }
  void AnswerPinCancel() { pins_.emplace_back(std::nullopt); }
  const std::vector<ui::PinRequest>& pin_requests() const { return requests_; }

  std::optional<ui::SecretText> Pin(const ui::PinRequest& request) override;

 private:
  std::deque<std::optional<std::string>> pins_;
  std::vector<ui::PinRequest> requests_;
};

// SoftHSM 2 as Debian installs it.
inline constexpr char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // SoftHsmAvailable: softhsm2-util, pkcs11-tool and the module are there.
  static bool SoftHsmAvailable();

  // The certificate and key put on the token: "C=CN, O=Token, CN=Tina
  // Token", issued by Test CA.
  const testing::Issued& TokenIdentity();
  static constexpr char kTokenSubject[] = "C=CN, O=Token, CN=Tina Token";
  static constexpr char kTokenLabel[] = "Tina token";
  static constexpr char kPin[] = "482915";

  // MakeSoftHsmToken: a SoftHSM token labelled kTokenLabel with user PIN
  // `pin`, holding TokenIdentity()'s key (private and public) and
  // certificate, all with the same CKA_ID. SOFTHSM2_CONF names this test's
  // configuration from now on. False (with the reason added to the test's
  // output) on failure. `identity`, when given, is put there instead.
  bool MakeSoftHsmToken(std::string_view pin = kPin, const testing::Issued* identity = nullptr);
  // UseFakeModule: the fake module holding TokenIdentity(), with kPin and
  // the given mode ("pinpad", "locked", "pull", or empty).
  void UseFakeModule(std::string_view mode);
  // SetModule: writes the settings file with "pkcs11Module" set to `module`
  // (none when nullopt: the p11-kit fallback applies).
  void SetModule(const std::optional<std::string>& module);

  const std::filesystem::path& token_dir() const { return token_dir_; }
  const std::filesystem::path& home() const { return profile_->path(); }
  const testing::StandardPki& Pki() const { return *pki_; }

  // Run: a shell command's exit status and output (standard error merged).
  struct RunResult {
    int status = -1;
    std::string output;
  };
  static RunResult Run(const std::string& command);
  // FilesContaining: the files under `dir` whose bytes contain `needle`.
  static std::vector<std::filesystem::path> FilesContaining(const std::filesystem::path& dir,
                                                            std::string_view needle);
  std::filesystem::path WriteTemp(std::string_view name, std::span<const uint8_t> bytes) const;

 private:
  void SetEnv(const char* name, const std::string& value);
  std::optional<testing::ScopedProfile> profile_;
  const testing::StandardPki* pki_ = nullptr;
  std::filesystem::path token_dir_;
  std::optional<testing::Issued> identity_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace tallowmark::testing
