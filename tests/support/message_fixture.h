// MessageTest: a fixture for the message methods. Every test gets a fresh
// profile (a temporary TALLOWMARK_HOME) holding the standard test PKI, its
// files (PEM, DER, keys for the openssl command) and controls answered by a
// ScriptedUi whose transcript the test reads.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/control.h"
#include "platform/crypto.h"
#include "testing/test_pki.h"
#include "ui/scripted_ui.h"

namespace tallowmark::testing {

// Outcome: what a caller sees after a method.
struct Outcome {
  int32_t status = 0;
  int32_t code = 0;
  std::string text;  // errorText as UTF-8; "<null>" when null
};

// CommandResult: exit status and standard output of a shell command.
struct CommandResult {
  int exit_status = -1;
  std::string output;
};

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The standard PKI, built once per process and installed in each profile.
  static testing::StandardPki& Pki();
  const testing::PkiMember& Member(std::string_view name) const;

  // NewControl makes a control answered by `answers` (JSON Lines); the
  // fixture keeps it and its interface alive until the test ends.
  Control& NewControl(std::string_view answers = "");
  // Transcript of the last control's interface, one JSON object per box or
  // dialog.
  std::vector<nlohmann::json> Transcript() const;

  Outcome OutcomeOf(Control& control, int32_t status) const;

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& files() const { return files_; }
  // KeyPath: an unencrypted PEM of a member's key, written on first use
  // (test keys only, mode 0600, inside the temporary profile).
  std::filesystem::path KeyPath(std::string_view member);

  // Install: adds an issued certificate (with its key in the key set when
  // `with_key`) to a store of this profile.
  void Install(std::string_view store, const testing::Issued& issued, bool with_key);

  std::filesystem::path WriteFile(std::string_view name, std::string_view bytes) const;
  static std::string ReadFile(const std::filesystem::path& path);
  // Run runs a shell command, capturing standard output (standard error is
  // appended to it, so a failing command explains itself).
  static CommandResult Run(const std::string& command);

  platform::HandleCounts handles_at_start_;

 private:
  std::filesystem::path home_;
  std::filesystem::path files_;
  std::vector<std::unique_ptr<ui::ScriptedUi>> uis_;
  std::vector<std::unique_ptr<Control>> controls_;
};

// Utf8 and Gbk convert between a Bstr / UTF-8 and code page 936 bytes.
std::string Gbk(std::string_view utf8);
std::string Utf8(const Bstr& text);
Bstr Wide(std::string_view utf8);
// DecodeLines: the bytes of a line-broken Base64 text (empty on failure).
std::string DecodeLines(const Bstr& text);
// EncodeLines: bytes as line-broken Base64, as a Bstr.
Bstr EncodeLines(std::string_view bytes);
// Sha1Hex: lowercase SHA-1 of bytes.
std::string Sha1Hex(std::string_view bytes);

}  // namespace tallowmark::testing
