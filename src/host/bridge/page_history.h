// What web pages did with the user's keys and certificates: the history
// file and the certificates grant, both kept in the user's profile.
//
// TALLOWMARK_HOME/history holds one JSON line per key use, envelope,
// release and certificate disclosure asked for a page:
//   {"time":"2026-12-13T12:00:00Z","origin":"https://bank.example",
//    "method":"SignData","use":"sign","certificate":"C=CN, O=Org, CN=Alice",
//    "sha256":"9f86...","answer":"allow"}
// `method` is the consent's method (the called method, "release" or
// "certificates"), `call` the method the page called where it differs,
// `use` what was asked: "sign", "open" (a key use), "envelope", "release"
// or "certificates";
// `sha256` is that of what was signed, enveloped or released (absent for
// certificates). The content itself is never written.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tallowmark::host {

struct HistoryEntry {
  std::string origin;
  std::string method;
  std::string call;         // the called method where `method` is not it; else empty
  std::string use;          // "sign", "open", "envelope", "release" or "certificates"
  std::string certificate;  // UTF-8; empty where none
  std::string sha256;       // lowercase hexadecimal; empty where nothing is hashed
  std::string answer;       // "allow", "always" or "deny"
};

inline constexpr std::string_view kHistoryFile = "history";

// AppendHistory adds one line to `dir`/history (made 0600 when new, one
// write so lines of hosts running at once never mix). False when it cannot.
[[nodiscard]] bool AppendHistory(const std::filesystem::path& dir, const HistoryEntry& entry,
                                 std::chrono::system_clock::time_point now);

// CertificatesGrant: the "always" a page's origin was given to learn of the
// user's certificates, kept in `dir`/bridge-certificates for kGrantDays.
class CertificatesGrant {
 public:
  static constexpr int kGrantDays = 90;
  explicit CertificatesGrant(std::filesystem::path dir) : dir_(std::move(dir)) {}

  bool Granted(std::string_view origin, std::chrono::system_clock::time_point now) const;
  [[nodiscard]] bool Remember(std::string_view origin, std::chrono::system_clock::time_point now);

 private:
  std::filesystem::path dir_;
};

// RunHistory: `tallowmark history [--json]`: the history, oldest first, as
// a table in Chinese or (--json) as its JSON lines. 0, or 2 for a wrong
// argument.
int RunHistory(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
